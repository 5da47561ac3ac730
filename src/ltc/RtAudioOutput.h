#pragma once

#include <RtAudio.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ltc/AudioOutput.h"

namespace vq {

// Output devices of a back end driven through RtAudio (PulseAudio or ALSA; JACK
// goes through the shared client instead), in the back end's order. Empty when
// the back end is not built in or has no server or card.
std::vector<std::string> rtAudioOutputDeviceNames(AudioBackend backend);

// A pull-mode stream on a PulseAudio or ALSA device.
class RtAudioOutput : public AudioOutput {
  public:
    static std::unique_ptr<RtAudioOutput> open(AudioBackend backend, const std::string& deviceName,
                                               double preferredRate, std::string& error);
    RtAudioOutput(std::unique_ptr<RtAudio> audio, double sampleRate);
    ~RtAudioOutput() override;

    double sampleRate() const override { return sampleRate_; }
    bool start(RenderFunction render, void* context, std::string& error) override;
    bool alive() const override;
    std::uint64_t underruns() const override { return underruns_.load(); }
    // The back end reported a failure of the running stream (its server went).
    void markFailed() { failed_.store(true); }

    // RtAudio's callback; `self` is the output.
    static int callback(void* output, void* input, unsigned int frames, double streamTime,
                        RtAudioStreamStatus status, void* self);

  private:
    std::unique_ptr<RtAudio> audio_;
    double sampleRate_;
    std::atomic<RenderFunction> render_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<bool> failed_{false};
};

}  // namespace vq
