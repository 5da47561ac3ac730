#pragma once

#include <dns_sd.h>

#include <cstdint>
#include <string>

#include "dnssd/TxtRecord.h"

namespace vq {

// What every way of announcing a service keeps: name, type, TXT record and port.
// The setters store the value and let a running announcement pick it up.
class AbstractRegistrationImpl {
  public:
    AbstractRegistrationImpl() = default;
    virtual ~AbstractRegistrationImpl() = default;
    AbstractRegistrationImpl(const AbstractRegistrationImpl&) = delete;
    AbstractRegistrationImpl& operator=(const AbstractRegistrationImpl&) = delete;

    virtual void update() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    void setName(std::string name);
    void setType(std::string type);
    void setPort(std::int32_t port);
    void setTxtRecord(TxtRecord txtRecord);

    const std::string& getName() const { return name_; }
    const std::string& getType() const { return type_; }
    std::int32_t getPort() const { return port_; }
    const TxtRecord& getTxtRecord() const { return txtRecord_; }

    virtual DNSServiceRef getSdRef() const = 0;
    // True while a request is held: started, and neither stopped nor refused.
    bool isActive() const { return getSdRef() != nullptr; }
    // The name the daemon confirmed (it may have renamed the service); empty
    // until then and after the request ends.
    virtual std::string registeredName() const = 0;

  private:
    std::string name_ = "ZeroConf server";
    std::string type_ = "_osc._udp";
    TxtRecord txtRecord_;
    std::int32_t port_ = 8001;
};

}  // namespace vq
