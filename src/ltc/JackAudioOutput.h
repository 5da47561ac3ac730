#pragma once

#include <memory>
#include <string>

#include "jackio/JackPort.h"
#include "ltc/AudioOutput.h"

namespace vq {

namespace jackio {
class JackSession;
}

// The LTC output as the port "ltc_out" of the process's shared JACK client,
// connected to the system playback ports. Runs at the server's rate.
class JackAudioOutput : public AudioOutput, private jackio::PortProcessor {
  public:
    static std::unique_ptr<JackAudioOutput> open(jackio::JackSession& session, std::string& error);
    explicit JackAudioOutput(std::unique_ptr<jackio::JackPort> port);
    ~JackAudioOutput() override;

    double sampleRate() const override;
    bool start(RenderFunction render, void* context, std::string& error) override;
    bool alive() const override;
    void setTimingReport(TimingFunction report) override { timing_ = report; }

  private:
    // The wall-clock moment the first sample of this cycle's buffer plays:
    // JACK's time of the cycle's first frame, plus the port's playback latency,
    // moved onto CLOCK_REALTIME by a smoothed offset (a step is taken at once).
    std::int64_t playbackWallNs(jack_nframes_t nframes, const jackio::CycleTimes& cycle);

    void process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) override;

    RenderFunction render_ = nullptr;
    TimingFunction timing_ = nullptr;
    // wall − JACK time; touched only on JACK's process thread.
    std::int64_t wallMinusJackNs_ = 0;
    bool haveOffset_ = false;
    void* context_ = nullptr;
    std::unique_ptr<jackio::JackPort> port_;
};

}  // namespace vq
