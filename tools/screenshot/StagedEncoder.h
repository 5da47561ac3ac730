#pragma once

#include <optional>
#include <string>

#include "core/TimecodeEncoder.h"
#include "core/TimecodeText.h"

// An encoder with no output that holds whatever state it is put in, so that
// each state the window can show is staged on demand, also those (waiting for
// an output, a failed start) that real outputs reach only when something on
// the machine is missing.
class StagedEncoder : public vq::TimecodeEncoder {
  public:
    double currentTimeSeconds() const override { return seconds_; }
    void setCurrentTimeSeconds(double seconds) override { seconds_ = seconds; }
    std::optional<std::string> currentTimeString() const override {
        return vq::secondsToString(seconds_, frameRate());
    }
    void setProblem(std::string text) { setStatusText(std::move(text)); }

  private:
    double seconds_ = 0.0;
};
