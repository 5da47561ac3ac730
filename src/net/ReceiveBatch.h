#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vq {

// Storage for reading several datagrams from a socket with one system call, and
// what each carried: bytes, sender and the kernel's arrival time stamp. One
// per listener, reused for every read, so receiving allocates nothing.
class ReceiveBatch {
  public:
    // Room for `datagrams` datagrams of up to `bufferSize` bytes each.
    ReceiveBatch(std::size_t bufferSize, std::size_t datagrams);

    // Reads what is queued on `fd` without waiting, up to the batch's room;
    // how many datagrams were read (0 when none is queued, or on an error,
    // which the socket's next wait reports).
    std::size_t receive(int fd);

    // Of the i-th datagram of the last receive. A datagram longer than the
    // buffer is cut to it.
    const unsigned char* data(std::size_t i) const { return &buffers_[i * bufferSize_]; }
    std::size_t size(std::size_t i) const { return headers_[i].msg_len; }
    // The sender's IP address as text without the port ("" for another family).
    const char* sender(std::size_t i) const { return senders_[i].text; }
    // On the steady clock, in nanoseconds: the kernel's time stamp where the
    // socket has them on (SO_TIMESTAMPNS), else the time it was read.
    std::int64_t arrival(std::size_t i) const { return arrivals_[i]; }

  private:
    struct SenderText {
        char text[INET6_ADDRSTRLEN];
    };
    struct Control {
        alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(struct timespec))];
    };

    std::size_t bufferSize_;
    std::unique_ptr<unsigned char[]> buffers_;
    std::vector<mmsghdr> headers_;
    std::vector<iovec> parts_;
    std::vector<sockaddr_storage> from_;
    std::vector<Control> controls_;
    std::vector<SenderText> senders_;
    std::vector<std::int64_t> arrivals_;
};

}  // namespace vq
