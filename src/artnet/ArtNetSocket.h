#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "artnet/ArtNetSettings.h"
#include "artnet/Ipv4Interfaces.h"

namespace vq::artnet {

// The UDP socket ArtTimeCode goes out through, bound to the chosen interface's
// address, with its destinations fixed when it opens, so that sending needs
// neither a lock nor an allocation.
class ArtNetSocket {
  public:
    ArtNetSocket();
    ~ArtNetSocket();
    ArtNetSocket(const ArtNetSocket&) = delete;
    ArtNetSocket& operator=(const ArtNetSocket&) = delete;

    // Opens for `settings` among `interfaces`. On failure the socket stays
    // closed and the text says why ("bind 10.0.0.2: Cannot assign ...").
    std::string open(const ArtNetSettings& settings, const std::vector<Ipv4Interface>& interfaces);
    void close();
    bool isOpen() const { return socket_.is_open(); }

    // Sends the datagram to every destination; the error of the last one that
    // failed, or none. Only while open.
    boost::system::error_code send(std::span<const std::uint8_t> datagram);

    // "broadcast 10.0.0.255 on eth0" or "10.0.0.7, 10.0.0.9 from eth0"; empty
    // while closed.
    const std::string& description() const { return description_; }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
    std::vector<boost::asio::ip::udp::endpoint> destinations_;
    std::string description_;
};

}  // namespace vq::artnet
