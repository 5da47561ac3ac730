// What one forged 'subscribe' draws from the OSC remote control over 15 s of
// playing at 30 fps: a stranger at 127.0.0.1 names 127.0.0.2 as the
// subscriber ("named"), or sends from 127.0.0.3, the address it wants flooded
// ("spoofed"). The victims listen and never answer, so no "unreachable" ends it.
// Sends on loopback, so it runs only inside the test sandbox. One figure a line.
#include <arpa/inet.h>
#include <lo/lo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/FrameRate.h"
#include "osc/OscServer.h"
#include "osc/OscTarget.h"
#include "pacing/SteadyClock.h"

namespace {

// Publishes a playing position to an OscServer some 30 times a second, sends it two subscribe
// requests from plain UDP sockets and counts what each of three loopback addresses receives. Each
// socket has its own thread in countUntil and its own Count, while the main thread runs the Qt
// event loop that drives the publishing timer. A single-shot timer ends that loop; done is then
// set, the threads are joined, and only after that are the totals printed.
constexpr int kSeconds = 15;
constexpr std::uint16_t kServerPort = 9100;

// Commands do nothing and queries answer empty, so the only position the server is given is the
// one main publishes.
class IdleTarget : public vq::osc::OscTarget {
  public:
    void start() override {}
    void stop() override {}
    void pause() override {}
    void resume() override {}
    std::string goToSeconds(double) override { return {}; }
    std::string goToText(std::string_view) override { return {}; }
    std::string setFps(std::string_view) override { return {}; }
    std::string setKind(std::string_view) override { return {}; }
    std::string setOffset(std::string_view) override { return {}; }
    std::vector<OutputLine> outputs() override { return {}; }
    std::string setOutputEnabled(int, bool) override { return {}; }
    std::string setOutputOffset(int, std::string_view) override { return {}; }
    std::string setSource(std::string_view) override { return {}; }
    SourceLine source() override { return {}; }
};

// The address must be in dotted numeric form, as inet_pton resolves no names.
sockaddr_in loopback(const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Port 0 lets the kernel choose a free one. A failed bind ends the program, since a count from
// that address would mean nothing.
int boundSocket(const char* address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = loopback(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    // 100 ms. Without a limit, recv would block for good on a silent socket, the thread would
    // never look at done, and join would hang.
    timeval wait{0, 100'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// A null url leaves the message without arguments. Returns the size of the request, the divisor of
// the printed ratio: OSC pads strings to four bytes, so it is 28 + 4 = 32 bytes without a URL and
// 28 + 4 + 28 = 60 with the one main passes.
std::size_t sendSubscribe(int from, const char* url) {
    lo_message m = lo_message_new();
    if (url != nullptr) {
        lo_message_add_string(m, url);
    }
    std::size_t size = 0;
    // Given no buffer, liblo allocates one and stores its length in size; the caller has to free
    // it.
    void* data = lo_message_serialise(m, "/velloquarnite/subscribe", nullptr, &size);
    const sockaddr_in to = loopback("127.0.0.1", kServerPort);
    sendto(from, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::free(data);
    lo_message_free(m);
    return size;
}

// Atomic because a receiving thread adds to it and the main thread reads it.
struct Count {
    std::atomic<long> datagrams{0};
    std::atomic<long> bytes{0};
};

void countUntil(int fd, Count& count, const std::atomic<bool>& done) {
    char data[2048];
    while (!done.load()) {
        const ssize_t n = recv(fd, data, sizeof data, 0);
        // A timeout returns -1 and is not counted; the loop then tests done again, so a thread
        // ends within about 100 ms of its being set.
        if (n > 0) {
            count.datagrams += 1;
            count.bytes += n;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    IdleTarget target;
    vq::osc::OscServer server(target, "127.0.0.1", kServerPort);
    if (!server.problem().empty()) {
        std::fprintf(stderr, "%s\n", server.problem().c_str());
        return 1;
    }
    const vq::FrameRate& rate = *vq::frameRateNamed("30");
    const std::int64_t startNs = vq::pacing::steadyNowNs();
    // The position is the time since startNs, as if playback had begun at zero and run at normal
    // speed.
    const auto publish = [&] {
        server.publish({1e-9 * double(vq::pacing::steadyNowNs() - startNs),
                        vq::pacing::steadyNowNs(), &rate, vq::PlaybackState::Playing});
    };
    // Gives the server a position before any request can reach it; the timer fires only once the
    // event loop runs.
    publish();
    QTimer display;  // as the window's display publishes
    QObject::connect(&display, &QTimer::timeout, publish);
    // 33 ms is about 30.3 publishes a second, close to the rate named above.
    display.start(33);

    const int stranger = boundSocket("127.0.0.1", 0);
    const int named = boundSocket("127.0.0.2", 9200);
    const int spoofed = boundSocket("127.0.0.3", 9300);
    Count namedCount, spoofedCount, strangerCount;
    std::atomic<bool> done{false};
    // All three receivers run before the first request is sent.
    std::thread namedThread([&] { countUntil(named, namedCount, done); });
    std::thread spoofedThread([&] { countUntil(spoofed, spoofedCount, done); });
    std::thread strangerThread([&] { countUntil(stranger, strangerCount, done); });

    // Sent from the stranger's socket but naming another address and port, so answers to the
    // sender and datagrams to the named address are counted apart.
    const std::size_t namedIn = sendSubscribe(stranger, "osc.udp://127.0.0.2:9200/");
    const std::size_t spoofedIn = sendSubscribe(spoofed, nullptr);
    QTimer::singleShot(kSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    // Must come before the joins, which wait for loops that end only on this flag; the sockets are
    // closed after them, when no thread uses them.
    done = true;
    namedThread.join();
    spoofedThread.join();
    strangerThread.join();
    // The spoofed victim's datagrams include any answer to its own request.
    std::printf("osc_named_request: %zu bytes\n", namedIn);
    std::printf("osc_named_datagrams_%ds: %ld datagrams\n", kSeconds, namedCount.datagrams.load());
    std::printf("osc_named_bytes_%ds: %ld bytes\n", kSeconds, namedCount.bytes.load());
    std::printf("osc_named_ratio: %.0f x\n", double(namedCount.bytes.load()) / double(namedIn));
    std::printf("osc_named_answers_to_sender: %ld datagrams\n", strangerCount.datagrams.load());
    std::printf("osc_spoofed_request: %zu bytes\n", spoofedIn);
    std::printf("osc_spoofed_datagrams_%ds: %ld datagrams\n", kSeconds,
                spoofedCount.datagrams.load());
    std::printf("osc_spoofed_bytes_%ds: %ld bytes\n", kSeconds, spoofedCount.bytes.load());
    std::printf("osc_spoofed_ratio: %.0f x\n",
                double(spoofedCount.bytes.load()) / double(spoofedIn));
    std::printf("osc_subscribers_left: %zu subscribers\n", server.subscriberCount());
    close(stranger);
    close(named);
    close(spoofed);
    return 0;
}
