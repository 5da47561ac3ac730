/*
 * Keeps a wall-clock offset by jumping to a reading that is far off and creeping towards a near
 * one, and measures such an offset by bracketing a wall reading between two steady ones.
 */
#include "core/ClockFollower.h"

#include <algorithm>
#include <cmath>

namespace vq {
namespace {

constexpr std::int64_t kCloseReadingNs = 20'000;
constexpr int kReadingTries = 4;

}  // namespace

bool ClockFollower::update(std::int64_t reading, std::int64_t atNs, std::int64_t stepNs) {
    const std::int64_t difference = reading - offsetNs_;
    if (!started_ || std::abs(difference) > stepNs) {
        started_ = true;
        offsetNs_ = reading;
        lastNs_ = atNs;
        return true;
    }
    // The allowance grows with the time since the last update: 10 ms permits about 10 µs, and a
    // reading no later than the last permits nothing.
    const auto room = static_cast<std::int64_t>(
        std::ceil(kMaxSlew * static_cast<double>(std::max<std::int64_t>(atNs - lastNs_, 0))));
    offsetNs_ += std::clamp(difference, -room, room);
    lastNs_ = std::max(lastNs_, atNs);
    return false;
}

std::int64_t wallMinusSteadyNs(const WallClock& clock) {
    std::int64_t best = 0;
    std::int64_t bestSpan = -1;
    for (int i = 0; i < kReadingTries; ++i) {
        const std::int64_t before = clock.steadyNs();
        const std::int64_t wall = clock.realtimeNs();
        const std::int64_t after = clock.steadyNs();
        const std::int64_t span = after - before;
        if (bestSpan < 0 || span < bestSpan) {
            // Takes the wall reading as made midway: 1000 read between 100 and 140 gives 880,
            // wrong by at most half the span.
            best = wall - before - span / 2;
            bestSpan = span;
        }
        if (span <= kCloseReadingNs) {
            break;
        }
    }
    return best;
}

}  // namespace vq
