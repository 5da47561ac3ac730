/*
 * Works out which frame of the day is in progress at a wall-clock instant, when it begins and what
 * label it carries. The mode decides how far the day's count runs ahead of UTC, and dayFrameAt and
 * nextDayFrame count from the midnight that gives. labelOf adds the typed offset last, so that
 * offset changes labels but not instants. The zone and the followed transport are each published
 * under a sequence count, so readers retry instead of locking. refreshZone has to be called from
 * time to time to keep the zone cache current.
 */
#include "core/TimeSource.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vq {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kDaySeconds = 86'400;
// The zone is read for this far ahead; a second change of summer time within
// it does not happen anywhere.
constexpr std::int64_t kZoneHorizonSeconds = kDaySeconds + 3600;

constexpr std::array<std::pair<TimeMode, std::string_view>, 3> kModeNames = {{
    {TimeMode::FreeRunning, "free"},
    {TimeMode::LocalTime, "local"},
    {TimeMode::Utc, "utc"},
}};

// Plain division rounds towards zero, which would put an instant just before a boundary in the
// wrong second or day: -5 / 86'400 is 0, while this gives -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t positiveModulo(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Nanoseconds after midnight at which frame `frame` begins.
std::int64_t frameBeginNs(std::int64_t frame, const FrameRate& rate) {
    return std::llround(static_cast<double>(frame) * 1e9 / rate.rate);
}

// Frames labelled within a day: the label count wraps after 23:59:59 and its last frame.
std::int64_t labelsPerDay(const FrameRate& rate) {
    return frameOfLabel({24, 0, 0, 0}, rate);
}

}  // namespace

std::string_view timeModeName(TimeMode mode) {
    for (const auto& [m, name] : kModeNames) {
        if (m == mode) {
            return name;
        }
    }
    return kModeNames[0].second;
}

std::optional<TimeMode> timeModeNamed(std::string_view name) {
    for (const auto& [m, n] : kModeNames) {
        if (n == name) {
            return m;
        }
    }
    return std::nullopt;
}

TimeMode timeModeForValue(std::int32_t stored) {
    for (const auto& [m, name] : kModeNames) {
        if (static_cast<std::int32_t>(m) == stored) {
            return m;
        }
    }
    return TimeMode::FreeRunning;
}

std::int64_t TimecodeOffset::frames(const FrameRate& rate) const {
    TimecodeFields f = fields;
    if (f.frames >= rate.nominal) {
        f.frames = static_cast<std::uint8_t>(rate.nominal - 1);
    }
    const std::int64_t count = frameOfLabel(f, rate);
    return negative ? -count : count;
}

std::string TimecodeOffset::text(const FrameRate& rate) const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d:%02d%c%02d", negative ? '-' : '+',
                  fields.hours, fields.minutes, fields.seconds, rate.dropFrame ? ';' : ':',
                  fields.frames);
    return buffer;
}

// One byte each, from the frames at the bottom up to the hours, with the sign in bit 32, so that
// the whole offset fits one atomic word: +01:00:00:05 packs to 0x01000005.
std::uint64_t TimecodeOffset::pack() const {
    return std::uint64_t{fields.frames} | std::uint64_t{fields.seconds} << 8 |
           std::uint64_t{fields.minutes} << 16 | std::uint64_t{fields.hours} << 24 |
           std::uint64_t{negative} << 32;
}

TimecodeOffset TimecodeOffset::unpack(std::uint64_t w) {
    TimecodeOffset o;
    o.fields = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
    o.negative = ((w >> 32) & 1) != 0;
    return o;
}

std::string TimecodeOffset::storedText() const {
    return text(frameRateForTag(6));
}

std::optional<TimecodeOffset> TimecodeOffset::fromStoredText(std::string_view text) {
    return readTypedOffset(text, frameRateForTag(6)).offset;
}

