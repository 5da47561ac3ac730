#pragma once

#include <cstdint>

#include "core/FrameRate.h"
#include "core/TimecodeEncoder.h"

namespace vq::osc {

// Where the time stood at a moment of the steady clock; the feed carries it
// forward from there while playing, so that it can report each frame as it
// begins without touching the encoder off the main thread.
struct TimeSnapshot {
    double seconds = 0.0;
    std::int64_t steadyNs = 0;
    const FrameRate* rate = &frameRateForTag(kDefaultFrameRateTag);
    PlaybackState state = PlaybackState::Stopped;
};

// The time the snapshot stands for at `nowNs` on the same clock.
double secondsAt(const TimeSnapshot& snapshot, std::int64_t nowNs);

}  // namespace vq::osc
