/*
 * Turns settings and an interface list into a bound UDP socket plus a fixed list of endpoints,
 * then sends datagrams to them synchronously. Opening settles interface and addresses before it
 * creates the socket, and fills destinations_ and description_ only after the bind, so a failure
 * at any step leaves both empty. Sending only reads that prepared state, so it must not overlap
 * with opening or closing.
 */
#include "artnet/ArtNetSocket.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <optional>

#include "artnet/ArtTimeCode.h"

namespace vq::artnet {

using boost::asio::ip::udp;

namespace {

std::string failed(const std::string& step, const boost::system::error_code& ec) {
    return step + ": " + ec.message();
}

}  // namespace

// The socket keeps using io_, so io_ has to stay declared before it in the class: built first,
// destroyed last.
ArtNetSocket::ArtNetSocket() : socket_(io_) {}

ArtNetSocket::~ArtNetSocket() {
    close();
}

std::string ArtNetSocket::open(const ArtNetSettings& settings,
                               const std::vector<Ipv4Interface>& interfaces) {
    close();
    // Addresses listed without an interface go where the routing table sends
    // them: they need no interface that can broadcast.
    const bool routed = settings.interfaceName.empty() && !settings.unicast.empty();
    const std::optional<Ipv4Interface> chosen =
        routed ? std::optional<Ipv4Interface>(Ipv4Interface{"", "0.0.0.0", ""})
               : findInterface(interfaces, settings.interfaceName);
    if (!chosen) {
        return settings.interfaceName.empty()
                   ? "no network interface that can broadcast"
                   : "no interface " + settings.interfaceName + " with an IPv4 address";
    }
    std::vector<udp::endpoint> destinations;
    boost::system::error_code ec;
    if (settings.unicast.empty()) {
        if (chosen->broadcast.empty()) {
            return chosen->name + " cannot broadcast; list the addresses to send to";
        }
        destinations.emplace_back(boost::asio::ip::make_address_v4(chosen->broadcast, ec), kPort);
    }
    for (const std::string& text : settings.unicast) {
        const auto address = boost::asio::ip::make_address_v4(text, ec);
        if (ec) {
            return "not an IPv4 address: " + text;
        }
        destinations.emplace_back(address, kPort);
    }
    const auto local = boost::asio::ip::make_address_v4(chosen->address, ec);
    if (ec) {
        return failed("address of " + chosen->name, ec);
    }
    // Captures ec by reference, so the text reports the step that just failed; closing then makes
    // isOpen() false again after a partial setup.
    const auto closeWith = [&](const std::string& step) {
        const std::string why = failed(step, ec);
        close();
        return why;
    };
    socket_.open(udp::v4(), ec);
    if (ec) {
        return closeWith("open");
    }
    // Without this option the system refuses sends to a broadcast address.
    socket_.set_option(boost::asio::socket_base::broadcast(true), ec);
    if (ec) {
        return closeWith("set_option broadcast");
    }
    // From an ephemeral port: port 6454 on this host may belong to another
    // Art-Net program, and receivers of ArtTimeCode do not answer.
    socket_.bind(udp::endpoint(local, 0), ec);
    if (ec) {
        return closeWith("bind " + chosen->address);
    }
    destinations_ = std::move(destinations);
    if (settings.unicast.empty()) {
        description_ = "broadcast " + chosen->broadcast + " on " + chosen->name;
    } else {
        for (const std::string& text : settings.unicast) {
            description_ += (description_.empty() ? "" : ", ") + text;
        }
        if (!routed) {
            description_ += " from " + chosen->name;
        }
    }
    return {};
}

void ArtNetSocket::close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    destinations_.clear();
    description_.clear();
}

boost::system::error_code ArtNetSocket::send(std::span<const std::uint8_t> datagram) {
    boost::system::error_code last;
    // A failing destination does not keep the rest from being tried, and a later success does not
    // clear its error: if the first of three fails, its code is returned although two sends
    // succeeded.
    for (const udp::endpoint& destination : destinations_) {
        boost::system::error_code ec;
        socket_.send_to(boost::asio::buffer(datagram.data(), datagram.size()), destination, 0, ec);
        if (ec) {
            last = ec;
        }
    }
    return last;
}

}  // namespace vq::artnet
