#pragma once

#include <cstdint>
#include <string>

#include "ltc/LtcUserBits.h"

namespace vq {

// What the LTC output's pane may do with its encoder: read and set the level,
// the output device and the user bits. Nothing else of the encoder is the pane's business.
class LtcOutputControl {
  public:
    // Nominal level 0..1.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual std::uint32_t audioDeviceID() const = 0;
    // The chosen device's display name, also while it is missing ("JACK:
    // system"); empty when it has never been seen.
    virtual std::string audioDeviceName() const = 0;
    virtual void setAudioDeviceID(std::uint32_t identifier) = 0;
    // What the user bits carry; stored as a preference.
    virtual UserBits userBits() const = 0;
    virtual void setUserBits(const UserBits& bits) = 0;

  protected:
    ~LtcOutputControl() = default;
};

}  // namespace vq
