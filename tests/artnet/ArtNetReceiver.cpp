/*
 * Collects UDP datagrams on a background thread for tests to inspect. The constructor binds a
 * socket and starts the thread, which stamps each datagram and appends it to a list under a mutex.
 * Callers empty that list or read its length from their own thread, and can pass the bytes to a
 * helper that picks out the time fields.
 */
#include "ArtNetReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "pacing/SteadyClock.h"

namespace vq::artnet::test {

ArtNetReceiver::ArtNetReceiver(const std::string& device) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (!device.empty()) {
        ::setsockopt(socket_, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                     static_cast<socklen_t>(device.size()));
    }
    const timeval tick{0, 20'000};  // lets the thread see the stop request
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        ::close(socket_);
        // The -1 makes isOpen() false, and with no thread started the destructor has nothing to
        // join or close.
        socket_ = -1;
        return;
    }
    // Started last, so run() finds the socket bound and its timeout set.
    thread_ = std::thread([this] { run(); });
}

ArtNetReceiver::~ArtNetReceiver() {
    // Flag, join, then close: the descriptor must stay open while run() may still be reading from
    // it.
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void ArtNetReceiver::run() {
    std::array<std::uint8_t, 1500> buffer{};
    while (!stopping_) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = ::recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0) {
            continue;
        }
        // Taken before the lock, so waiting for a reader does not shift the arrival time.
        const std::int64_t arrival = pacing::steadyNowNs();
        char source[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        std::lock_guard lock(receivedLock_);
        received_.push_back({arrival, source, {buffer.begin(), buffer.begin() + size}});
    }
}

std::vector<Received> ArtNetReceiver::taken() {
    std::lock_guard lock(receivedLock_);
    return std::exchange(received_, {});
}

std::size_t ArtNetReceiver::count() const {
    std::lock_guard lock(receivedLock_);
    return received_.size();
}

TimecodeFields timeOf(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kArtTimeCodeSize) {
        return {};
    }
    // The wire order is frames, seconds, minutes, hours, so bytes 14 to 17 holding 4, 3, 2, 1 give
    // 01:02:03:04.
    return {bytes[17], bytes[16], bytes[15], bytes[14]};
}

}  // namespace vq::artnet::test
