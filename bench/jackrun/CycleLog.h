#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vq::bench {

// Where each cycle of a JACK client stood on JACK's clock and on the steady
// clock, noted on JACK's thread into storage sized before the run, so that a
// sample counted by the client can be placed on the steady clock afterwards.
class CycleLog {
  public:
    struct Cycle {
        std::uint64_t firstSample;
        jack_nframes_t frames;
        jack_time_t firstUsecs;
        jack_time_t nextUsecs;
        std::int64_t steadyMinusJackNs;
    };

    explicit CycleLog(std::size_t capacity) : cycles_(capacity) {}

    // JACK's thread, at the start of a cycle whose first sample is counted `firstSample`.
    void note(jack_client_t* client, std::uint64_t firstSample, jack_nframes_t frames);

    // After the run. None for a sample before the first cycle noted.
    std::optional<std::int64_t> steadyNsOf(std::uint64_t sample) const;
    std::size_t size() const { return count_.load(); }

  private:
    std::vector<Cycle> cycles_;
    std::atomic<std::size_t> count_{0};
    std::int64_t lastOffsetNs_ = 0;
};

}  // namespace vq::bench
