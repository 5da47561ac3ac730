/*
 * Reads queued datagrams with one recvmmsg call and works out each one's sender text and arrival
 * on the steady clock. The arrays share one index: slot i has its own buffer, header, address and
 * control space. Each receive points the headers at their slots again, reads, then converts the
 * kernel's wall-clock stamps. Results stand until the next receive overwrites them.
 */
#include "net/ReceiveBatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace vq {

namespace {

std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wallNanos() {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    return wall.tv_sec * 1000000000LL + wall.tv_nsec;
}

// The steady clock less the wall clock, read between two wall-clock readings
// (the closest pair of three): a thread put aside between the readings would
// otherwise shift every arrival by as long as it waited.
std::int64_t steadyLessWall() {
    std::int64_t best = 0;
    std::int64_t narrowest = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t before = wallNanos();
        const std::int64_t steady = steadyNanos();
        const std::int64_t after = wallNanos();
        if (after - before < narrowest) {
            narrowest = after - before;
            // The steady reading is set against the middle of the two wall readings: before 1000,
            // steady 500 and after 1040 give 500 - 1020 = -520.
            best = steady - (before + (after - before) / 2);
        }
    }
    return best;
}

// The kernel stamps arrivals on the wall clock; moved onto the steady clock by
// the two clocks' difference now, which a wall-clock step would only shift for
// datagrams received across it.
std::int64_t arrivalOf(msghdr& message, std::int64_t steadyNow, std::int64_t lessWall) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            // Copied out, since control data need not be aligned for a timespec.
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            const std::int64_t arrival = stamp.tv_sec * 1000000000LL + stamp.tv_nsec + lessWall;
            // Capped at the time of reading, so an error in the clock difference cannot put an
            // arrival in the future.
            return std::min(arrival, steadyNow);
        }
    }
    return steadyNow;
}

void senderText(const sockaddr_storage& from, char* text, std::size_t room) {
    // Emptied first, because the storage is reused and would otherwise still name an earlier
    // sender.
    text[0] = '\0';
    if (from.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text,
                  static_cast<socklen_t>(room));
    } else if (from.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, text,
                  static_cast<socklen_t>(room));
    }
}

}  // namespace

// A request for 0 datagrams still gets one slot. The later arrays take their length from headers_,
// which must therefore stay declared before them.
ReceiveBatch::ReceiveBatch(std::size_t bufferSize, std::size_t datagrams)
    : bufferSize_(bufferSize),
      buffers_(std::make_unique<unsigned char[]>(bufferSize * std::max<std::size_t>(datagrams, 1))),
      headers_(std::max<std::size_t>(datagrams, 1)),
      parts_(headers_.size()),
      from_(headers_.size()),
      controls_(headers_.size()),
      senders_(headers_.size()),
      arrivals_(headers_.size()) {}

std::size_t ReceiveBatch::receive(int fd) {
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        parts_[i] = iovec{&buffers_[i * bufferSize_], bufferSize_};
        msghdr& message = headers_[i].msg_hdr;
        // The kernel overwrites the name and control lengths with what it used, so each header is
        // set up afresh for every call.
        message = msghdr{};
        message.msg_name = &from_[i];
        message.msg_namelen = sizeof(sockaddr_storage);
        message.msg_iov = &parts_[i];
        message.msg_iovlen = 1;
        message.msg_control = controls_[i].bytes;
        message.msg_controllen = sizeof controls_[i].bytes;
        headers_[i].msg_len = 0;
    }
    const int count = recvmmsg(fd, headers_.data(), static_cast<unsigned int>(headers_.size()),
                               MSG_DONTWAIT, nullptr);
    // With MSG_DONTWAIT an empty queue also comes back as -1, so it ends here like an error.
    if (count <= 0) {
        return 0;
    }
    // The clocks are compared once per batch, after the read, so all its stamps move by the same
    // difference.
    const std::int64_t steadyNow = steadyNanos();
    const std::int64_t lessWall = steadyLessWall();
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        arrivals_[i] = arrivalOf(headers_[i].msg_hdr, steadyNow, lessWall);
        senderText(from_[i], senders_[i].text, sizeof senders_[i].text);
    }
    return static_cast<std::size_t>(count);
}

}  // namespace vq
