/*
 * Ties a registration request to its event thread and keeps the name the daemon confirmed, which
 * the reply handler writes and stop clears.
 */
#pragma once

#include <mutex>
#include <string>

#include "dnssd/AbstractRegistrationImpl.h"
#include "dnssd/DNSSDThread.h"

namespace vq {

// Announces one service through the dns_sd interface; the daemon's replies are
// handled on the registration's own event thread.
class DNSSDRegistrationImpl : public AbstractRegistrationImpl {
  public:
    DNSSDRegistrationImpl() = default;
    ~DNSSDRegistrationImpl() override;

    // Restarts only while the loop is running; otherwise the new values wait for the next start.
    void update() override;
    void start() override;
    void stop() override;

    DNSServiceRef getSdRef() const override { return thread_.getSdRef(); }
    std::string registeredName() const override;

  private:
    // The context is the registration itself, so the object must outlive the loop.
    static void DNSSD_API RegisterReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                                DNSServiceErrorType errorCode, const char* name,
                                                const char* regtype, const char* domain,
                                                void* context);
    void setRegisteredName(std::string name);

    DNSSDThread thread_;
    // Guards the name between the event thread and its readers.
    mutable std::mutex registeredNameLock_;
    std::string registeredName_;
};

}  // namespace vq
