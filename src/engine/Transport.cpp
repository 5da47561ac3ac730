/*
 * Keeps time by arithmetic instead of ticking: while playing, the position is worked out from an
 * anchor, the clock and the speed; otherwise it is a held number. Starting, resuming, locating and
 * following set a new anchor, while pausing and stopping freeze the running position. The end of
 * the timeline takes effect only when applyTimelineEnd is called.
 */
#include "engine/Transport.h"

#include <cmath>

#include "core/TimecodeText.h"

namespace vq::engine {
namespace {

bool placeable(double seconds) {
    return std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxPositionSeconds;
}

}  // namespace

TimelineEnd timelineEndForValue(std::int32_t stored) {
    switch (stored) {
        case 1:
            return TimelineEnd::Stop;
        case 2:
            return TimelineEnd::Loop;
        default:
            return TimelineEnd::KeepRunning;
    }
}

Transport::Transport(std::shared_ptr<TimeSource> source) : source_(std::move(source)) {}

double Transport::positionAt(std::int64_t steadyNs) const {
    if (state_ != PlaybackState::Playing) {
        return heldSeconds_;
    }
    // An anchor of 10 s at speed 1 reads 12.5 s after 2,500,000,000 ns. At speed -1 and 12 s on,
    // the sum is -2 and 0 is returned; the anchor itself stays as it was.
    const double at = anchorSeconds_ + speed_ * static_cast<double>(steadyNs - anchorNs_) / 1e9;
    return at < 0.0 ? 0.0 : at;  // a source played back past zero holds there
}

TimecodeFields Transport::labelNow() const {
    if (source_->followsWallClock()) {
        const TimeSource::DayFrame frame =
            source_->dayFrameAt(source_->clock().realtimeNs(), *rate_);
        return source_->labelOf(frame.frame, *rate_);
    }
    return source_->labelOf(frameAt(position(), *rate_), *rate_);
}

bool Transport::start() {
    if (state_ != PlaybackState::Stopped) {
        return false;
    }
    anchorSeconds_ = heldSeconds_;
    anchorNs_ = now();
    // An earlier follow may have left another speed behind.
    speed_ = 1.0;
    state_ = PlaybackState::Playing;
    return true;
}

bool Transport::pause() {
    if (state_ != PlaybackState::Playing || !transportApplies()) {
        return false;
    }
    // Read before the state changes: once it is not Playing, position() would just return the old
    // heldSeconds_.
    heldSeconds_ = position();
    state_ = PlaybackState::Paused;
    return true;
}

bool Transport::resume() {
    if (state_ != PlaybackState::Paused) {
        return false;
    }
    anchorSeconds_ = heldSeconds_;
    anchorNs_ = now();
    speed_ = 1.0;
    state_ = PlaybackState::Playing;
    return true;
}

bool Transport::stop() {
    if (state_ == PlaybackState::Stopped) {
        return false;
    }
    heldSeconds_ = position();
    state_ = PlaybackState::Stopped;
    return true;
}

bool Transport::locate(double seconds) {
    if (!placeable(seconds) || !transportApplies()) {
        return false;
    }
    // Both are set so the new place holds whether playing or not; state and speed stay as they
    // were.
    heldSeconds_ = seconds;
    anchorSeconds_ = seconds;
    anchorNs_ = now();
    return true;
}

bool Transport::follow(double seconds, std::int64_t steadyNs, double speed) {
    if (!placeable(seconds) || !transportApplies() || !std::isfinite(speed)) {
        return false;
    }
    heldSeconds_ = seconds;
    anchorSeconds_ = seconds;
    // The caller's moment, not now(): a frame that stood at 5 s 20 ms ago reads 5.02 s now at
    // speed 1.
    anchorNs_ = steadyNs;
    speed_ = speed;
    state_ = PlaybackState::Playing;
    return true;
}

bool Transport::setTimeline(const Timeline& timeline) {
    if (!placeable(timeline.start) || !placeable(timeline.end) || timeline.end <= timeline.start) {
        return false;
    }
    timeline_ = timeline;
    return true;
}

Transport::EndStep Transport::applyTimelineEnd() {
    if (timeline_.atEnd == TimelineEnd::KeepRunning || !transportApplies() ||
        state_ != PlaybackState::Playing || position() < timeline_.end) {
        return EndStep::None;
    }
    if (timeline_.atEnd == TimelineEnd::Stop) {
        // Stops on the end itself, not wherever the tick found it.
        stop();
        heldSeconds_ = timeline_.end;
        return EndStep::Stopped;
    }
    // The overshoot is dropped: found at 300.02 with an end of 300, the next pass still begins
    // exactly at the start.
    locate(timeline_.start);
    return EndStep::Looped;
}

}  // namespace vq::engine
