#pragma once

#include <ltc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "core/TimecodeText.h"
#include "ltc/AudioDevices.h"
#include "ltc/LtcOutputControl.h"
#include "ltc/SampleRing.h"

namespace vq {

namespace jackio {
class JackSession;
}

class AudioOutput;

// SMPTE linear timecode as an audio signal. libltc encodes whole frames into a
// queue of float samples; the audio output pulls them on its real-time thread
// through renderAudioForList, which also tops the queue up.
//
// Use from the main thread, except renderAudioForList (the output's thread, or a
// test calling it directly without any device).
//
// How the application uses it:
//   auto jack = std::make_shared<jackio::JackSession>();   // one per process
//   auto devices = LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get());
//   auto ltc = std::make_unique<LTCEncoderObject>(jack);   // reads the stored device
//   ltc->setVolume(storedLevel); ltc->start();
//   ltc->setAudioDeviceID(devices[i].identifier);          // stops, switches, starts, stores
// When start cannot open the output, isPlaying() stays false and statusText()
// says why (the reason is also printed once on standard error).
class LTCEncoderObject : public TimecodeEncoder, public LtcOutputControl {
  public:
    // `jack` is the process's shared JACK client; null means no JACK devices.
    explicit LTCEncoderObject(std::shared_ptr<jackio::JackSession> jack);
    ~LTCEncoderObject() override;
    LTCEncoderObject(const LTCEncoderObject&) = delete;
    LTCEncoderObject& operator=(const LTCEncoderObject&) = delete;

    // Transport (base first, then the output / held frame).
    void start() override;
    void pause() override;
    void unpause() override;
    void stop() override;

    // The frame that will be encoded next (ahead of what is heard by the queue).
    double currentTimeSeconds() const override;
    void setCurrentTimeSeconds(double seconds) override;
    std::optional<std::string> currentTimeString() const override;

    // Stores the rate and hands over to a libltc encoder for it at the next
    // frame boundary: the frames already queued play out at the old rate, and
    // the next frame carries the label of the same moment at the new rate.
    void setFrameRate(const FrameRate& rate) override;
    // True exactly while an audio output is open.
    bool isPlaying() const override;
    // Also says when the open output's server has gone away.
    std::string statusText() const override;

    // Nominal level 0..1, mapped onto -40..0 dBFS; stored as a preference.
    float volume() const override { return volume_; }
    void setVolume(float volume) override;
    // That mapping, both ways (levels and dBFS outside the range are clamped).
    static float levelToDbfs(float level);
    static float dbfsToLevel(float dbfs);
    static constexpr float kLevelFloorDbfs = -40.0f;

    // Stable identifier of the output device (see AudioDevices.h). Setting it
    // stops, switches, starts the output (also when stopped or paused) and
    // stores the choice.
    std::uint32_t audioDeviceID() const override { return audioDeviceID_; }
    void setAudioDeviceID(std::uint32_t identifier) override;

    // Sample rate the encoder runs at: 44100 until an output is opened at a
    // rate of its own (a JACK server runs at its own rate), then that rate.
    double samplerate() const { return samplerate_.load(); }

    // Fills `buffer` with `numberFrames` mono samples: the queue's next samples
    // when it holds more than that many, otherwise silence; then tops the queue
    // up. Real-time safe in steady state (no allocation, no print, no wait on a
    // lock the main thread holds for long). Always returns 0.
    std::int32_t renderAudioForList(float* buffer, std::uint32_t numberFrames);

    // Largest buffer renderAudioForList takes in one piece; larger ones are
    // rendered in pieces of this size.
    static constexpr std::uint32_t kMaxRenderFrames = 8192;

    // Number of samples in the queue (for tests and tools).
    std::size_t queuedSamples() const;
    // Buffers rendered as silence because the queue ran short (the first one
    // after construction, a seek or a rate change is expected).
    std::uint64_t silentBuffers() const { return silentBuffers_.load(std::memory_order_relaxed); }

    // Linear mapping in single precision, no clamping; inMin == inMax gives outMin.
    static float map(float value, float inMin, float inMax, float outMin, float outMax);

    // Device lists, computed afresh at every call. `jack` may be null (no JACK
    // entries). Entries are {identifier, display name}, JACK first, then
    // PulseAudio, then ALSA.
    static std::vector<AudioDeviceEntry> allAudioDeviceOutputNamesAndIDs(jackio::JackSession* jack);
    static std::vector<std::uint32_t> allAudioDeviceOutputIDs(jackio::JackSession* jack);

  private:
    struct LtcEncoderDeleter {
        void operator()(LTCEncoder* encoder) const;
    };
    using LtcEncoderPtr = std::unique_ptr<LTCEncoder, LtcEncoderDeleter>;

    LtcEncoderPtr makeEncoder(double sampleRate, const FrameRate& rate) const;
    void createEncoder();
    void destroyEncoder();
    void fillPacketsWithCount(std::int64_t count);  // renderLock_ held
    void renderPiece(float* buffer, std::uint32_t frames);
    SMPTETimecode nextFrame() const;                 // renderLock_ held
    TimecodeFields nextLabel() const;                // renderLock_ held
    void setNextLabel(const TimecodeFields& label);  // renderLock_ held
    void followOutputRate(double rate);
    void openOutput();  // outputLock_ held
    void reportFailure(const std::string& reason);

    static constexpr std::int64_t maximumAudioChannels_ = 1;

    std::shared_ptr<jackio::JackSession> jack_;

    // Serialises the render thread and the main thread over the queue, the
    // libltc encoder and the held frame. The main thread holds it only for short
    // steps without allocation (building a new encoder happens outside it).
    mutable std::mutex renderLock_;
    SampleRing audioPackets_;
    LtcEncoderPtr encoder_;
    const FrameRate* encoderRate_ = &frameRateForTag(kDefaultFrameRateTag);  // what encoder_ counts
    SMPTETimecode pausedTimecode_{};
    // Whether the top-up puts the held frame back. Mirrors isPaused, but set
    // together with pausedTimecode_ under renderLock_, so that the render thread
    // never holds a frame that pause has not written yet.
    bool holding_ = false;
    std::array<float, 256> sampleLevels_{};  // libltc sample -> -1..+1
    std::atomic<std::uint64_t> silentBuffers_{0};

    mutable std::mutex outputLock_;  // guards outputAudioUnit_
    std::unique_ptr<AudioOutput> outputAudioUnit_;

    std::uint32_t audioDeviceID_ = 0;
    float volume_ = 0.0f;
    std::atomic<double> samplerate_{44100.0};
    std::string lastReported_;
};

}  // namespace vq
