/*
 * Forwards each call to a browser implementation created with the object, which holds the type,
 * the list and the event thread. Without an implementation the getters return empty values and the
 * other calls do nothing.
 */
#include "dnssd/DNSSDBrowser.h"

#include <utility>

#include "dnssd/DNSSDBrowserImpl.h"

namespace vq {

DNSSDBrowser::DNSSDBrowser(std::string type) : impl_(std::make_shared<DNSSDBrowserImpl>()) {
    impl_->setType(std::move(type));
}

DNSSDBrowser::~DNSSDBrowser() {
    // Ends the browse and joins its thread before the implementation is let go.
    stop();
    impl_.reset();
}

void DNSSDBrowser::start() {
    if (impl_) {
        impl_->start();
    }
}

void DNSSDBrowser::stop() {
    if (impl_) {
        impl_->stop();
    }
}

std::string DNSSDBrowser::getType() const {
    return impl_ ? impl_->getType() : std::string();
}

void DNSSDBrowser::setType(std::string type) {
    if (impl_) {
        impl_->setType(std::move(type));
    }
}

bool DNSSDBrowser::isActive() const {
    return impl_ && impl_->isActive();
}

std::vector<std::shared_ptr<DNSSDService>> DNSSDBrowser::getServices() const {
    return impl_ ? impl_->getServices() : std::vector<std::shared_ptr<DNSSDService>>{};
}

}  // namespace vq
