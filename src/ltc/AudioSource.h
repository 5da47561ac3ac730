#pragma once

#include <cstdint>

namespace vq {

// What an audio output plays: told the device's rate before the stream starts,
// then asked for samples on the back end's real-time thread.
class AudioSource {
  public:
    // The rate the source runs at now; asked for first when a device opens.
    virtual double sampleRate() const = 0;
    // Called on the main or the output's own thread, never during a render.
    virtual void prepareForSampleRate(double rate) = 0;
    // When the first sample of the next render plays, on the wall clock
    // (realtime nanoseconds), from an output that knows it; just before the
    // render, on the output's thread.
    virtual void setPlaybackWallNs(std::int64_t wallNs) { (void)wallNs; }
    // Fills `buffer` with `frames` mono samples; real-time safe.
    virtual void renderAudio(float* buffer, std::uint32_t frames) = 0;

  protected:
    ~AudioSource() = default;
};

}  // namespace vq
