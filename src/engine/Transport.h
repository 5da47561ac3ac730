#pragma once

#include <cstdint>
#include <memory>

#include "core/FrameRate.h"
#include "core/TimeSource.h"
#include "core/TimecodeEncoder.h"

namespace vq::engine {

// What the transport does once the running time reaches the timeline's end.
// Stored values: keep running 0 (also anything unknown), stop 1, loop 2.
enum class TimelineEnd : std::int32_t { KeepRunning = 0, Stop = 1, Loop = 2 };
TimelineEnd timelineEndForValue(std::int32_t stored);

struct Timeline {
    double start = 0.0;
    double end = 300.0;
    TimelineEnd atEnd = TimelineEnd::KeepRunning;
    friend bool operator==(const Timeline&, const Timeline&) = default;
};

// The furthest a position may stand: ten thousand hours, far past any show and
// well inside what a double counts to the microsecond.
inline constexpr double kMaxPositionSeconds = 10000.0 * 3600.0;

// The one transport every output follows: its state, where it stands and the
// rate it counts at, the timeline, and the time source (free running or the
// time of day, with the offset every label takes).
//
// While playing free, the position is an anchor (a position true at a moment
// on the source clock's steady time) that runs on with that clock, so the
// position at any moment is exact and the same for every reader. The transport
// does what it is told whatever the outputs can do: an output that cannot send
// yet changes nothing here.
//
// Used from one thread (the engine's owner); the clock is the source's.
class Transport {
  public:
    explicit Transport(std::shared_ptr<TimeSource> source);

    PlaybackState state() const { return state_; }
    const FrameRate& rate() const { return *rate_; }
    // Keeps the position in seconds; the label is recounted at the new rate.
    void setRate(const FrameRate& rate) { rate_ = &rate; }

    TimeSource& source() const { return *source_; }
    const std::shared_ptr<TimeSource>& sharedSource() const { return source_; }
    // Pause, locate and the timeline's end do not apply to the time of day.
    bool transportApplies() const { return !source_->followsWallClock(); }

    // Seconds on the timeline now, or at a steady-clock moment while playing.
    double position() const { return positionAt(source_->clock().steadyNs()); }
    double positionAt(std::int64_t steadyNs) const;
    // The label going out now at the transport's rate (offset applied; within
    // the day, as every output sends it).
    TimecodeFields labelNow() const;

    // Each returns whether it changed anything: start only from stopped, pause
    // only while playing, resume only while paused; stop from anything else.
    bool start();
    bool pause();
    bool resume();
    bool stop();
    // Places the time; refused (false) for a time that is not finite, negative,
    // or beyond kMaxPositionSeconds, and in time-of-day mode.
    bool locate(double seconds);

    // How fast the position runs against the steady clock: 1 free running,
    // the followed source's speed while chasing (negative in reverse).
    double speed() const { return speed_; }
    // Plays from `seconds` as it stood at the steady moment `steadyNs`, running
    // on at `speed`: a chased source's frame start. Refused like locate.
    bool follow(double seconds, std::int64_t steadyNs, double speed);

    const Timeline& timeline() const { return timeline_; }
    // Refused (false) when a limit is not a position locate would take or the
    // end is not after the start.
    bool setTimeline(const Timeline& timeline);

    // What the timeline's end did, checked by the owner now and then (the
    // display's tick): the end is met within one tick.
    enum class EndStep { None, Stopped, Looped };
    EndStep applyTimelineEnd();

  private:
    std::int64_t now() const { return source_->clock().steadyNs(); }

    std::shared_ptr<TimeSource> source_;
    const FrameRate* rate_ = &frameRateForTag(kDefaultFrameRateTag);
    PlaybackState state_ = PlaybackState::Stopped;
    double heldSeconds_ = 0.0;    // the position while not playing
    double anchorSeconds_ = 0.0;  // the position at anchorNs_ while playing
    std::int64_t anchorNs_ = 0;   // steady clock
    double speed_ = 1.0;
    Timeline timeline_;
};

}  // namespace vq::engine
