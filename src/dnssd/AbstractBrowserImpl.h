#pragma once

#include <dns_sd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dnssd/DNSSDService.h"

namespace vq {

// What every way of browsing keeps: the type looked for and the services found,
// in the order they were found. The list changes on the browse's event thread
// and is read from the owner's, both under servicesLock_.
class AbstractBrowserImpl {
  public:
    AbstractBrowserImpl() = default;
    virtual ~AbstractBrowserImpl() = default;
    AbstractBrowserImpl(const AbstractBrowserImpl&) = delete;
    AbstractBrowserImpl& operator=(const AbstractBrowserImpl&) = delete;

    virtual void start() = 0;
    virtual void stop() = 0;

    const std::string& getType() const { return type_; }
    // A new type ends the running browse; browsing it needs another start.
    void setType(std::string type);
    virtual DNSServiceRef getSdRef() const = 0;
    bool isActive() const { return getSdRef() != nullptr; }

    std::vector<std::shared_ptr<DNSSDService>> getServices() const;

  protected:
    // Adds the service unless an equal one is listed already.
    void addService(std::shared_ptr<DNSSDService> service);
    // Removes the first listed service equal to this one, if any.
    void removeService(const DNSSDService& service);

  private:
    std::string type_;
    mutable std::mutex servicesLock_;
    std::vector<std::shared_ptr<DNSSDService>> services_;
};

}  // namespace vq
