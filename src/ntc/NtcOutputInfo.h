#pragma once

namespace vq {

// What the NTC output's pane shows of its encoder: whether a master answers
// slaves and whether the service is announced.
class NtcOutputInfo {
  public:
    virtual bool hasMaster() const = 0;
    virtual bool isAnnounced() const = 0;

  protected:
    ~NtcOutputInfo() = default;
};

}  // namespace vq
