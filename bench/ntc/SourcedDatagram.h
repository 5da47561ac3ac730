#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace vq::bench {

// A datagram that leaves from a source address chosen for it (IP_PKTINFO): one
// socket then speaks for many loopback addresses, a simulated slave's or a
// forged one.
struct SourcedDatagram {
    iovec part{};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    mmsghdr header{};

    // Points the header at `data`, to `to` from `from`; `data` and `to` must
    // outlive the send.
    void prepare(const void* data, std::size_t size, const sockaddr_in& to, in_addr from);
};

// The control message of this level and type in a received message, or null.
cmsghdr* findControl(msghdr& message, int level, int type);

}  // namespace vq::bench
