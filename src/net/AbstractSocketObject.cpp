/*
 * Keeps the address, endpoint and connected flag that the UDP objects share. The base connect and
 * disconnect only switch the flag, and setAddress goes through the virtual reconnect, so a derived
 * class's own steps run.
 */
#include "net/AbstractSocketObject.h"

#include <boost/system/system_error.hpp>

#include "log/Log.h"

namespace vq {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// An empty text gives the any address with port 0, whatever port was passed; a text that does not
// parse is logged and gives the any address with the passed port.
udp::endpoint endpointFromText(const std::string& address, std::uint16_t port) {
    if (address.empty()) {
        return udp::endpoint(asio::ip::address_v4::any(), 0);
    }
    asio::ip::address parsed = asio::ip::address_v4::any();
    try {
        parsed = asio::ip::make_address(address);
    } catch (const boost::system::system_error& e) {
        log::warning(log::lcNet, std::string("AbstractSocketObject init failed: ") + e.what());
    }
    return udp::endpoint(parsed, port);
}

}  // namespace

// endpoint_ is declared before address_, so the text is read before it is moved from.
AbstractSocketObject::AbstractSocketObject(std::uint16_t port, std::string address)
    : endpoint_(endpointFromText(address, port)), address_(std::move(address)), port_(port) {}

AbstractSocketObject::~AbstractSocketObject() {
    connected_ = false;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
}

void AbstractSocketObject::connect() {
    connected_ = true;
}

void AbstractSocketObject::disconnect() {
    connected_ = false;
}

void AbstractSocketObject::reconnect() {
    disconnect();
    connect();
}

void AbstractSocketObject::setAddress(const std::string& address) {
    storeAddress(address);
    reconnect();
}

void AbstractSocketObject::storeAddress(const std::string& address) {
    endpoint_ = endpointFromText(address, port_);
    std::lock_guard lock(addressLock_);
    address_ = address;
}

std::string AbstractSocketObject::getAddress() const {
    std::lock_guard lock(addressLock_);
    return address_;
}

void AbstractSocketObject::closeSocket() {
    if (!socket_) {
        return;
    }
    // Moved out first, so socket_ is already null if a failed close throws.
    auto socket = std::move(socket_);
    boost::system::error_code ec;
    socket->close(ec);
    if (ec) {
        throw boost::system::system_error(ec, "close");
    }
}

}  // namespace vq
