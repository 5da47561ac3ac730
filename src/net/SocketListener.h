#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/AbstractSocketObject.h"
#include "net/ReceiveBatch.h"

namespace vq {

// What a listener hands each datagram to: the bytes (valid only during the
// call), their count, and the sender's IP address as text without the port.
using ReceiveCallback =
    std::function<void(const unsigned char* data, unsigned long size, const std::string& sender)>;
// The same with the arrival time on the steady clock in nanoseconds: the
// kernel's receive time stamp where the system gives one, so that time spent
// queued in the program does not count as time on the network.
using TimedReceiveCallback = std::function<void(const unsigned char* data, unsigned long size,
                                                const std::string& sender, std::int64_t arrival)>;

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
    void start(TimedReceiveCallback callback);
    // Ends the receive thread and waits for it. Not from the callback.
    void stop();
    bool isReceiving() const { return flag_.load(); }

    // Asks for a receive buffer of this many bytes at the next connect (the
    // privileged option first, where allowed, then the plain one).
    void requestReceiveBuffer(int bytes) { requestedBuffer_ = bytes; }
    // What the system granted at the last connect (as it reports it, which on
    // Linux is twice the usable size); 0 before.
    int receiveBufferBytes() const { return grantedBuffer_.load(); }
    // True when arrivals carry the kernel's time stamps.
    bool hasKernelTimestamps() const { return kernelTimestamps_.load(); }
    // The context the receive thread runs: work posted to it (timers) runs on
    // that one thread, between datagrams.
    boost::asio::io_context& context() { return ioContext_; }

  private:
    void openAndBind();
    void postReceive();
    void handleReadable(const boost::system::error_code& ec);
    // What is queued, up to one batch, without waiting; how many datagrams.
    std::size_t receiveBatch();
    void receiveLoop();

    std::thread receiveThread_;
    TimedReceiveCallback callback_;
    int requestedBuffer_ = 0;
    std::atomic<int> grantedBuffer_{0};
    std::atomic<bool> kernelTimestamps_{false};
    ReceiveBatch batch_;  // receive thread only
    bool joinGroup_;
};

}  // namespace vq
