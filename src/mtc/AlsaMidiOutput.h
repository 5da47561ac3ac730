#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mtc/MidiMessageQueue.h"
#include "mtc/MidiOutput.h"

class RtMidiOut;

namespace vq::mtc {

// A virtual ALSA sequencer port "Velloquarnite MTC" through RtMidi, sending
// directly (unscheduled). The timing loop only queues; a sender thread of this
// object does the library call, which may take the sequencer's locks.
class AlsaMidiOutput final : public MidiOutput {
  public:
    static constexpr const char* kPortName = "Velloquarnite MTC";
    static constexpr const char* kSequencerDevice = "/dev/snd/seq";

    // nullptr and a reason when the sequencer cannot be opened.
    static std::unique_ptr<AlsaMidiOutput> open(std::string& error);
    explicit AlsaMidiOutput(std::unique_ptr<RtMidiOut> midi);
    ~AlsaMidiOutput() override;

    void send(const MidiMessage& message) override;
    std::string description() const override;
    std::string sendFailure() const override;

  private:
    void runSender();
    // The library's errors come here instead of its own printing.
    void noteFailure(const std::string& text);

    std::unique_ptr<RtMidiOut> midi_;
    MidiMessageQueue queue_;
    std::atomic<std::uint32_t> signal_{0};  // bumped per message; the sender waits on it
    std::atomic<bool> quit_{false};
    std::atomic<bool> queueOverflowed_{false};
    mutable std::mutex failureLock_;  // guards failure_
    std::string failure_;             // the library's first error, set on the sender thread
    std::thread sender_;
};

}  // namespace vq::mtc
