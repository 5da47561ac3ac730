#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "ltc/AudioDevices.h"
#include "ltc/LtcOutput.h"
#include "ltc/LtcOutputControl.h"
#include "ltc/LtcSignal.h"

namespace vq {

namespace jackio {
class JackSession;
}

// SMPTE linear timecode as an audio signal on an output device: the transport,
// the stored level and device around an LtcSignal (what is sent) and an
// LtcOutput (where it goes).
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
// When start cannot open the output, it is still playing as asked: statusText()
// says what it waits for (also printed once on standard error) and the output
// opens by itself when it can.
class LTCEncoderObject : public TimecodeEncoder, public LtcOutputControl {
  public:
    // `jack` is the process's shared JACK client; null means no JACK devices.
    explicit LTCEncoderObject(std::shared_ptr<jackio::JackSession> jack);
    ~LTCEncoderObject() override;
    LTCEncoderObject(const LTCEncoderObject&) = delete;
    LTCEncoderObject& operator=(const LTCEncoderObject&) = delete;

    // In time-of-day mode each frame starts as its frame of the day begins on
    // the wall clock (see LtcSignal); pause and seek do not apply.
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
    void setTimeSource(std::shared_ptr<TimeSource> source) override;

    // Applies and stores what the user bits carry.
    UserBits userBits() const override { return signal_.userBits(); }
    void setUserBits(const UserBits& bits) override;
    // While started, says what the output waits for when it sends nothing
    // (no server yet, the device missing, its server gone away); the output
    // keeps trying and sends as soon as it can.
    std::string statusText() const override;
    // Our JACK port and where it goes, when the device is one; else the device.
    std::string outputName() const override;

    // Nominal level 0..1, mapped onto -40..0 dBFS; stored as a preference.
    float volume() const override { return volume_; }
    void setVolume(float volume) override;
    // The same for this run only, not stored (an output the command line gave).
    void useVolume(float volume);
    // That mapping, both ways (levels and dBFS outside the range are clamped).
    static float levelToDbfs(float level);
    static float dbfsToLevel(float dbfs);
    static constexpr float kLevelFloorDbfs = -40.0f;

    // Stable identifier of the output device (see AudioDevices.h). Setting it
    // stops, switches, starts the output (also when stopped or paused) and
    // stores the choice.
    std::uint32_t audioDeviceID() const override { return audioDeviceID_; }
    void setAudioDeviceID(std::uint32_t identifier) override;
    // The same for this run only, not stored.
    void useAudioDevice(std::uint32_t identifier);
    std::string audioDeviceName() const override;

    // Sample rate the encoder runs at: 44100 until an output is opened at a
    // rate of its own (a JACK server runs at its own rate), then that rate.
    double samplerate() const { return signal_.sampleRate(); }

    // Fills `buffer` with `numberFrames` mono samples: the queue's next samples
    // when it holds more than that many, otherwise silence; then tops the queue
    // up. Real-time safe in steady state (no allocation, no print, no wait on a
    // lock the main thread holds for long). Always returns 0.
    std::int32_t renderAudioForList(float* buffer, std::uint32_t numberFrames);

    // Largest buffer renderAudioForList takes in one piece; larger ones are
    // rendered in pieces of this size.
    static constexpr std::uint32_t kMaxRenderFrames = LtcSignal::kMaxRenderFrames;

    // Number of samples in the queue (for tests and tools).
    std::size_t queuedSamples() const { return signal_.queuedSamples(); }
    // Buffers rendered as silence because the queue ran short (the first one
    // after construction, a seek or a rate change is expected).
    std::uint64_t silentBuffers() const { return signal_.silentBuffers(); }

    // Under-runs the output's back end reported (for benchmarks).
    std::uint64_t outputUnderruns() const { return output_.underruns(); }

    // Linear mapping in single precision, no clamping; inMin == inMax gives outMin.
    static float map(float value, float inMin, float inMax, float outMin, float outMax);

    // Device lists, computed afresh at every call. `jack` may be null (no JACK
    // entries). Entries are {identifier, display name}, JACK first, then
    // PulseAudio, then ALSA.
    static std::vector<AudioDeviceEntry> allAudioDeviceOutputNamesAndIDs(jackio::JackSession* jack);
    static std::vector<std::uint32_t> allAudioDeviceOutputIDs(jackio::JackSession* jack);

  private:
    LtcSignal signal_;
    LtcOutput output_;
    std::uint32_t audioDeviceID_ = 0;
    std::string audioDeviceName_;  // empty until seen in a device list
    float volume_ = 0.0f;
};

}  // namespace vq