TypedOffset readTypedOffset(std::string_view text, const FrameRate& rate) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return {TimecodeOffset{}, TypedTimeProblem::None};
    }
    TimecodeOffset offset;
    if (text.front() == '+' || text.front() == '-') {
        offset.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const TypedTime typed = readTypedTime(text, rate);
    if (typed.problem != TypedTimeProblem::None) {
        return {std::nullopt, typed.problem};
    }
    const std::int64_t frame = frameAt(typed.seconds, rate);
    if (frame >= labelsPerDay(rate)) {
        return {std::nullopt, TypedTimeProblem::NotATime};
    }
    offset.fields = labelOfFrame(frame, rate);
    // A typed "-00:00:00:00" loses its sign, so it compares equal to no offset.
    offset.negative = offset.negative && frame != 0;
    return {offset, TypedTimeProblem::None};
}

TimeSource::TimeSource(std::shared_ptr<const WallClock> clock) : clock_(std::move(clock)) {
    // Fills the cache before the first reader can ask for local time.
    refreshZone();
}

void TimeSource::setMode(TimeMode mode) {
    mode_.store(mode);
    // A due time of 0 lies in the past, so the refresh below reads the zone at once.
    zoneRefreshDueSeconds_.store(0);
    refreshZone();
}

void TimeSource::refreshZone() {
    const std::int64_t now = floorDiv(clock_->realtimeNs(), kSecondNs);
    const std::int64_t due = zoneRefreshDueSeconds_.load();
    // Also after the clock was set back past the time the cache was read at.
    if (now < due && now >= due - kDaySeconds) {
        return;
    }
    const std::int32_t before = clock_->utcOffsetSeconds(now);
    const std::int32_t after = clock_->utcOffsetSeconds(now + kZoneHorizonSeconds);
    std::int64_t change = now + kZoneHorizonSeconds;
    if (before != after) {
        // Changes fall on whole seconds: find the first second of the new offset.
        std::int64_t low = now;
        // Halves the range while `low` stays on the old offset and `change` on the new one; the
        // 90'000 seconds take about 17 steps.
        while (change - low > 1) {
            const std::int64_t middle = low + (change - low) / 2;
            (clock_->utcOffsetSeconds(middle) == before ? low : change) = middle;
        }
    }
    // The count is odd from here to the second increment, which tells readers that the set is
    // incomplete. This holds for one writer at a time: two at once could make it even in the
    // middle of a write.
    zoneSequence_.fetch_add(1);
    zoneBefore_.store(before);
    zoneAfter_.store(after);
    zoneChangeSeconds_.store(change);
    zoneSequence_.fetch_add(1);
    // With a change ahead, the next read falls just after it and starts from the new offset.
    // Otherwise it is due in a day, an hour short of the horizon, which leaves room for a late
    // call.
    zoneRefreshDueSeconds_.store(before != after ? change + 1 : now + kDaySeconds);
}

std::int64_t TimeSource::localZoneOffsetNs(std::int64_t realtimeNs) const {
    const std::int64_t seconds = floorDiv(realtimeNs, kSecondNs);
    for (;;) {
        const std::uint32_t sequence = zoneSequence_.load();
        const std::int32_t before = zoneBefore_.load();
        const std::int32_t after = zoneAfter_.load();
        const std::int64_t change = zoneChangeSeconds_.load();
        // An even count that is the same before and after the loads means no write overlapped
        // them, so the three values belong together.
        if (sequence % 2 == 0 && zoneSequence_.load() == sequence) {
            return std::int64_t{seconds < change ? before : after} * kSecondNs;
        }
    }
}

void TimeSource::followTransport(std::int64_t positionNs, std::int64_t realtimeNs, bool held) {
    followSequence_.fetch_add(1);
    // While the transport runs at clock speed this difference stays constant, so one store serves
    // until it moves: position 10 s at wall time 100 s gives -90 s, and at 103 s the position
    // reads 13 s.
    followAheadNs_.store(positionNs - realtimeNs);
    followHeldNs_.store(positionNs);
    followHeld_.store(held);
    followSequence_.fetch_add(1);
}

TimeSource::Followed TimeSource::followed() const {
    for (;;) {
        const std::uint32_t sequence = followSequence_.load();
        Followed f{followAheadNs_.load(), followHeldNs_.load(), followHeld_.load()};
        if (sequence % 2 == 0 && followSequence_.load() == sequence) {
            return f;
        }
    }
}

std::int64_t TimeSource::transportPositionNs(std::int64_t realtimeNs) const {
    const Followed f = followed();
    return f.held ? f.heldNs : realtimeNs + f.aheadNs;
}

