#include "net/SocketListener.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>
#include <iostream>

namespace vq {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

void throwIf(const boost::system::error_code& ec, const char* operation) {
    if (ec) {
        throw boost::system::system_error(ec, operation);
    }
}

}  // namespace

SocketListener::SocketListener(std::size_t bufferSize, std::uint16_t port,
                               const std::string& address)
    : AbstractSocketObject(port, address),
      buffer_(std::make_unique<unsigned char[]>(bufferSize)),
      bufferSize_(bufferSize),
      senderEndpoint_(asio::ip::address_v4::any(), 0),
      joinGroup_(true) {}

SocketListener::SocketListener(std::size_t bufferSize, std::uint16_t port)
    : AbstractSocketObject(port, ""),
      buffer_(std::make_unique<unsigned char[]>(bufferSize)),
      bufferSize_(bufferSize),
      senderEndpoint_(asio::ip::address_v4::any(), 0),
      joinGroup_(false) {}

SocketListener::~SocketListener() {
    stop();
}

void SocketListener::connect() {
    connected_ = true;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
    socket_ = std::make_unique<udp::socket>(ioContext_);
    const udp::endpoint listening(asio::ip::make_address_v4("0.0.0.0"), port_);
    boost::system::error_code ec;
    socket_->open(udp::v4(), ec);
    throwIf(ec, "open");
    socket_->set_option(asio::socket_base::reuse_address(true), ec);
    throwIf(ec, "set_option");
    socket_->bind(listening, ec);
    throwIf(ec, "bind");
    if (joinGroup_) {
        const auto group = endpoint_.address();
        if (group.is_v4()) {
            socket_->set_option(asio::ip::multicast::join_group(group.to_v4()), ec);
        } else {
            socket_->set_option(
                asio::ip::multicast::join_group(group.to_v6(), group.to_v6().scope_id()), ec);
        }
        throwIf(ec, "set_option");
    }
    postReceive();
}

void SocketListener::disconnect() {
    closeSocket();
    connected_ = false;
}

void SocketListener::reconnect() {
    const bool wasReceiving = flag_.load();
    if (wasReceiving) {
        stop();
    }
    disconnect();
    connect();
    if (wasReceiving) {
        start(ReceiveCallback(callback_));
    }
}

void SocketListener::start(ReceiveCallback callback) {
    if (receiveThread_.joinable()) {
        stop();
    }
    if (!connected_) {
        connect();
    }
    if (!connected_) {
        std::cout << "SocketListener::start : try to start but isn't connected" << std::endl;
        return;
    }
    callback_ = std::move(callback);
    // Restarted here rather than on the thread, so that a stop() right after
    // start() cannot be undone by the thread's restart.
    ioContext_.restart();
    receiveThread_ = std::thread(&SocketListener::receiveLoop, this);
}

void SocketListener::stop() {
    ioContext_.stop();
    if (receiveThread_.joinable()) {
        try {
            receiveThread_.join();
        } catch (const std::exception& e) {
            std::cerr << "Exception: " << e.what() << "\n";
        }
    }
    flag_ = false;
}

void SocketListener::postReceive() {
    socket_->async_receive_from(
        asio::buffer(buffer_.get(), bufferSize_), senderEndpoint_,
        [this](const boost::system::error_code& ec, std::size_t size) { handleReceive(ec, size); });
}

void SocketListener::handleReceive(const boost::system::error_code& ec, std::size_t size) {
    if (ec) {
        return;
    }
    if (callback_) {
        callback_(buffer_.get(), size, senderEndpoint_.address().to_string());
    }
    postReceive();
}

void SocketListener::receiveLoop() {
    std::cerr << "waiting for packets ...\n";
    flag_ = true;
    try {
        ioContext_.run();
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
    }
    flag_ = false;
    try {
        disconnect();
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
    }
}

}  // namespace vq
