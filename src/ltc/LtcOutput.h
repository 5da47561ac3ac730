#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ltc/AudioDevices.h"

namespace vq {

namespace jackio {
class JackSession;
}

class AudioOutput;
class AudioSource;

// Where the LTC signal goes: one output device at a time, opened on open() and
// closed on close(), playing `source`. Knows why it is not sending (no such
// device, no server, the server went away) and says so once on standard error.
//
// Used from the main thread; `source` must outlive it.
class LtcOutput {
  public:
    // `jack` is the process's shared JACK client; null means no JACK devices.
    LtcOutput(std::shared_ptr<jackio::JackSession> jack, AudioSource& source);
    ~LtcOutput();
    LtcOutput(const LtcOutput&) = delete;
    LtcOutput& operator=(const LtcOutput&) = delete;

    // Opens the device with this identifier (closing what was open) and starts
    // it; false, with the reason in statusText, when it cannot.
    bool open(std::uint32_t deviceID);
    void close();
    bool isOpen() const;

    // Empty while the open output sends; otherwise why nothing is sent.
    std::string statusText() const;

    // The display name of the device last opened or tried ("JACK: system").
    std::string deviceName() const;

    jackio::JackSession* jack() const { return jack_.get(); }

  private:
    void reportFailure(const std::string& reason);  // outputLock_ held

    std::shared_ptr<jackio::JackSession> jack_;
    AudioSource& source_;

    mutable std::mutex outputLock_;  // guards output_, failure_, deviceName_, lastReported_
    std::unique_ptr<AudioOutput> output_;
    std::string failure_;
    std::string deviceName_;
    std::string lastReported_;
};

}  // namespace vq
