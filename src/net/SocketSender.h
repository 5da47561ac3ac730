#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "net/AbstractSocketObject.h"
#include "net/DatagramTransport.h"

namespace vq {

// Sends datagrams to one endpoint (unicast or group). A connected sender has an
// open, unbound socket; the system picks the source port on the first send.
// sendData and sendTo may be called from several threads at once.
class SocketSender : public AbstractSocketObject, public DatagramTransport {
  public:
    // Opens the socket at once; "open: ..." is thrown out of the constructor.
    SocketSender(std::uint16_t port, const std::string& address, bool multicast);

    void connect() override;
    void disconnect() override;
    ~SocketSender() override;
    void setAddress(const std::string& address) override;

    // Hands one datagram to the system. False for no data, no socket, or an
    // error while sending (the system's reason on stderr).
    bool sendData(const void* data, std::size_t size);
    // The same to another endpoint (an IPv4 or IPv6 address text); a socket
    // opened for the other family fails the send. Prints nothing.
    bool sendTo(const void* data, std::size_t size, const std::string& address,
                std::uint16_t port) override;
    // The same for several, with as few system calls as the system allows.
    std::size_t sendAll(std::span<const OutgoingDatagram> datagrams) override;
    bool isMulticast() const { return flag_.load(); }

  private:
    // Caller holds sendLock_. sendBatchLocked sends batchHeaders_.
    std::size_t sendBatchLocked();
    boost::system::error_code sendLocked(const void* data, std::size_t size,
                                         const boost::asio::ip::udp::endpoint& to);

    std::mutex sendLock_;  // guards socket_, endpoint_, ioContext_ runs and the batch
    // Kept between sendAll calls so that a steady stream of batches allocates nothing.
    std::vector<mmsghdr> batchHeaders_;
    std::vector<iovec> batchParts_;
    std::vector<sockaddr_storage> batchTargets_;
};

}  // namespace vq
