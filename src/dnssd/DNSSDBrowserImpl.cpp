/*
 * Turns browse replies into list changes. start hands the request to the event thread, whose loop
 * calls the reply handler; an added service is resolved there and then listed, any other reply
 * removes its match.
 */
#include "dnssd/DNSSDBrowserImpl.h"

#include <cassert>
#include <memory>

namespace vq {

DNSSDBrowserImpl::~DNSSDBrowserImpl() {
    // The thread calls back into this object, so it must end before the members go.
    stop();
}

void DNSSDBrowserImpl::start() {
    if (thread_.getSdRef()) {
        return;
    }
    quietAvahiCompatWarning();
    DNSServiceRef sdRef = nullptr;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&sdRef, 0, 0, getType().c_str(), "", &BrowseReplyCallback, this);
    if (error != kDNSServiceErr_NoError) {
        thread_.stop();
        return;
    }
    // The loop loads the reference as it begins, so it must be adopted first.
    thread_.adopt(sdRef);
    thread_.start(false);
}

void DNSSDBrowserImpl::stop() {
    thread_.stop();
}

void DNSSD_API DNSSDBrowserImpl::BrowseReplyCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                                     std::uint32_t /*interfaceIndex*/,
                                                     DNSServiceErrorType errorCode,
                                                     const char* serviceName, const char* regtype,
                                                     const char* replyDomain, void* context) {
    auto* self = static_cast<DNSSDBrowserImpl*>(context);
    assert(sdRef == self->getSdRef() && "sdRef == self->getSdRef()");
    (void)sdRef;
    if (errorCode != kDNSServiceErr_NoError) {
        // On the loop's own thread this only clears the running flag; the loop releases the
        // reference after the handler returns.
        self->stop();
        return;
    }
    auto service = std::make_shared<DNSSDService>(
        replyDomain ? replyDomain : "", regtype ? regtype : "", serviceName ? serviceName : "");
    if (flags & kDNSServiceFlagsAdd) {
        // Blocks further replies while it waits, but readers of the list never see a half-filled
        // service.
        service->resolve();
        self->addService(std::move(service));
    } else {
        self->removeService(*service);
    }
}

}  // namespace vq
