/*
 * Drives a Transport through a TimeSource built on a virtual clock, so elapsed time is what a test
 * adds with advanceSeconds and positions can be compared with worked values. The fixture's
 * transport starts out stopped. Several tests then check that a refused call returns false and
 * leaves what was there before. The timeline test builds transports of its own on the shared
 * source and clock, which keep running on from case to case.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "VirtualWallClock.h"
#include "engine/Transport.h"

namespace vq::engine {
namespace {

class TransportTest : public ::testing::Test {
  protected:
    // Members are initialised in the order declared: source_ takes clock_ and transport_ takes
    // source_, so this order must stay.
    std::shared_ptr<test::VirtualWallClock> clock_ = std::make_shared<test::VirtualWallClock>();
    std::shared_ptr<TimeSource> source_ = std::make_shared<TimeSource>(clock_);
    Transport transport_{source_};
};

TEST_F(TransportTest, RunsOnlyWhilePlayingAndKeepsThePositionThroughStop) {
    EXPECT_EQ(transport_.state(), PlaybackState::Stopped);
    EXPECT_FALSE(transport_.pause());
    EXPECT_FALSE(transport_.resume());
    EXPECT_TRUE(transport_.start());
    EXPECT_FALSE(transport_.start());
    clock_->advanceSeconds(1.5);
    EXPECT_DOUBLE_EQ(transport_.position(), 1.5);
    EXPECT_TRUE(transport_.pause());
    // These ten seconds fall in the pause and must not count, so resuming runs on from 1.5.
    clock_->advanceSeconds(10);
    EXPECT_DOUBLE_EQ(transport_.position(), 1.5);
    EXPECT_TRUE(transport_.resume());
    clock_->advanceSeconds(0.5);
    EXPECT_DOUBLE_EQ(transport_.position(), 2.0);
    EXPECT_TRUE(transport_.stop());
    clock_->advanceSeconds(3);
    EXPECT_DOUBLE_EQ(transport_.position(), 2.0);
    // A start after a stop goes on from the kept 2.0 instead of rewinding, hence 3.0 one second
    // later.
    EXPECT_TRUE(transport_.start());
    clock_->advanceSeconds(1);
    EXPECT_DOUBLE_EQ(transport_.position(), 3.0);
}

TEST_F(TransportTest, LocateRunsOnFromThePlaceAndRefusesTimesNoOutputCanSend) {
    transport_.start();
    clock_->advanceSeconds(4);
    EXPECT_TRUE(transport_.locate(3600.0));
    clock_->advanceSeconds(0.25);
    EXPECT_DOUBLE_EQ(transport_.position(), 3600.25);
    // One value for each way to be out of range: negative, not a number, far too large, too large
    // for a 64-bit integer (about 9.2e18), and just past the limit.
    for (double bad :
         {-1.0, std::nan(""), 1e300, 99999999999999999999.0, kMaxPositionSeconds + 1.0}) {
        EXPECT_FALSE(transport_.locate(bad)) << bad;
    }
    EXPECT_DOUBLE_EQ(transport_.position(), 3600.25);
}

TEST_F(TransportTest, TimeOfDayCannotBePausedOrPlaced) {
    source_->setMode(TimeMode::Utc);
    transport_.start();
    EXPECT_FALSE(transport_.pause());
    EXPECT_FALSE(transport_.locate(10.0));
    EXPECT_EQ(transport_.state(), PlaybackState::Playing);
}

TEST_F(TransportTest, FollowsAPlaceTakenEarlierAtAGivenSpeedUntilAPersonStartsIt) {
    const std::int64_t heardNs = clock_->steadyNs() - 20'000'000;  // 20 ms ago
    // The place was true 20 ms ago, so at speed 1.5 it has moved on by 0.02 * 1.5 = 0.03 s by now.
    ASSERT_TRUE(transport_.follow(100.0, heardNs, 1.5));
    EXPECT_EQ(transport_.state(), PlaybackState::Playing);
    EXPECT_NEAR(transport_.position(), 100.03, 1e-9);
    // A negative speed runs backwards: 0.5 s at -2.0 takes 100.0 down to 99.0.
    ASSERT_TRUE(transport_.follow(100.0, clock_->steadyNs(), -2.0));
    clock_->advanceSeconds(0.5);
    EXPECT_NEAR(transport_.position(), 99.0, 1e-9);
    transport_.stop();
    // An ordinary start drops the followed speed but keeps the place, so one second at normal
    // speed leads from 99.0 to 100.0.
    transport_.start();
    clock_->advanceSeconds(1);
    EXPECT_DOUBLE_EQ(transport_.speed(), 1.0);
    EXPECT_NEAR(transport_.position(), 100.0, 1e-9);
    EXPECT_FALSE(transport_.follow(-1.0, clock_->steadyNs(), 1.0));
    EXPECT_FALSE(transport_.follow(1.0, clock_->steadyNs(), std::nan("")));
    source_->setMode(TimeMode::Utc);
    EXPECT_FALSE(transport_.follow(1.0, clock_->steadyNs(), 1.0));
}

TEST_F(TransportTest, TheTimelinesEndStopsLoopsOrRunsOn) {
    struct Case {
        TimelineEnd atEnd;
        Transport::EndStep step;
        PlaybackState state;
        double position;  // after the tick that found the end 0.02 s late
    };
    const Case cases[] = {
        {TimelineEnd::KeepRunning, Transport::EndStep::None, PlaybackState::Playing, 20.02},
        {TimelineEnd::Stop, Transport::EndStep::Stopped, PlaybackState::Stopped, 20.0},
        {TimelineEnd::Loop, Transport::EndStep::Looped, PlaybackState::Playing, 10.0},
    };
    for (const Case& c : cases) {
        Transport transport(source_);
        ASSERT_TRUE(transport.setTimeline({10.0, 20.0, c.atEnd}));
        transport.locate(19.0);
        transport.start();
        // 19.0 + 0.99 is 19.99, still short of the end at 20.0; the next step of 0.03 passes it by
        // 0.02. Stop then goes back to the end itself and Loop to the start itself, without
        // carrying the 0.02 over.
        clock_->advanceSeconds(0.99);
        EXPECT_EQ(transport.applyTimelineEnd(), Transport::EndStep::None);
        clock_->advanceSeconds(0.03);
        EXPECT_EQ(transport.applyTimelineEnd(), c.step);
        EXPECT_EQ(transport.state(), c.state);
        EXPECT_NEAR(transport.position(), c.position, 1e-9);
    }
}

TEST_F(TransportTest, RefusesATimelineThatEndsBeforeItStarts) {
    EXPECT_FALSE(transport_.setTimeline({20.0, 10.0, TimelineEnd::Stop}));
    EXPECT_FALSE(transport_.setTimeline({0.0, 1e300, TimelineEnd::Stop}));
    EXPECT_EQ(transport_.timeline(), Timeline{});
}

TEST_F(TransportTest, LabelsCarryTheOffsetAndWrapAtTheDay) {
    transport_.setRate(frameRateForTag(2));
    transport_.locate(25.0 * 3600.0 + 1.0);  // a day and an hour on
    // One frame back from 25:00:01:00 at 25 frames is 25:00:00:24, and the label wraps that to
    // 01:00:00:24.
    source_->setOffset(*readTypedOffset("-00:00:00:01", frameRateForTag(2)).offset);
    EXPECT_EQ(transport_.labelNow(), (TimecodeFields{1, 0, 0, 24}));
}

}  // namespace
}  // namespace vq::engine
