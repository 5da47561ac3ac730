#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dnssd/TxtRecord.h"

namespace vq {

class AbstractRegistrationImpl;

// Announces one service on the local network (DNS-SD) while started. When the
// service daemon is missing or refuses the request, the registration stays
// inactive: isActive() tells the user's side whether the announcement is up.
class DNSSDRegistration {
  public:
    DNSSDRegistration(std::string name, std::string type, std::int32_t port, TxtRecord txtRecord);
    ~DNSSDRegistration();
    DNSSDRegistration(const DNSSDRegistration&) = delete;
    DNSSDRegistration& operator=(const DNSSDRegistration&) = delete;

    void start();
    void stop();

    // Setting a value on a started registration announces it again.
    std::string getName() const;
    void setName(std::string name);
    std::string getType() const;
    void setType(std::string type);
    std::int32_t getPort() const;
    void setPort(std::int32_t port);

    // Started and neither stopped nor refused (no daemon, an error reply, the
    // daemon gone away).
    bool isActive() const;
    // The name the daemon confirmed, which differs from getName after a rename on
    // a conflict; empty until confirmed.
    std::string registeredName() const;

  private:
    std::shared_ptr<AbstractRegistrationImpl> impl_;
};

}  // namespace vq
