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

// The rates to ask a device for, best first: the rate it runs at itself when it
// lists that one (no resampling on the way), the rate the signal runs at now
// when listed, its other listed rates among the common ones, then the common
// rates it does not list (a probe can miss what an open would take). Rates too
// low to carry LTC cleanly come only as the device's own.
std::vector<unsigned int> sampleRateCandidates(unsigned int deviceRate,
                                               const std::vector<unsigned int>& listed,
                                               unsigned int currentRate);

// Whether an error RtAudio reports on a running stream leaves it dead (only an
// under-run RtAudio recovered from does not). Real-time safe: reads `text`,
// allocates nothing.
bool rtAudioErrorEndsStream(RtAudioError::Type type, const char* text);

// A pull-mode stream on a PulseAudio or ALSA device.
class RtAudioOutput : public AudioOutput {
  public:
    // Opens at the best rate of sampleRateCandidates for the device, given the
    // rate the signal runs at now.
    static std::unique_ptr<RtAudioOutput> open(AudioBackend backend, const std::string& deviceName,
                                               double currentRate, std::string& error);
    // Opens at the first of `rates` the device does not refuse. ALSA opens a
    // rate it lacks at its nearest one instead: sampleRate() is always the rate
    // the stream was opened at, never merely the one asked for.
    static std::unique_ptr<RtAudioOutput> openAtFirstRate(AudioBackend backend,
                                                          const std::string& deviceName,
                                                          const std::vector<unsigned int>& rates,
                                                          std::string& error);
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
    static std::unique_ptr<RtAudioOutput> openAt(std::unique_ptr<RtAudio> audio, unsigned int index,
                                                 const std::vector<unsigned int>& rates,
                                                 std::string& error);

    std::unique_ptr<RtAudio> audio_;
    double sampleRate_;
    std::atomic<RenderFunction> render_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<bool> failed_{false};
};

}  // namespace vq
