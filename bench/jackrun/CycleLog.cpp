/*
 * Records JACK cycles with their start, their expected end and the offset between the two clocks,
 * then places a sample on the steady clock by interpolating inside the cycle that holds it. The
 * release store of the count publishes an entry only once it is filled in.
 */
#include "CycleLog.h"

#include <algorithm>
#include <cmath>

#include "BenchClock.h"

namespace vq::bench {

void CycleLog::note(jack_client_t* client, std::uint64_t firstSample, jack_nframes_t frames) {
    jack_nframes_t firstFrame = 0;
    jack_time_t firstUsecs = 0;
    jack_time_t nextUsecs = 0;
    float periodUsecs = 0;
    jack_get_cycle_times(client, &firstFrame, &firstUsecs, &nextUsecs, &periodUsecs);
    // JACK's clock against the steady clock, taken only from a close reading.
    const std::int64_t a = steadyNs();
    const auto j = static_cast<std::int64_t>(jack_get_time());
    const std::int64_t b = steadyNs();
    // When the two readings lie 20 µs or more apart, the earlier offset stays in use.
    if (b - a < 20'000) {
        lastOffsetNs_ = (a + b) / 2 - j * 1000;
    }
    if (const std::size_t c = count_.load(std::memory_order_relaxed); c < cycles_.size()) {
        cycles_[c] = {firstSample, frames, firstUsecs, nextUsecs, lastOffsetNs_};
        count_.store(c + 1, std::memory_order_release);
    }
}

std::optional<std::int64_t> CycleLog::steadyNsOf(std::uint64_t sample) const {
    const auto begin = cycles_.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(count_.load());
    const auto c = std::upper_bound(
        begin, end, sample, [](std::uint64_t s, const Cycle& cy) { return s < cy.firstSample; });
    if (c == begin) {
        return std::nullopt;
    }
    const Cycle& cy = *(c - 1);
    // With 256 frames over 5333 µs, the sample 128 after firstSample lands 2666.5 µs after
    // firstUsecs.
    const double us = double(cy.firstUsecs) + double(sample - cy.firstSample) *
                                                  double(cy.nextUsecs - cy.firstUsecs) / cy.frames;
    return std::llround(us * 1000.0) + cy.steadyMinusJackNs;
}

}  // namespace vq::bench
