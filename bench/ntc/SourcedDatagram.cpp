/*
 * Builds a one-buffer IPv4 datagram whose IP_PKTINFO control message names its source address, and
 * finds control messages in received ones.
 */
#include "SourcedDatagram.h"

#include <cstring>

namespace vq::bench {

void SourcedDatagram::prepare(const void* data, std::size_t size, const sockaddr_in& to,
                              in_addr from) {
    part = iovec{const_cast<void*>(data), size};
    header = mmsghdr{};
    msghdr& m = header.msg_hdr;
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof to;
    // msg_iov and msg_control point into this object, so a copy made after prepare would still
    // refer to the first object's buffers.
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = from;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

cmsghdr* findControl(msghdr& message, int level, int type) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == level && c->cmsg_type == type) {
            return c;
        }
    }
    return nullptr;
}

}  // namespace vq::bench
