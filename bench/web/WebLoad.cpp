#include "WebLoad.h"

// clang-format off
#include <utility>  // before Asio: Boost 1.74's coroutine header uses std::exchange unincluded
// clang-format on
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vq::bench {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kFloodConnections = 1000;
// Beyond the server's write timeout, so that a client that never reads is
// held long enough to be found out.
constexpr double kRoundSeconds = 8.0;

struct Follower : std::enable_shared_from_this<Follower> {
    explicit Follower(net::io_context& io) : ws(io) {}
    void read() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) {
                self->failed = true;
                return;
            }
            self->bytes += n;
            self->buffer.consume(self->buffer.size());
            self->read();
        });
    }
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::size_t bytes = 0;
    bool failed = false;
};

const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Requests no server should take as HTTP.
const std::vector<std::string> kBadHttp = {
    "GET / HTTP/9.9\r\n\r\n",
    "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not a request",
    "GET /\r\nHost x\r\n\r\n",
    "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
    "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
    "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
};

// Frames after a good upgrade that break the WebSocket rules.
const std::vector<std::string> kBadFrames = {
    std::string("\x81\x05hello", 7),                              // unmasked from a client
    std::string("\x83\x80\x00\x00\x00\x00", 6),                   // reserved opcode
    std::string("\xf1\x80\x00\x00\x00\x00", 6),                   // reserved bits set
    std::string("\x89\xfe\x01\x00\x00\x00\x00\x00", 8),           // control frame of 256 bytes
    std::string("\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 10),  // 2^63 bytes long
    std::string("\x81\x82\x00\x00\x00\x00\xc3\x28", 8),           // text that is not UTF-8
};

// Masked (with a zero key) text frames of the page's ping, many at once: the
// server's answers pile up behind a client that does not read them.
std::string pingsUnread() {
    const std::string ping = R"({"type":"ping","t0":1.0})";
    std::string frame = "\x81";
    frame += static_cast<char>(0x80 | ping.size());
    frame += std::string(4, '\0') + ping;
    std::string frames;
    for (int i = 0; i < 2000; ++i) {
        frames += frame;
    }
    return frames;
}

int connectStarted(std::uint16_t port, bool smallReceiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (smallReceiveBuffer) {
        const int tiny = 1;  // the kernel's least: the server's pushes back up at once
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

// Waits up to `limit` for the connections under way; the ones made stay true.
std::vector<bool> awaitConnected(const std::vector<int>& fds, std::chrono::milliseconds limit) {
    std::vector<bool> made(fds.size(), false);
    const auto end = Clock::now() + limit;
    std::vector<pollfd> waiting;
    for (int fd : fds) {
        waiting.push_back({fd, fd < 0 ? short(0) : short(POLLOUT), 0});
    }
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (poll(waiting.data(), waiting.size(), int(left.count()) + 1) <= 0) {
            break;
        }
        bool pending = false;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].events != 0 && waiting[i].revents != 0) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &size);
                made[i] = error == 0 && (waiting[i].revents & (POLLERR | POLLHUP)) == 0;
                waiting[i].events = 0;
            }
            pending = pending || waiting[i].events != 0;
        }
        if (!pending) {
            break;
        }
    }
    return made;
}

void sendAll(int fd, const std::string& bytes) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

void followServer(std::uint16_t port, int count, double seconds) {
    net::io_context io;
    std::vector<std::shared_ptr<Follower>> followers;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        auto follower = std::make_shared<Follower>(io);
        beast::error_code ec;
        follower->ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) {
            follower->ws.handshake("127.0.0.1", "/ws", ec);
        }
        if (ec) {
            ++refused;
            continue;
        }
        followers.push_back(follower);
    }
    for (const auto& follower : followers) {
        follower->read();
    }
    const auto begin = Clock::now();
    std::thread reader([&] {
        io.run_for(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    });
    reader.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::size_t bytes = 0;
    int dropped = 0;
    for (const auto& follower : followers) {
        bytes += follower->bytes;
        dropped += follower->failed ? 1 : 0;
    }
    std::printf("follow_clients_refused: %d count\n", refused);
    std::printf("follow_clients_dropped: %d count\n", dropped);
    std::printf("follow_bytes_per_client: %.0f B/s\n",
                followers.empty() ? 0.0 : double(bytes) / double(followers.size()) / elapsed);
    std::fflush(stdout);
}

