#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/AbstractSocketObject.h"

namespace vq {

// What a listener hands each datagram to: the bytes (valid only during the
// call), their count, and the sender's IP address as text without the port.
using ReceiveCallback =
    std::function<void(const unsigned char* data, unsigned long size, const std::string& sender)>;

// Binds its port on all IPv4 interfaces (address reuse on), optionally joins a
// group, and receives on a thread of its own. Datagrams longer than the buffer
// arrive cut to it.
class SocketListener : public AbstractSocketObject {
  public:
    // Joins the group `address` on connect.
    SocketListener(std::size_t bufferSize, std::uint16_t port, const std::string& address);
    // Joins no group.
    SocketListener(std::size_t bufferSize, std::uint16_t port);

    void connect() override;
    void disconnect() override;
    void reconnect() override;
    ~SocketListener() override;

    // Connects if needed, stores the callback and starts the receive thread.
    // A listener whose thread runs is stopped first. Errors of connect and of
    // creating the thread are thrown to the caller.
    void start(ReceiveCallback callback);
    // Ends the receive thread and waits for it. Not from the callback.
    void stop();
    bool isReceiving() const { return flag_.load(); }

  private:
    void postReceive();
    void handleReceive(const boost::system::error_code& ec, std::size_t size);
    void receiveLoop();

    std::thread receiveThread_;
    ReceiveCallback callback_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t bufferSize_;
    boost::asio::ip::udp::endpoint senderEndpoint_;
    bool joinGroup_;
};

}  // namespace vq
