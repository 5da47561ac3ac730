#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/FrameRate.h"
#include "core/TimecodeText.h"
#include "core/WallClock.h"

namespace vq {

// Where the running time comes from. Stored values: never renumber them.
enum class TimeMode : std::int32_t {
    FreeRunning = 0,  // from where the transport was started, seeks and pauses apply
    LocalTime = 1,    // the time of day in the local zone
    Utc = 2,          // the time of day in UTC
    // An output's source that follows a transport running elsewhere (see
    // followTransport). Never stored: a stored 3 reads as free running.
    Transport = 3,
};

// "free", "local", "utc" (the command line's words); unknown values read as free.
std::string_view timeModeName(TimeMode mode);
std::optional<TimeMode> timeModeNamed(std::string_view name);
TimeMode timeModeForValue(std::int32_t stored);

// A signed offset added to every label that goes out: a sign and a label, so
// that it means the same HH:MM:SS:FF at every rate.
struct TimecodeOffset {
    bool negative = false;
    TimecodeFields fields;

    // Signed frames at a rate (a frames field beyond the rate counts as its last frame).
    std::int64_t frames(const FrameRate& rate) const;
    // "+HH:MM:SS:FF" / "-HH:MM:SS;FF" ("+00:00:00:00" for none).
    std::string text(const FrameRate& rate) const;
    std::uint64_t pack() const;
    static TimecodeOffset unpack(std::uint64_t word);
    // As kept in the preferences: the label read at 30 non-drop, where every
    // frames field a rate has exists; none for text that is not an offset.
    std::string storedText() const;
    static std::optional<TimecodeOffset> fromStoredText(std::string_view text);
    friend bool operator==(const TimecodeOffset&, const TimecodeOffset&) = default;
};

struct TypedOffset {
    std::optional<TimecodeOffset> offset;
    TypedTimeProblem problem = TypedTimeProblem::NotATime;
};

// Reads an offset as typed: an optional sign, then a time as readTypedTime
// takes it; empty text is no offset. Hours beyond a day are refused (a
// timecode word carries one day).
TypedOffset readTypedOffset(std::string_view text, const FrameRate& rate);

// The time source shared by the window and every output: the mode, the offset
// and the clock. Outputs read mode and offset on their own threads (atomics);
// the main thread sets them.
//
// Time of day: frame n of the day begins n / rate seconds after midnight on the
// wall clock (local or UTC), and its label is labelOfFrame(n) at the rate. At
// 24, 25 and 30 that is second s + n / rate; at the 1000/1001 rates the labels
// follow the running count (drop-frame keeps them within a frame of the wall
// clock, non-drop runs 0.1 % behind it through the day). Midnight starts the
// count again at 00:00:00:00; the frame before it is cut short.
class TimeSource {
  public:
    explicit TimeSource(std::shared_ptr<const WallClock> clock = systemWallClock());

    TimeMode mode() const { return mode_.load(); }
    void setMode(TimeMode mode);
    // Whether outputs place their frames on the wall clock: the time of day,
    // or a transport followed through it.
    bool followsWallClock() const { return mode() != TimeMode::FreeRunning; }
    // Whether the labels are the time of day (flags that say so may be set).
    bool isTimeOfDay() const { return mode() == TimeMode::LocalTime || mode() == TimeMode::Utc; }

    // In Transport mode: the transport stood at `positionNs` at the wall-clock
    // moment `realtimeNs` and runs on from there, or holds there (`held`: its
    // frames keep their instants and all carry the held label). Frame n of
    // the "day" then begins when the transport's position reaches n / rate,
    // so every output that follows it turns over with it, at any rate. Called
    // by one thread; read without waiting from any.
    void followTransport(std::int64_t positionNs, std::int64_t realtimeNs, bool held);
    // Where the followed transport stands at a wall-clock moment.
    std::int64_t transportPositionNs(std::int64_t realtimeNs) const;
    // Moves every frame this much earlier on the wall clock (an output's own
    // offset: positive sends each label sooner), in every wall-clock mode.
    void setShiftNs(std::int64_t shiftNs) { shiftNs_.store(shiftNs); }
    std::int64_t shiftNs() const { return shiftNs_.load(); }

