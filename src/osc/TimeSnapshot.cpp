/*
 * Carries a snapshot's time forward to a given moment and derives the frame on display then. A
 * source that follows the wall clock bypasses the snapshot's seconds altogether.
 */
#include "osc/TimeSnapshot.h"

#include <cmath>

namespace vq::osc {

double secondsAt(const TimeSnapshot& snapshot, std::int64_t nowNs) {
    if (snapshot.state != PlaybackState::Playing) {
        return snapshot.seconds;
    }
    return snapshot.seconds + static_cast<double>(nowNs - snapshot.steadyNs) * 1e-9;
}

ShownFrame frameShownAt(const TimeSnapshot& snapshot, std::int64_t nowNs) {
    const FrameRate& rate = *snapshot.rate;
    const TimeSource* source = snapshot.source;
    if (source != nullptr && source->followsWallClock()) {
        // One clock reading serves both the frame and the wait, so the two agree.
        const std::int64_t realtimeNs = source->clock().realtimeNs();
        const TimeSource::DayFrame frame = source->dayFrameAt(realtimeNs, rate);
        return {frame.beginNs, source->labelOf(frame.frame, rate),
                source->nextDayFrame(frame, rate).beginNs - realtimeNs};
    }
    const double seconds = secondsAt(snapshot, nowNs);
    const std::int64_t frame = frameAt(seconds, rate);
    // With frame 25 at 1.01 s and a rate of 25, the next begins at 26 / 25 = 1.04 s, about 30 ms
    // away; rounding up keeps a waiter from waking just before it.
    const double untilNext = static_cast<double>(frame + 1) / rate.rate - seconds;
    return {frame, source != nullptr ? source->labelOf(frame, rate) : labelOfFrame(frame, rate),
            static_cast<std::int64_t>(std::ceil(untilNext * 1e9))};
}

}  // namespace vq::osc
