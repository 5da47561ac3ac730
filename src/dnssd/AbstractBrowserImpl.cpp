/*
 * Keeps the list of found services free of duplicates and under one lock, and ends the browse when
 * its type changes. Equality is that of the services themselves, not of their pointers.
 */
#include "dnssd/AbstractBrowserImpl.h"

#include <algorithm>
#include <utility>

namespace vq {

void AbstractBrowserImpl::setType(std::string type) {
    // Setting the same type again leaves a running browse alone.
    if (type == type_) {
        return;
    }
    type_ = std::move(type);
    stop();
}

std::vector<std::shared_ptr<DNSSDService>> AbstractBrowserImpl::getServices() const {
    std::lock_guard lock(servicesLock_);
    return services_;
}

void AbstractBrowserImpl::addService(std::shared_ptr<DNSSDService> service) {
    std::lock_guard lock(servicesLock_);
    // Search and insertion share one lock; a duplicate is dropped and the object listed first
    // stays.
    const bool listed = std::any_of(services_.begin(), services_.end(),
                                    [&](const auto& known) { return *known == *service; });
    if (!listed) {
        services_.push_back(std::move(service));
    }
}

void AbstractBrowserImpl::removeService(const DNSSDService& service) {
    std::lock_guard lock(servicesLock_);
    const auto found = std::find_if(services_.begin(), services_.end(),
                                    [&](const auto& known) { return *known == service; });
    if (found != services_.end()) {
        services_.erase(found);
    }
}

}  // namespace vq
