#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mtc/MidiOutput.h"

namespace vq::mtc::testkit {

// Every message the timing loop hands over, with the steady-clock moment of the
// hand-over and the thread that made it.
struct Sent {
    MidiMessage message;
    std::int64_t sentNs = 0;
    std::thread::id thread;
};

class Recording {
  public:
    // Filled once and emptied, so that the pages are in place before the loop
    // writes to them: a first touch costs a page fault, which in a virtual
    // machine can take longer than the timing being measured.
    Recording() {
        sent_.resize(1 << 16);
        sent_.clear();
    }
    void add(const Sent& s) {
        std::lock_guard lock(sentLock_);
        sent_.push_back(s);
    }
    // Every message, in the order handed over.
    std::vector<Sent> snapshot() const {
        std::lock_guard lock(sentLock_);
        return sent_;
    }
    // Only the quarter frames (0xF1), or only the full-frame messages (0xF0 ...).
    std::vector<Sent> quarterFrames() const { return only(0xF1); }
    std::vector<Sent> fullFrames() const { return only(0xF0); }

  private:
    std::vector<Sent> only(std::uint8_t status) const {
        std::vector<Sent> picked;
        for (const Sent& s : snapshot()) {
            if (s.message.size > 0 && s.message.bytes[0] == status) {
                picked.push_back(s);
            }
        }
        return picked;
    }

    mutable std::mutex sentLock_;
    std::vector<Sent> sent_;
};

// An output that records instead of sending; the recording outlives the encoder.
class RecordingOutput final : public MidiOutput {
  public:
    explicit RecordingOutput(std::shared_ptr<Recording> recording)
        : recording_(std::move(recording)) {}
    void send(const MidiMessage& m) override {
        recording_->add({m, steadyNowNs(), std::this_thread::get_id()});
    }
    std::string description() const override { return "recording"; }

  private:
    std::shared_ptr<Recording> recording_;
};

}  // namespace vq::mtc::testkit