    TimecodeOffset offset() const { return TimecodeOffset::unpack(offset_.load()); }
    void setOffset(const TimecodeOffset& offset) { offset_.store(offset.pack()); }
    std::int64_t offsetFrames(const FrameRate& rate) const { return offset().frames(rate); }

    const WallClock& clock() const { return *clock_; }
    const std::shared_ptr<const WallClock>& sharedClock() const { return clock_; }

    // Reads the local zone for the day ahead. Cheap when nothing is due; call it
    // now and then from a thread that may read files (the window's tick).
    void refreshZone();

    // A frame of the day on the wall clock: its count since midnight (before
    // the offset) and when it begins (realtime nanoseconds).
    struct DayFrame {
        std::int64_t frame = 0;
        std::int64_t beginNs = 0;
        std::int64_t midnightNs = 0;  // the midnight it counts from
    };
    // The frame in progress at `realtimeNs`. Real-time safe.
    DayFrame dayFrameAt(std::int64_t realtimeNs, const FrameRate& rate) const;
    // The frame after `frame` (the first of the next day after the last).
    DayFrame nextDayFrame(const DayFrame& frame, const FrameRate& rate) const;
    // The label of a day frame as it goes out: offset applied, within the day.
    TimecodeFields labelOf(std::int64_t dayFrame, const FrameRate& rate) const;
    // A frame count (free running) with the offset applied, within the day.
    std::int64_t offsetWithinDay(std::int64_t frame, const FrameRate& rate) const;

    // Labels a day holds at a rate (the count a label wraps at).
    static std::int64_t labelsPerDay(const FrameRate& rate);
    // Frames that begin within a day at a rate (the last one may be cut short).
    static std::int64_t framesPerDay(const FrameRate& rate);
    static constexpr std::int64_t kDayNs = 86'400'000'000'000;

    // The local zone's offset from UTC at a moment, from the cache refreshZone
    // fills (whatever the mode). Real-time safe.
    std::int64_t localZoneOffsetNs(std::int64_t realtimeNs) const;
    // How far the count of the day runs ahead of UTC: the local zone's offset,
    // 0 for UTC, the followed transport's position less the wall clock; plus
    // the shift.
    std::int64_t zoneOffsetNs(std::int64_t realtimeNs) const;

  private:
    std::shared_ptr<const WallClock> clock_;
    std::atomic<TimeMode> mode_{TimeMode::FreeRunning};
    std::atomic<std::uint64_t> offset_{0};

    // The zone's offset before and after its next change (a change of summer
    // time), written by refreshZone under a sequence count so that readers on
    // real-time threads neither wait nor see a torn set.
    std::atomic<std::uint32_t> zoneSequence_{0};
    std::atomic<std::int32_t> zoneBefore_{0};
    std::atomic<std::int32_t> zoneAfter_{0};
    std::atomic<std::int64_t> zoneChangeSeconds_{0};
    std::atomic<std::int64_t> zoneRefreshDueSeconds_{0};

    std::atomic<std::int64_t> shiftNs_{0};
    // The followed transport: position − wall clock while it runs, and where
    // it holds, under their own sequence count.
    struct Followed {
        std::int64_t aheadNs = 0;  // position − realtime
        std::int64_t heldNs = 0;   // the held position
        bool held = true;
    };
    Followed followed() const;
    std::atomic<std::uint32_t> followSequence_{0};
    std::atomic<std::int64_t> followAheadNs_{0};
    std::atomic<std::int64_t> followHeldNs_{0};
    std::atomic<bool> followHeld_{true};
};

}  // namespace vq
