#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jackio/JackPort.h"
#include "ltc/AudioOutput.h"

namespace vq {

namespace jackio {
class JackSession;
}

// The LTC output as the port "ltc_out" of the process's shared JACK client,
// connected to the first two audio inputs of `target` (a client's name; none
// when empty), besides what the session restores. Runs at the server's rate.
// The port outlives a stop, sending silence, so that connections stay.
class JackAudioOutput : public AudioOutput, private jackio::PortProcessor {
  public:
    static std::unique_ptr<JackAudioOutput> open(jackio::JackSession& session,
                                                 const std::string& target, std::string& error);
    JackAudioOutput(jackio::JackSession& session, std::unique_ptr<jackio::JackPort> port);
    ~JackAudioOutput() override;

    double sampleRate() const override;
    bool start(RenderFunction render, void* context, std::string& error) override;
    bool alive() const override;
    void setTimingReport(TimingFunction report) override { timing_.store(report); }
    bool staysOpenWhenStopped() const override { return true; }
    void stop() override;
    // Drops the connections made for the previous target, makes the new ones.
    bool moveTo(const AudioDeviceInfo& device) override;
    void restoreConnections() override { port_->restoreConnections(); }
    std::string portText() const override;

  private:
    // The wall-clock moment the first sample of this cycle's buffer plays:
    // JACK's time of the cycle's first frame, plus the port's playback latency,
    // moved onto CLOCK_REALTIME by a smoothed offset (a step is taken at once).
    std::int64_t playbackWallNs(jack_nframes_t nframes, const jackio::CycleTimes& cycle);

    void process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) override;

    // Connects to the first two audio inputs of `target` (none when empty).
    void connectTarget(const std::string& target);

    jackio::JackSession& session_;
    // Set before sending_ is raised; read on JACK's thread while it is, which
    // may be a cycle past a stop, when the next start sets them again.
    std::atomic<RenderFunction> render_{nullptr};
    std::atomic<TimingFunction> timing_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<bool> sending_{false};
    // Under the owner's lock (LtcOutput opens and moves the output under one).
    std::vector<std::string> connectedForTarget_;
    // wall − JACK time; touched only on JACK's process thread.
    std::int64_t wallMinusJackNs_ = 0;
    bool haveOffset_ = false;
    std::unique_ptr<jackio::JackPort> port_;
};

}  // namespace vq
