/*
 * Receives loopback datagrams on a thread of its own, moves the kernel's receive stamp from
 * CLOCK_REALTIME to the steady clock and hands each stamped datagram to the handler. The handler
 * runs on that thread and gets the socket, so it can answer from the same port.
 */
#include "StampedSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "BenchClock.h"

namespace vq::bench {

StampedSocket::StampedSocket(std::uint16_t port, Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Wakes the receiving thread every 50 ms without traffic, so that it sees stop_.
    timeval timeout{0, 50'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    // Started last, as run() reads fd_ at once.
    thread_ = std::thread([this] { run(); });
}

StampedSocket::~StampedSocket() {
    stop_.store(true);
    // Joined before the close, so the thread never reads from a closed descriptor.
    thread_.join();
    close(fd_);
}

void StampedSocket::sendTo(const void* data, std::size_t size, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void StampedSocket::run() {
    const std::int64_t cpu0 = clockNs(CLOCK_THREAD_CPUTIME_ID);
    std::vector<unsigned char> buffer(2048);
    alignas(cmsghdr) char control[256];
    while (!stop_.load()) {
        iovec io{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        // recvmsg overwrites this length, so the header is built anew on each pass.
        msg.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd_, &msg, 0);
        // Taken after timeouts too. The handler's own time shows on the next pass, or in the store
        // after the loop.
        cpuNs_.store(clockNs(CLOCK_THREAD_CPUTIME_ID) - cpu0);
        if (got < 0) {
            continue;
        }
        std::int64_t kernelNs = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                kernelNs = std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
            }
        }
        // A datagram without a kernel stamp is dropped, since its arrival could not be placed.
        if (kernelNs == 0) {
            continue;
        }
        // The offset between the clocks is read afresh for each datagram, so a step of the
        // realtime clock does not stay in later stamps.
        handler_(*this,
                 {kernelNs - realtimeMinusSteadyNs(), {buffer.begin(), buffer.begin() + got}});
    }
    cpuNs_.store(clockNs(CLOCK_THREAD_CPUTIME_ID) - cpu0);
}

}  // namespace vq::bench
