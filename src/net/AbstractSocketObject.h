#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vq {

// Common base of the UDP objects: one I/O context, at most one socket, and the
// endpoint worked out from an address text and a port. Failures are thrown as
// boost::system::system_error whose text starts with the failed operation
// ("open: ...", "set_option: ...", "bind: ...", "close: ...").
class AbstractSocketObject {
  public:
    AbstractSocketObject(std::uint16_t port, std::string address);
    AbstractSocketObject(const AbstractSocketObject&) = delete;
    AbstractSocketObject& operator=(const AbstractSocketObject&) = delete;

    virtual void connect();
    virtual void disconnect();
    virtual void reconnect();
    virtual ~AbstractSocketObject();
    // Stores the new text, works the endpoint out again and reconnects.
    virtual void setAddress(const std::string& address);

    bool isConnected() const { return connected_.load(); }
    // The text given to the constructor or to setAddress, unchanged. Every send
    // stamps it into the packet from other threads, so it is read under a lock.
    std::string getAddress() const;
    std::uint16_t getPort() const { return port_; }
    boost::asio::ip::udp::endpoint getEndpoint() const { return endpoint_; }

  protected:
    // Replaces the address text and the endpoint without reconnecting.
    void storeAddress(const std::string& address);
    // Closes and releases the socket; throws "close: ..." if closing fails.
    void closeSocket();

    boost::asio::io_context ioContext_;
    std::unique_ptr<boost::asio::ip::udp::socket> socket_;
    boost::asio::ip::udp::endpoint endpoint_;
    mutable std::mutex addressLock_;  // guards address_
    std::string address_;
    std::uint16_t port_;
    std::atomic<bool> connected_{false};
    // A sender keeps its multicast argument here; a listener sets it while its
    // receive thread runs.
    std::atomic<bool> flag_{false};
};

}  // namespace vq
