#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vq {

// Where a protocol hands its outgoing datagrams. Over the network this is a UDP
// socket; protocol tests put an in-memory network behind it so that they can
// run in virtual time without sending anything.
class DatagramTransport {
  public:
    virtual ~DatagramTransport() = default;
    // True once the datagram was handed on; false when that failed.
    virtual bool sendTo(const void* data, std::size_t size, const std::string& address,
                        std::uint16_t port) = 0;
};

}  // namespace vq
