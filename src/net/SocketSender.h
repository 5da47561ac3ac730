#pragma once

#include <cstddef>
#include <mutex>

#include "net/AbstractSocketObject.h"

namespace vq {

// Sends datagrams to one endpoint (unicast or group). A connected sender has an
// open, unbound socket; the system picks the source port on the first send.
// sendData may be called from several threads at once.
class SocketSender : public AbstractSocketObject {
  public:
    // Opens the socket at once; "open: ..." is thrown out of the constructor.
    SocketSender(std::uint16_t port, const std::string& address, bool multicast);

    void connect() override;
    void disconnect() override;
    ~SocketSender() override;
    void setAddress(const std::string& address) override;

    // Hands one datagram to the system. False for no data, no socket, or an
    // error while sending (printed as "Exception: ..." on stderr).
    bool sendData(const void* data, std::size_t size);
    bool isMulticast() const { return flag_.load(); }

  private:
    std::mutex sendLock_;  // guards socket_, endpoint_ and ioContext_ runs
};

}  // namespace vq
