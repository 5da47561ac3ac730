#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/ClockFollower.h"
#include "core/TimeSource.h"

namespace vq {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kMidnight = 20'436 * TimeSource::kDayNs;  // 2025-12-14 00:00 UTC

// A clock standing still at a set time, with a zone that moves an hour ahead
// at a set moment (summer time coming in).
class StillClock final : public WallClock {
  public:
    std::int64_t nowNs = kMidnight;
    std::int64_t zoneChangeSeconds = INT64_MAX;
    std::int64_t realtimeNs() const override { return nowNs; }
    std::int64_t steadyNs() const override { return 0; }
    std::int32_t utcOffsetSeconds(std::int64_t at) const override {
        return at < zoneChangeSeconds ? 3600 : 7200;
    }
};

const FrameRate& at(std::int32_t tag) {
    return frameRateForTag(tag);
}

TEST(TimeSource, DayFramesBeginAtTheirShareOfTheSecondAndMidnightStartsAgain) {
    auto clock = std::make_shared<StillClock>();
    TimeSource source(clock);
    source.setMode(TimeMode::Utc);
    struct Case {
        std::int32_t tag;
        std::int64_t atNs;  // after midnight
        std::int64_t frame;
        const char* label;
    };
    const Case cases[] = {
        {6, 59'999'900'000, 1799, "00 : 00 : 59 : 29"},
        {2, 3600 * kSecondNs + 40'000'000, 90001, "01 : 00 : 00 : 01"},
        // 29.97 DF: labels within a frame of the clock; frame 1800 is 00:01:00;02.
        {3, 60'060'000'000, 1800, "00 : 01 : 00 ; 02"},
        {3, 600'600'000'000, 18000, "00 : 10 : 00 ; 18"},
        // The last frame of a day at 29.97 begins 86399.98 s in and is cut short.
        {4, TimeSource::kDayNs - 1, 2589410, "23 : 58 : 33 : 20"},
        {0, TimeSource::kDayNs - 1, 2071528, "23 : 58 : 33 : 16"},
        {6, TimeSource::kDayNs - 1, 2591999, "23 : 59 : 59 : 29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(at(c.tag).title);
        const TimeSource::DayFrame f = source.dayFrameAt(kMidnight + c.atNs, at(c.tag));
        EXPECT_EQ(f.frame, c.frame);
        EXPECT_EQ(f.midnightNs, kMidnight);
        EXPECT_NEAR(static_cast<double>(f.beginNs - kMidnight),
                    static_cast<double>(c.frame) * 1e9 / at(c.tag).rate, 0.5);
        EXPECT_EQ(formatTimecode(source.labelOf(f.frame, at(c.tag)), at(c.tag)), c.label);
        const TimeSource::DayFrame next = source.nextDayFrame(f, at(c.tag));
        if (c.atNs == TimeSource::kDayNs - 1) {
            EXPECT_EQ(next.frame, 0);
            EXPECT_EQ(next.beginNs, kMidnight + TimeSource::kDayNs);
        } else {
            EXPECT_EQ(next.frame, c.frame + 1);
        }
    }
}

TEST(TimeSource, LocalTimeFollowsTheZoneAcrossItsChange) {
    auto clock = std::make_shared<StillClock>();
    // 00:59:59 UTC, 01:59:59 local; at 01:00 UTC the zone moves to +2 h.
    clock->nowNs = kMidnight + 3599 * kSecondNs;
    clock->zoneChangeSeconds = kMidnight / kSecondNs + 3600;
    TimeSource source(clock);
    source.setMode(TimeMode::LocalTime);
    const FrameRate& rate = at(2);  // 25
    const TimeSource::DayFrame before = source.dayFrameAt(clock->nowNs, rate);
    EXPECT_EQ(formatTimecode(source.labelOf(before.frame, rate), rate), "01 : 59 : 59 : 00");
    // The frame after the last one before the change begins at 03:00:00:00 local.
    TimeSource::DayFrame f = before;
    for (int i = 0; i < 25; ++i) {
        f = source.nextDayFrame(f, rate);
    }
    EXPECT_EQ(formatTimecode(source.labelOf(f.frame, rate), rate), "03 : 00 : 00 : 00");
    EXPECT_EQ(f.beginNs, kMidnight + 3600 * kSecondNs);
    source.setMode(TimeMode::Utc);
    EXPECT_EQ(
        formatTimecode(source.labelOf(source.dayFrameAt(clock->nowNs, rate).frame, rate), rate),
        "00 : 59 : 59 : 00");
}

// A followed transport placed again by a hair (a chased source's frames
// arriving a little early or late) moves the next frame's start; it never
// skips or repeats the frame, either way.
TEST(TimeSource, AFollowedTransportPlacedAgainMovesTheNextFrameWithoutSkippingIt) {
    for (std::int64_t moveNs : {-30'000, -1, 1, 30'000, 15'000'000}) {
        auto clock = std::make_shared<StillClock>();
        TimeSource source(clock);
        source.setMode(TimeMode::Transport);
        const std::int64_t ten = 36'000 * kSecondNs;  // 10:00:00:00 at 25
        source.followTransport(ten, kMidnight, false);
        const TimeSource::DayFrame now = source.dayFrameAt(kMidnight + 1000, at(2));
        source.followTransport(ten + moveNs, kMidnight, false);
        const TimeSource::DayFrame next = source.nextDayFrame(now, at(2));
        EXPECT_EQ(next.frame, now.frame + 1) << moveNs;
        EXPECT_EQ(next.beginNs, kMidnight + 40'000'000 - moveNs) << moveNs;
        EXPECT_EQ(source.labelOf(next.frame, at(2)), (TimecodeFields{10, 0, 0, 1})) << moveNs;
    }
}

TEST(TimeSource, OffsetsAreReadSignedAndWrapWithinTheDay) {
    TimeSource source(std::make_shared<StillClock>());
    struct Case {
        const char* text;
        std::int32_t tag;
        std::int64_t frames;  // signed; 0 also for refused text
        bool accepted;
    };
    const Case cases[] = {
        {"", 6, 0, true},
        {"+00:00:10:00", 6, 300, true},
        {" -01:00:00:00 ", 2, -90000, true},
        {"-00:01:00;02", 3, -1800, true},
        {"90", 6, 2700, true},
        {"00:00:00:30", 6, 0, false},  // no frame 30 at 30
        {"24:00:00:00", 6, 0, false},  // beyond a day
        {"+-1", 6, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TypedOffset typed = readTypedOffset(c.text, at(c.tag));
        ASSERT_EQ(typed.offset.has_value(), c.accepted);
        if (!c.accepted) {
            continue;
        }
        EXPECT_EQ(typed.offset->frames(at(c.tag)), c.frames);
        EXPECT_EQ(TimecodeOffset::unpack(typed.offset->pack()), *typed.offset);
        EXPECT_EQ(readTypedOffset(typed.offset->text(at(c.tag)), at(c.tag)).offset, typed.offset);
    }
    source.setOffset(*readTypedOffset("-00:00:00:02", at(6)).offset);
    EXPECT_EQ(formatTimecode(source.labelOf(1, at(6)), at(6)), "23 : 59 : 59 : 29");
    EXPECT_EQ(source.offsetWithinDay(2, at(6)), 0);
}

TEST(ClockFollower, TakesStepsAtOnceAndFollowsSlewsAtABoundedRate) {
    const std::int64_t frame = kSecondNs / 30;
    ClockFollower f;
    EXPECT_TRUE(f.update(1000, 0, frame));  // the first reading
    EXPECT_EQ(f.toWall(5), 1005);
    // 10 ms off after one second: followed by at most 1 ms.
    EXPECT_FALSE(f.update(1000 + 10'000'000, kSecondNs, frame));
    EXPECT_EQ(f.offsetNs(), 1000 + 1'000'000);
    // Back within reach: taken exactly.
    EXPECT_FALSE(f.update(1000 + 1'200'000, 2 * kSecondNs, frame));
    EXPECT_EQ(f.offsetNs(), 1000 + 1'200'000);
    // More than a frame: a step, taken at once either way.
    EXPECT_TRUE(f.update(-5 * kSecondNs, 2 * kSecondNs + 1, frame));
    EXPECT_EQ(f.toReference(0), 5 * kSecondNs);
}

TEST(ClockFollower, ReadsTheSystemClockPairClosely) {
    const WallClock& clock = *systemWallClock();
    const std::int64_t a = wallMinusSteadyNs(clock);
    const std::int64_t b = wallMinusSteadyNs(clock);
    EXPECT_LT(std::llabs(a - b), 1'000'000);  // unless the clock was stepped in between
    EXPECT_GT(a, 0);
}

}  // namespace
}  // namespace vq
