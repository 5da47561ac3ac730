#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vq {

// One datagram waiting to be handed on; it points into its sender's storage.
struct OutgoingDatagram {
    const void* data = nullptr;
    std::size_t size = 0;
    const std::string* address = nullptr;
    std::uint16_t port = 0;
};

// Where a protocol hands its outgoing datagrams. Over the network this is a UDP
// socket; protocol tests put an in-memory network behind it so that they can
// run in virtual time without sending anything.
class DatagramTransport {
  public:
    virtual ~DatagramTransport() = default;
    // True once the datagram was handed on; false when that failed.
    virtual bool sendTo(const void* data, std::size_t size, const std::string& address,
                        std::uint16_t port) = 0;
    // Several at once, in order; how many were handed on (a failed one does not
    // stop the rest). A socket sends them with one system call, which matters
    // where a master sends a probe to a thousand slaves in the same millisecond.
    virtual std::size_t sendAll(std::span<const OutgoingDatagram> datagrams) {
        std::size_t handedOn = 0;
        for (const OutgoingDatagram& d : datagrams) {
            handedOn += sendTo(d.data, d.size, *d.address, d.port) ? 1 : 0;
        }
        return handedOn;
    }
};

}  // namespace vq
