#pragma once

#include <cstdint>
#include <string>

#include "dnssd/DNSSDThread.h"
#include "dnssd/TxtRecord.h"

namespace vq {

// One discovered service. Host, port and TXT record are filled by resolve; until
// then they read "127.0.0.1", 8000 and empty. Held by shared pointer: it owns
// the event loop of its resolve and cannot be copied.
class DNSSDService {
  public:
    DNSSDService(std::string name, std::string type, std::string domain, std::string host,
                 std::int32_t port, TxtRecord txtRecord);
    DNSSDService(std::string domain, std::string type, std::string name);
    ~DNSSDService();
    DNSSDService(const DNSSDService&) = delete;
    DNSSDService& operator=(const DNSSDService&) = delete;

    // Asks the daemon for host, port and TXT record and waits, on the calling
    // thread, for the first reply or half a second without one.
    void resolve();

    const std::string& getName() const { return name_; }
    const std::string& getType() const { return type_; }
    const std::string& getDomain() const { return domain_; }
    const std::string& getHost() const { return host_; }
    std::int32_t getPort() const { return port_; }
    const TxtRecord& getTxtRecord() const { return txtRecord_; }
    DNSServiceRef getSdRef() const { return thread_.getSdRef(); }

    // Same instance: name, type and domain; what a resolve found does not count.
    bool operator==(const DNSSDService& other) const;

  private:
    static void DNSSD_API ResolveReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                               std::uint32_t interfaceIndex,
                                               DNSServiceErrorType errorCode, const char* fullname,
                                               const char* hosttarget, std::uint16_t port,
                                               std::uint16_t txtLen, const unsigned char* txtRecord,
                                               void* context);

    std::string name_;
    std::string type_;
    std::string domain_;
    std::string host_;
    std::int32_t port_;
    TxtRecord txtRecord_;
    DNSSDThread thread_;
};

}  // namespace vq
