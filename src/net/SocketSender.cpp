#include "net/SocketSender.h"

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>
#include <iostream>

namespace vq {

using boost::asio::ip::udp;

SocketSender::SocketSender(std::uint16_t port, const std::string& address, bool multicast)
    : AbstractSocketObject(port, address) {
    flag_ = multicast;
    SocketSender::connect();
}

SocketSender::~SocketSender() = default;

void SocketSender::connect() {
    std::lock_guard lock(sendLock_);
    connected_ = true;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
    auto socket = std::make_unique<udp::socket>(ioContext_);
    boost::system::error_code ec;
    socket->open(endpoint_.address().is_v4() ? udp::v4() : udp::v6(), ec);
    if (ec) {
        throw boost::system::system_error(ec, "open");
    }
    socket_ = std::move(socket);
}

void SocketSender::disconnect() {
    std::lock_guard lock(sendLock_);
    ioContext_.stop();
    closeSocket();
    connected_ = false;
}

void SocketSender::setAddress(const std::string& address) {
    {
        std::lock_guard lock(sendLock_);
        storeAddress(address);
    }
    reconnect();
}

bool SocketSender::sendData(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) {
        return false;
    }
    std::lock_guard lock(sendLock_);
    if (!socket_) {
        return false;
    }
    try {
        ioContext_.restart();
        socket_->async_send_to(boost::asio::buffer(data, size), endpoint_, 0,
                               [](const boost::system::error_code&, std::size_t) {});
        ioContext_.run();
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
        return false;
    }
    return true;
}

}  // namespace vq
