#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "LtcPlayer.h"

namespace vq::testing {

// A MIDI Time Code sender on the JACK server, a client of its own
// ("mtc-player:out"), written from the MIDI standard: from the tape's first
// frame on, every other frame begins a cycle of eight quarter-frame pieces,
// one each quarter of a frame, placed on their samples. Played once.
class MtcPlayer {
  public:
    MtcPlayer(TimecodeFields start, double seconds, double speed);

    bool ok() const { return client_.error().empty(); }
    const std::string& error() const { return client_.error(); }
    void play() { playing_.store(true); }
    bool done() const { return played_.load() >= endSample_; }
    jack_time_t firstCycleUsecs() const { return client_.firstCycleUsecs(); }
    // The frames the pieces time, by sample into the tape (at 25).
    std::vector<LtcPlayer::Frame> frames() const { return frames_; }

  private:
    static int process(jack_nframes_t frames, void* self);

    struct Event {
        std::uint64_t sample;
        std::uint8_t data;
    };
    std::vector<Event> events_;
    std::vector<LtcPlayer::Frame> frames_;
    std::uint64_t endSample_ = 0;
    std::size_t nextEvent_ = 0;  // JACK's thread
    std::atomic<bool> playing_{false};
    std::atomic<std::uint64_t> played_{0};
    // Last, so that it stops calling process() before what that reads goes.
    PlayerClient client_{"mtc-player"};
};

}  // namespace vq::testing
