#pragma once

#include <string>

namespace vq {

// What the NTC output's pane shows of its encoder: whether a master answers
// slaves, whether the service is announced, and whether NTC is authenticated.
class NtcOutputInfo {
  public:
    virtual bool hasMaster() const = 0;
    virtual bool isAnnounced() const = 0;
    // The key file the encoder signs with; empty without one.
    virtual std::string keyFile() const = 0;

  protected:
    ~NtcOutputInfo() = default;
};

}  // namespace vq
