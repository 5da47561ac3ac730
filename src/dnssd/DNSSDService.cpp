/*
 * Identifies a service by name, type and domain, and fills in the rest by a blocking resolve. The
 * request's loop runs on the calling thread, and the reply handler stores the results before
 * resolve returns.
 */
#include "dnssd/DNSSDService.h"

#include <arpa/inet.h>

#include <cassert>
#include <utility>

namespace vq {

DNSSDService::DNSSDService(std::string name, std::string type, std::string domain, std::string host,
                           std::int32_t port, TxtRecord txtRecord)
    : name_(std::move(name)),
      type_(std::move(type)),
      domain_(std::move(domain)),
      host_(std::move(host)),
      port_(port),
      txtRecord_(std::move(txtRecord)) {}

// Takes the domain first and the name last, the reverse of the full constructor, with placeholders
// for host and port.
DNSSDService::DNSSDService(std::string domain, std::string type, std::string name)
    : DNSSDService(std::move(name), std::move(type), std::move(domain), "127.0.0.1", 8000, {}) {}

DNSSDService::~DNSSDService() {
    thread_.stop();
}

bool DNSSDService::operator==(const DNSSDService& other) const {
    return name_ == other.name_ && type_ == other.type_ && domain_ == other.domain_;
}

void DNSSDService::resolve() {
    // A held reference means a resolve is already under way.
    if (thread_.getSdRef()) {
        return;
    }
    quietAvahiCompatWarning();
    DNSServiceRef sdRef = nullptr;
    const DNSServiceErrorType error = DNSServiceResolve(
        &sdRef, 0, 0, name_.c_str(), type_.c_str(), domain_.c_str(), &ResolveReplyCallback, this);
    if (error != kDNSServiceErr_NoError) {
        thread_.stop();
        return;
    }
    thread_.adopt(sdRef);
    // Returns with the reference released, so a later call can resolve again.
    thread_.run(true);
}

void DNSSD_API DNSSDService::ResolveReplyCallback(DNSServiceRef sdRef, DNSServiceFlags /*flags*/,
                                                  std::uint32_t /*interfaceIndex*/,
                                                  DNSServiceErrorType errorCode,
                                                  const char* /*fullname*/, const char* hosttarget,
                                                  std::uint16_t port, std::uint16_t txtLen,
                                                  const unsigned char* txtRecord, void* context) {
    auto* self = static_cast<DNSSDService*>(context);
    assert(sdRef == self->getSdRef() && "sdRef == self->getSdRef()");
    (void)sdRef;
    if (errorCode != kDNSServiceErr_NoError) {
        // Host, port and TXT record keep their earlier values after an error.
        self->thread_.stop();
        return;
    }
    self->host_ = hosttarget ? hosttarget : "";
    // The port arrives in network byte order: 8000 is the bytes 1F 40, which a little-endian
    // machine would read as 16415.
    self->port_ = ntohs(port);
    self->txtRecord_ = decodeTxtRecord(txtRecord, txtLen);
    // Single mode ends by itself only after a quiet wait, so without this the loop would poll for
    // another half second after the answer.
    self->thread_.requestStop();
}

}  // namespace vq