std::int64_t TimeSource::zoneOffsetNs(std::int64_t realtimeNs) const {
    switch (mode()) {
        case TimeMode::LocalTime:
            return localZoneOffsetNs(realtimeNs) + shiftNs();
        case TimeMode::Transport:
            // While held the instants stay where the transport left them.
            return followed().aheadNs + shiftNs();
        case TimeMode::Utc:
        case TimeMode::FreeRunning:
            break;
    }
    return shiftNs();
}

TimeSource::DayFrame TimeSource::dayFrameAt(std::int64_t realtimeNs, const FrameRate& rate) const {
    const std::int64_t zone = zoneOffsetNs(realtimeNs);
    const std::int64_t local = realtimeNs + zone;
    // Finds the midnight in local time and moves it back to the wall clock: two hours ahead of
    // UTC, 23:00 UTC is 01:00 local, so the day began at 22:00 UTC.
    const std::int64_t midnight = floorDiv(local, kDayNs) * kDayNs - zone;
    const std::int64_t since = realtimeNs - midnight;
    // The cap keeps the frame within the day, whatever rounding gives just before midnight.
    const std::int64_t frame =
        std::min(frameAt(static_cast<double>(since) / 1e9, rate), framesPerDay(rate) - 1);
    return {frame, midnight + frameBeginNs(frame, rate), midnight};
}

TimeSource::DayFrame TimeSource::nextDayFrame(const DayFrame& current,
                                              const FrameRate& rate) const {
    DayFrame next{current.frame + 1, 0, current.midnightNs};
    if (next.frame >= framesPerDay(rate)) {
        next = {0, current.midnightNs + kDayNs, current.midnightNs + kDayNs};
    }
    // Worked out from midnight and not by adding a frame length, so rounding errors do not add up
    // over the day.
    next.beginNs = next.midnightNs + frameBeginNs(next.frame, rate);
    // The zone changed (summer time): the frame in progress then is counted
    // from the new midnight; go on from the first frame that begins after it.
    const DayFrame there = dayFrameAt(next.beginNs, rate);
    if (there.frame == next.frame) {
        // The same frame, moved by less than a frame: a followed transport
        // placed again (a chased source's next frame), not a new day.
        return there;
    }
    // A frame that begins exactly here can follow directly; one that began earlier is already
    // under way, so the search moves on to its successor. At 25 a one-hour change is a whole
    // number of frames and takes the first case; at 29.97 it is about 107'892.1 frames and takes
    // the second.
    return there.beginNs == next.beginNs ? there : nextDayFrame(there, rate);
}

std::int64_t TimeSource::offsetWithinDay(std::int64_t frame, const FrameRate& rate) const {
    // A negative offset wraps back into the day before: frame 0 with an offset of -1 at 25 gives
    // 2'159'999, which is 23:59:59:24.
    return positiveModulo(frame + offsetFrames(rate), labelsPerDay(rate));
}

TimecodeFields TimeSource::labelOf(std::int64_t dayFrame, const FrameRate& rate) const {
    if (mode() == TimeMode::Transport) {
        // One snapshot supplies both the flag and the position, so a transport placed again
        // meanwhile cannot mix the two.
        const Followed f = followed();
        if (f.held) {
            // Every frame carries the held one, shifted as the running ones are.
            const std::int64_t heldNs = positiveModulo(f.heldNs + shiftNs(), kDayNs);
            dayFrame =
                std::min(frameAt(static_cast<double>(heldNs) / 1e9, rate), framesPerDay(rate) - 1);
        }
    }
    return labelOfFrame(offsetWithinDay(dayFrame, rate), rate);
}

std::int64_t TimeSource::labelsPerDay(const FrameRate& rate) {
    // The qualifier picks the function at the top; without it this member would call itself.
    return vq::labelsPerDay(rate);
}

std::int64_t TimeSource::framesPerDay(const FrameRate& rate) {
    // Rounding up counts the last frame that midnight cuts short: 29.97 gives 2'589'410.59, so
    // 2'589'411 frames. The small subtraction stops floating-point noise from adding a frame to a
    // whole product such as 2'592'000 at 30.
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(kDaySeconds) * rate.rate - 1e-6));
}

}  // namespace vq
