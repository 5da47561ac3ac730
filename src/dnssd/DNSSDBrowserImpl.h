#pragma once

#include "dnssd/AbstractBrowserImpl.h"
#include "dnssd/DNSSDThread.h"

namespace vq {

// Browses one service type through the dns_sd interface. Each new service is
// resolved on the browse's event thread before it is listed.
class DNSSDBrowserImpl : public AbstractBrowserImpl {
  public:
    DNSSDBrowserImpl() = default;
    ~DNSSDBrowserImpl() override;

    void start() override;
    void stop() override;
    DNSServiceRef getSdRef() const override { return thread_.getSdRef(); }

  private:
    static void DNSSD_API BrowseReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                              std::uint32_t interfaceIndex,
                                              DNSServiceErrorType errorCode,
                                              const char* serviceName, const char* regtype,
                                              const char* replyDomain, void* context);

    DNSSDThread thread_;
};

}  // namespace vq
