#pragma once

#include <cstdint>

#include "core/FrameRate.h"
#include "core/TimeSource.h"
#include "core/TimecodeEncoder.h"
#include "core/TimecodeText.h"

namespace vq::osc {

// Where the time stood at a moment of the steady clock; the feed carries it
// forward from there while playing, so that it can report each frame as it
// begins without touching the encoder off the main thread.
struct TimeSnapshot {
    double seconds = 0.0;
    std::int64_t steadyNs = 0;
    const FrameRate* rate = &frameRateForTag(kDefaultFrameRateTag);
    PlaybackState state = PlaybackState::Stopped;
    // The mode and offset the display applies (its atomics are read on the
    // feed's thread); null for free running without an offset. It must
    // outlive every feed the snapshot is published to.
    const TimeSource* source = nullptr;
};

// The time the snapshot stands for at `nowNs` on the same clock.
double secondsAt(const TimeSnapshot& snapshot, std::int64_t nowNs);

// The frame the display shows at `nowNs` (steady clock): its label as the
// outputs show it (the offset applied within the day; in time-of-day mode the
// source's wall clock decides), a number that differs from one frame to the
// next, and how long until the next frame begins.
struct ShownFrame {
    std::int64_t id = 0;
    TimecodeFields label;
    std::int64_t untilNextNs = 0;
};
ShownFrame frameShownAt(const TimeSnapshot& snapshot, std::int64_t nowNs);

}  // namespace vq::osc
