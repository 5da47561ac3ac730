#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "jackio/JackPort.h"
#include "mtc/MidiMessageQueue.h"
#include "mtc/MidiOutput.h"

namespace vq::jackio {
class JackSession;
}

namespace vq::mtc {

// A JACK MIDI output port that writes each message at the frame of its due
// moment, so that pieces leave with a constant latency and sample-level jitter.
class JackMidiOutput final : public MidiOutput, private jackio::PortProcessor {
  public:
    // nullptr and a reason when no server answers or the port cannot be made.
    static std::unique_ptr<JackMidiOutput> open(jackio::JackSession& session, std::string& error);
    explicit JackMidiOutput(std::unique_ptr<jackio::JackPort> port);
    ~JackMidiOutput() override;

    std::chrono::nanoseconds lead() const override;
    void send(const MidiMessage& message) override;
    std::string description() const override;
    bool alive() const override;
    std::optional<std::vector<std::string>> connections() const override;
    void restoreConnections() override { port_->restoreConnections(); }
    std::string sendFailure() const override;

  private:
    void process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) override;
    // Follows the offset between JACK's clock and the steady clock (JACK may run
    // on CLOCK_MONOTONIC_RAW, which drifts against the steady clock).
    void trackClockOffset();

    std::unique_ptr<jackio::JackPort> port_;
    std::chrono::nanoseconds lead_;
    MidiMessageQueue queue_;
    std::atomic<bool> queueOverflowed_{false};
    // Touched only on JACK's process thread.
    std::int64_t jackMinusSteadyNs_ = 0;
    bool haveOffset_ = false;
};

}  // namespace vq::mtc
