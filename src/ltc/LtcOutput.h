#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/RetryThread.h"
#include "ltc/AudioDevices.h"

namespace vq {

namespace jackio {
class JackSession;
}

class AudioOutput;
class AudioSource;

// Where the LTC signal goes: one output device, from start until stop. While
// the device cannot be opened (no server yet, the device missing, the server
// gone away) it keeps trying every kRetryPeriod, quietly, and statusText says
// what it waits for; each new reason is printed once on standard error.
//
// A JACK device is held from the moment it is chosen until another is chosen
// or the output goes: its port stays (silent) across stop and start and comes
// back when its server does, so that the connections made to it stay.
//
// choose, start and stop belong to the main thread; `source` must outlive the output.
class LtcOutput {
  public:
    static constexpr std::chrono::milliseconds kRetryPeriod{500};

    // `jack` is the process's shared JACK client; null means no JACK devices.
    LtcOutput(std::shared_ptr<jackio::JackSession> jack, AudioSource& source);
    ~LtcOutput();
    LtcOutput(const LtcOutput&) = delete;
    LtcOutput& operator=(const LtcOutput&) = delete;

    // Makes `device` the one to send to, without sending: a JACK device's
    // port is opened (or kept, connected anew) now; any other output closes.
    void choose(const AudioDeviceEntry& device);
    // Sends to `device` (its name may be empty when not known) from now on:
    // opens it at once when it can, else keeps trying.
    void start(const AudioDeviceEntry& device);
    void stop();

    // Under-runs the back end reported for our stream since construction
    // (PulseAudio, ALSA; JACK reports xruns to every client instead).
    std::uint64_t underruns() const;

    // Empty while sending or stopped; otherwise what the output waits for.
    std::string statusText() const;
    // The display name of the device asked for ("JACK: system"), once known.
    std::string deviceName() const;
    // Our JACK port and where it goes as the server last said (refreshed
    // every kRetryPeriod, so a patchbay's changes show); empty for an output
    // that is no port of ours, or none.
    std::string portText() const;

    jackio::JackSession* jack() const { return jack_.get(); }

    // A device of the JACK back end (known by identifier or name).
    static bool isJackDevice(const AudioDeviceEntry& device);

  private:
    void startRetrying();
    void retry();
    // With openLock_ held:
    void chooseLocked(const AudioDeviceEntry& device);
    void openWanted();   // opens device_, and starts it when wanted_
    void startOutput();  // starts output_ (closes it on failure)
    void closeOutput();
    void refreshPortText();
    void setFailure(std::string reason);
    void clearFailure();

    std::shared_ptr<jackio::JackSession> jack_;
    AudioSource& source_;

    // Held while opening or closing, which may take a while (probing devices,
    // a server round trip); never by the status readers or the render thread.
    mutable std::mutex openLock_;  // guards output_, wanted_, held_, device_, pastUnderruns_
    std::unique_ptr<AudioOutput> output_;
    std::uint64_t pastUnderruns_ = 0;  // of outputs closed before output_
    bool wanted_ = false;
    bool held_ = false;  // a JACK device: kept open while stopped
    AudioDeviceEntry device_;

    mutable std::mutex statusLock_;  // guards failure_, deviceName_, portText_, lastReported_
    std::string failure_;
    std::string deviceName_;
    std::string portText_;
    std::string lastReported_;

    // Main thread; runs while started, and while a JACK device is held.
    std::unique_ptr<RetryThread> retry_;
};

}  // namespace vq
