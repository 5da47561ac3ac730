#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jackio/JackSession.h"
#include "mtc/MidiOutput.h"

namespace vq::bench {

// A MIDI output (the product's JACK port) with each quarter-frame hand-over
// from the MTC loop timed against the moment the loop meant it for (its due
// moment less the output's lead).
class TimedMidiOutput final : public mtc::MidiOutput {
  public:
    explicit TimedMidiOutput(std::unique_ptr<mtc::MidiOutput> inner);
    // The product's JACK MIDI port on `session`, timed; none when it cannot be
    // opened (said on stderr, after `who`).
    static std::unique_ptr<TimedMidiOutput> openJack(jackio::JackSession& session, const char* who);
    std::chrono::nanoseconds lead() const override { return inner_->lead(); }
    void send(const mtc::MidiMessage& m) override;
    std::string description() const override { return inner_->description(); }
    bool alive() const override { return inner_->alive(); }
    std::optional<std::vector<std::string>> connections() const override {
        return inner_->connections();
    }
    void restoreConnections() override { inner_->restoreConnections(); }
    // Pieces timed so far.
    std::size_t count() const { return count_->load(); }
    // Lateness (us) of pieces [from, count()).
    std::vector<double> lateUs(std::size_t from = 0) const;

  private:
    std::unique_ptr<mtc::MidiOutput> inner_;
    std::vector<std::int64_t> lateNs_;
    std::unique_ptr<std::atomic<std::size_t>> count_ =
        std::make_unique<std::atomic<std::size_t>>(0);
};

}  // namespace vq::bench
