/*
 * Forwards to a registration implementation that holds the values and the event thread. Setters
 * reach a running announcement through the implementation's update, which stops and starts it.
 */
#include "dnssd/DNSSDRegistration.h"

#include <utility>

#include "dnssd/DNSSDRegistrationImpl.h"

namespace vq {

DNSSDRegistration::DNSSDRegistration(std::string name, std::string type, std::int32_t port,
                                     TxtRecord txtRecord)
    : impl_(std::make_shared<DNSSDRegistrationImpl>()) {
    // Nothing is running yet, so these setters only store their values; the announcement waits for
    // start.
    impl_->setName(std::move(name));
    impl_->setType(std::move(type));
    impl_->setPort(port);
    impl_->setTxtRecord(std::move(txtRecord));
}

DNSSDRegistration::~DNSSDRegistration() {
    // Withdraws the announcement and joins the event thread before the implementation is released.
    stop();
    impl_.reset();
}

void DNSSDRegistration::start() {
    if (impl_) {
        impl_->start();
    }
}

void DNSSDRegistration::stop() {
    if (impl_) {
        impl_->stop();
    }
}

std::string DNSSDRegistration::getName() const {
    return impl_ ? impl_->getName() : std::string();
}

void DNSSDRegistration::setName(std::string name) {
    if (impl_) {
        impl_->setName(std::move(name));
    }
}

std::string DNSSDRegistration::getType() const {
    return impl_ ? impl_->getType() : std::string();
}

void DNSSDRegistration::setType(std::string type) {
    if (impl_) {
        impl_->setType(std::move(type));
    }
}

std::int32_t DNSSDRegistration::getPort() const {
    return impl_ ? impl_->getPort() : 0;
}

void DNSSDRegistration::setPort(std::int32_t port) {
    if (impl_) {
        // While announced, this registers the service anew, and registeredName reads empty until
        // the daemon confirms again.
        impl_->setPort(port);
    }
}

bool DNSSDRegistration::isActive() const {
    return impl_ && impl_->isActive();
}

std::string DNSSDRegistration::registeredName() const {
    return impl_ ? impl_->registeredName() : std::string();
}

}  // namespace vq
