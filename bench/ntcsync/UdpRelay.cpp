/*
 * Passes datagrams both ways between a master and a slave in one thread, holding each for a random
 * time. runRelay binds one socket per direction, and each Direction keeps its own queue, last due
 * time and totals. A pass of the loop waits for traffic or the earliest due time, queues what
 * arrived, then sends what has come due. Once stop is set, the totals become the mean delays.
 */
#include "UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

namespace vq::bench {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in endpoint(const std::string& address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
        throw std::runtime_error("relay: not an IPv4 address: " + address);
    }
    return result;
}

// One socket owned for the relay's lifetime.
class Socket {
  public:
    explicit Socket(const sockaddr_in& local) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        if (fd_ < 0) {
            throw std::runtime_error(std::string("relay: socket: ") + std::strerror(errno));
        }
        // Set before bind, the call it affects: on Linux it lets this port be bound beside a
        // socket on every address that set the option too.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            // Saved first because close may change errno. The close is needed here, as a
            // constructor that throws gets no destructor call.
            const std::string reason = std::strerror(errno);
            ::close(fd_);
            throw std::runtime_error("relay: bind: " + reason);
        }
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

struct Pending {
    Clock::time_point due;
    std::vector<unsigned char> bytes;
};

// One direction: what arrives on `in` leaves, delayed, through `in` again
// (so that it comes from the relay's own address) toward `to`.
struct Direction {
    const Socket& socket;
    sockaddr_in to;
    std::deque<Pending> queue;
    Clock::time_point lastDue{};
    double heldSeconds = 0;  // summed over what was forwarded
    std::uint64_t count = 0;
};

}  // namespace

RelayStats runRelay(const RelayConfig& config, const std::atomic<bool>& stop) {
    const Socket towardMaster(endpoint(config.relayAddress, 1313));  // slave's side
    const Socket towardSlave(endpoint(config.relayAddress, 1312));   // master's side
    Direction up{towardMaster, endpoint(config.masterAddress, 1313), {}, {}, 0, 0};
    Direction down{towardSlave, endpoint(config.slaveAddress, 1312), {}, {}, 0, 0};

    std::mt19937_64 random(12345);
    // The defaults give 1 to 3 ms. The jitter must not be negative: the distribution needs its
    // lower bound first.
    std::uniform_real_distribution<double> delay(config.delaySeconds - config.jitterSeconds,
                                                 config.delaySeconds + config.jitterSeconds);
    std::uint64_t forwarded = 0;
    while (!stop.load()) {
        // Caps the wait at 20 ms, so stop is noticed even without traffic.
        auto next = Clock::now() + std::chrono::milliseconds(20);
        for (Direction* d : {&up, &down}) {
            if (!d->queue.empty() && d->queue.front().due < next) {
                next = d->queue.front().due;
            }
        }
        // A due time already past would make the timeout negative, which ppoll rejects.
        const auto wait = std::max(Clock::duration::zero(), next - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // revents starts at 0, so an interrupted ppoll reads as no traffic.
        pollfd fds[2] = {{up.socket.fd(), POLLIN, 0}, {down.socket.fd(), POLLIN, 0}};
        ::ppoll(fds, 2, &timeout, nullptr);
        const auto now = Clock::now();
        Direction* directions[2] = {&up, &down};
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            unsigned char buffer[2048];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                continue;
            }
            Direction& d = *directions[i];
            auto due = now + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(delay(random)));
            // Keeps the order: a datagram drawn for 4.2 ms behind one due at 5.0 ms is moved to
            // 5.0. The queue's front is therefore its earliest entry, which the wait and the
            // sending loop rely on.
            due = std::max(due, d.lastDue);
            d.lastDue = due;
            d.heldSeconds += std::chrono::duration<double>(due - now).count();
            ++d.count;
            d.queue.push_back({due, {buffer, buffer + n}});
        }
        for (Direction* d : directions) {
            while (!d->queue.empty() && d->queue.front().due <= Clock::now()) {
                const Pending& p = d->queue.front();
                ::sendto(d->socket.fd(), p.bytes.data(), p.bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&d->to), sizeof d->to);
                d->queue.pop_front();
                ++forwarded;
            }
        }
    }
    // Datagrams still queued at stop are neither sent nor counted in `forwarded`.
    RelayStats stats;
    stats.forwarded = forwarded;
    stats.meanTowardMasterSeconds =
        up.count > 0 ? up.heldSeconds / static_cast<double>(up.count) : 0;
    stats.meanTowardSlaveSeconds =
        down.count > 0 ? down.heldSeconds / static_cast<double>(down.count) : 0;
    return stats;
}

}  // namespace vq::bench