namespace {

// Counts of one flood, over its rounds.
struct FloodCounts {
    long attempted = 0;
    long made = 0;
    long badHttp = 0;
    long badFrames = 0;
    long neverRead = 0;
};

// A connection of the flood and what it does (0 says nothing, 1 malformed
// HTTP, 2 malformed WebSocket frames, 3 asks and never reads).
struct FloodSocket {
    int fd = -1;
    int kind = 0;
    bool made = false;
};

// Opens the connections of one wave `batch` at a time and sends each its
// request; the sockets join `sockets` for the caller to close.
void floodWave(std::uint16_t port, const std::vector<int>& kinds, std::size_t batch,
               std::vector<FloodSocket>& sockets, FloodCounts& counts) {
    for (std::size_t from = 0; from < kinds.size(); from += batch) {
        std::vector<int> wave;
        const std::size_t to = std::min(kinds.size(), from + batch);
        for (std::size_t i = from; i < to; ++i) {
            wave.push_back(connectStarted(port, kinds[i] == 3));
        }
        const std::vector<bool> connected = awaitConnected(wave, std::chrono::seconds(3));
        for (std::size_t i = 0; i < wave.size(); ++i) {
            const FloodSocket socket{wave[i], kinds[from + i], connected[i]};
            sockets.push_back(socket);
            counts.made += socket.made ? 1 : 0;
            if (socket.made && socket.kind == 1) {
                sendAll(socket.fd, kBadHttp[sockets.size() % kBadHttp.size()]);
                ++counts.badHttp;
            } else if (socket.made && socket.kind >= 2) {
                sendAll(socket.fd, kUpgrade);
            }
        }
    }
    counts.attempted += static_cast<long>(kinds.size());
}

// What the WebSocket clients send once upgraded, as a client would after the
// server's answer.
void sendFrames(const std::vector<FloodSocket>& sockets, const std::string& pings,
                FloodCounts& counts) {
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (!sockets[i].made) {
            continue;
        }
        if (sockets[i].kind == 2) {
            sendAll(sockets[i].fd, kBadFrames[i % kBadFrames.size()]);
            ++counts.badFrames;
        } else if (sockets[i].kind == 3) {
            sendAll(sockets[i].fd, pings);
            ++counts.neverRead;
        }
    }
}

}  // namespace

void floodServer(std::uint16_t port, double seconds) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    // The WebSocket clients come first and a few at a time, as browsers
    // would, so that they reach the server before the silent ones fill its
    // room for unanswered requests; the rest come all at once.
    std::vector<int> first;
    std::vector<int> rest;
    for (int i = 0; i < kFloodConnections; ++i) {
        (i % 4 >= 2 ? first : rest).push_back(i % 4);
    }
    const std::string pings = pingsUnread();
    FloodCounts counts;
    int rounds = 0;
    while (Clock::now() < end) {
        std::vector<FloodSocket> sockets;
        floodWave(port, first, 16, sockets, counts);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sendFrames(sockets, pings, counts);
        floodWave(port, rest, rest.size(), sockets, counts);
        const auto roundEnd =
            std::min(end, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(kRoundSeconds)));
        std::this_thread::sleep_until(roundEnd);
        for (const FloodSocket& socket : sockets) {
            if (socket.fd >= 0) {
                close(socket.fd);
            }
        }
        ++rounds;
    }
    std::printf("flood_rounds: %d count\n", rounds);
    std::printf("flood_connections_attempted: %ld count\n", counts.attempted);
    std::printf("flood_connections_made: %ld count\n", counts.made);
    std::printf("flood_malformed_http_sent: %ld count\n", counts.badHttp);
    std::printf("flood_malformed_websocket_sent: %ld count\n", counts.badFrames);
    std::printf("flood_never_reading_websockets: %ld count\n", counts.neverRead);
    std::fflush(stdout);
}

}  // namespace vq::bench
