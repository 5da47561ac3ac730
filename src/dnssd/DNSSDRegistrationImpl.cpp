#include "dnssd/DNSSDRegistrationImpl.h"

#include <arpa/inet.h>

#include <cassert>
#include <string>
#include <utility>

#include "log/Log.h"

namespace vq {

namespace {

constexpr int kMaxLocalRenames = 32;

}  // namespace

DNSSDRegistrationImpl::~DNSSDRegistrationImpl() {
    stop();
}

void DNSSDRegistrationImpl::update() {
    if (thread_.isRunning()) {
        stop();
        start();
    }
}

void DNSSDRegistrationImpl::start() {
    if (thread_.getSdRef()) {
        return;
    }
    const std::string txt = encodeTxtRecord(getTxtRecord());
    // Only the low 16 bits of the port are a port.
    const auto port = htons(static_cast<std::uint16_t>(getPort()));
    // Flags 0 promise a new name on a conflict, but Avahi refuses a name that this
    // host already announces (another program, or a second instance of ours) at
    // once with a name conflict; pick the next name the way the daemon names
    // alternatives, so that the service is still announced.
    std::string name = getName();
    DNSServiceRef sdRef = nullptr;
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    for (int suffix = 2;; ++suffix) {
        error = DNSServiceRegister(&sdRef, 0, 0, name.c_str(), getType().c_str(), "", nullptr, port,
                                   static_cast<std::uint16_t>(txt.size()), txt.data(),
                                   &RegisterReplyCallback, this);
        if (error != kDNSServiceErr_NameConflict || suffix > kMaxLocalRenames) {
            break;
        }
        name = getName() + " #" + std::to_string(suffix);
    }
    if (error != kDNSServiceErr_NoError) {
        stop();
        return;
    }
    thread_.adopt(sdRef);
    thread_.start(false);
}

void DNSSDRegistrationImpl::stop() {
    thread_.stop();
    setRegisteredName({});
}

std::string DNSSDRegistrationImpl::registeredName() const {
    std::lock_guard lock(registeredNameLock_);
    return registeredName_;
}

void DNSSDRegistrationImpl::setRegisteredName(std::string name) {
    std::lock_guard lock(registeredNameLock_);
    registeredName_ = std::move(name);
}

void DNSSD_API DNSSDRegistrationImpl::RegisterReplyCallback(
    DNSServiceRef sdRef, DNSServiceFlags /*flags*/, DNSServiceErrorType errorCode, const char* name,
    const char* /*regtype*/, const char* /*domain*/, void* context) {
    auto* self = static_cast<DNSSDRegistrationImpl*>(context);
    assert(sdRef == self->getSdRef() && "sdRef == self->getSdRef()");
    (void)sdRef;
    if (errorCode != kDNSServiceErr_NoError) {
        self->stop();
        return;
    }
    // Avahi confirms a registration with flags 0, never kDNSServiceFlagsAdd, so a
    // reply without an error is the confirmation. The name is the one finally
    // registered, after any rename on a conflict.
    const std::string registered = name ? name : "";
    self->setRegisteredName(registered);
    log::info(log::lcDnssd, "register with name" + registered);
}

}  // namespace vq
