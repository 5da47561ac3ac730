#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "VirtualWallClock.h"
#include "core/TimecodeText.h"
#include "engine/Engine.h"

namespace vq::engine {
namespace {

const FrameRate& rate25() {
    return frameRateForTag(2);
}

ChaseSettings settings(int lock = 3, double freewheel = 1.0, ChaseAfter after = ChaseAfter::Stop,
                       TimecodeOffset offset = {}) {
    return {lock, freewheel, after, offset};
}

// Frames as a tape machine plays them: a label a frame, each beginning one
// frame period (at the tape's speed) after the last. Counts on its own, with
// nothing of the engine's.
class Tape {
  public:
    Tape(TimecodeFields start, std::int64_t beginNs, double speed = 1.0,
         const FrameRate& rate = rate25())
        : label_(start), beginNs_(static_cast<double>(beginNs)), speed_(speed), rate_(rate) {}

    SourceFrame next() {
        SourceFrame frame;
        frame.label = label_;
        frame.beginNs = std::llround(beginNs_);
        if (speed_ > 0) {
            label_ = nextLabel(label_, rate_);
        } else {
            label_ = labelOfFrame(frameOfLabel(label_, rate_) - 1, rate_);
        }
        beginNs_ += 1e9 / rate_.rate / std::fabs(speed_);
        return frame;
    }
    std::int64_t nextBeginNs() const { return std::llround(beginNs_); }
    // Runs on without sounding (a cable pulled) for `frames` frames.
    void skip(int frames) {
        for (int i = 0; i < frames; ++i) {
            next();
        }
    }
    void jumpTo(TimecodeFields label) { label_ = label; }

  private:
    TimecodeFields label_;
    double beginNs_;
    double speed_;
    const FrameRate& rate_;
};

class QueuedSource final : public ChaseSource {
  public:
    std::string label() const override { return "LTC in"; }
    void takeFrames(std::vector<SourceFrame>& into) override {
        into.insert(into.end(), queued.begin(), queued.end());
        queued.clear();
    }
    std::deque<SourceFrame> queued;
};

// One output of a kind that follows the transport on the wall clock, as the
// LTC, MTC and Art-Net outputs do, and what it has sent so far, sampled as
// the clock moves: each label once, with the steady instant it was first seen.
class ChaseTest : public ::testing::Test {
  protected:
    ChaseTest() : engine_(table(), std::make_shared<TimeSource>(clock_)) {
        engine_.setRate(rate25());
        OutputConfig config;
        config.kind = "follow";
        engine_.addOutput(config);
    }

    static OutputKindTable table() {
        auto make = [](const OutputConfig&) { return std::make_shared<TimecodeEncoder>(); };
        return OutputKindTable({{9, "follow", "Follow", "Follow", {}, false, make, nullptr, true}});
    }

    void chase(ChaseSettings settings) {
        auto source = std::make_unique<QueuedSource>();
        source_ = source.get();
        engine_.setSource(std::move(source), settings);
    }

    const TimeSource& output() const { return engine_.outputs().front().encoder->timeSource(); }

    // What the output sends at a steady instant (as its line stands now).
    TimecodeFields sentAt(std::int64_t steadyNs) const {
        const std::int64_t realtimeNs = steadyNs - clock_->steadyNs() + clock_->realtimeNs();
        const TimeSource& source = output();
        return source.labelOf(source.dayFrameAt(realtimeNs, rate25()).frame, rate25());
    }

    // Plays the tape until `untilNs` in 10 ms steps, as the window's tick
    // would drive the engine (frames arrive whenever they began), sampling
    // what the output sends at each step.
    void play(Tape& tape, std::int64_t untilNs, bool sounding = true) {
        while (clock_->steadyNs() < untilNs) {
            clock_->advance(10'000'000);
            while (tape.nextBeginNs() <= clock_->steadyNs()) {
                if (sounding) {
                    source_->queued.push_back(tape.next());
                } else {
                    tape.next();
                }
            }
            engine_.tick();
            sample();
        }
    }
    void sample() {
        if (engine_.transport().state() != PlaybackState::Playing) {
            return;
        }
        const TimecodeFields now = sentAt(clock_->steadyNs());
        if (sent_.empty() || sent_.back().label != now) {
            sent_.push_back({now, clock_->steadyNs()});
        }
    }
    // Labels sent that are not the one after the label before them, or that
    // went out for far more or less than a frame: slipped, repeated or jumped.
    std::vector<std::string> breaks(std::size_t from = 0) const {
        std::vector<std::string> found;
        for (std::size_t i = from + 1; i + 1 < sent_.size(); ++i) {
            const double lasted =
                static_cast<double>(sent_[i + 1].firstSeenNs - sent_[i].firstSeenNs) / 1e6;
            if (sent_[i].label != nextLabel(sent_[i - 1].label, rate25()) || lasted < 25.0 ||
                lasted > 55.0) {
                found.push_back(formatTimecode(sent_[i].label, rate25()) + " after " +
                                formatTimecode(sent_[i - 1].label, rate25()) + " for " +
                                std::to_string(lasted) + " ms");
            }
        }
        return found;
    }

    struct Sent {
        TimecodeFields label;
        std::int64_t firstSeenNs;
    };
    std::shared_ptr<test::VirtualWallClock> clock_ = std::make_shared<test::VirtualWallClock>();
    Engine engine_;
    QueuedSource* source_ = nullptr;
    std::vector<Sent> sent_;
};

constexpr TimecodeFields kTenOClock{10, 0, 0, 0};

TEST_F(ChaseTest, LocksAfterTheSetCountOfConsecutiveFrames) {
    for (int lock : {1, 3, 8}) {
        SCOPED_TRACE(lock);
        engine_.stop();
        chase(settings(lock));
        Tape tape(kTenOClock, clock_->steadyNs() + 5'000'000);
        for (int heard = 1; heard <= lock; ++heard) {
            source_->queued.push_back(tape.next());
            clock_->advance(source_->queued.back().beginNs - clock_->steadyNs() + 1'000'000);
            engine_.tick();
            const bool locked = heard == lock;
            EXPECT_EQ(engine_.chase()->state() == ChaseState::Locked, locked) << heard;
            EXPECT_EQ(engine_.transport().state() == PlaybackState::Playing, locked) << heard;
        }
        // The transport stands where the last frame heard began.
        EXPECT_EQ(engine_.transport().labelNow(),
                  labelOfFrame(frameOfLabel(kTenOClock, rate25()) + lock - 1, rate25()));
    }
}

TEST_F(ChaseTest, FramesThatDoNotFollowOneAnotherNeverLock) {
    chase({});
    Tape tape(kTenOClock, clock_->steadyNs());
    const TimecodeFields scattered[] = {{10, 0, 0, 0}, {10, 0, 0, 2}, {10, 0, 0, 1},
                                        {10, 0, 0, 3}, {11, 0, 0, 0}, {10, 0, 0, 5}};
    for (const TimecodeFields& label : scattered) {
        tape.jumpTo(label);
        play(tape, tape.nextBeginNs() + 1);
    }
    EXPECT_NE(engine_.chase()->state(), ChaseState::Locked);
    EXPECT_EQ(engine_.transport().state(), PlaybackState::Stopped);
}

TEST_F(ChaseTest, TheOutputsFramesTurnOverWithTheIncomingOnes) {
    // A source offset of an hour; the tape runs 0.1 % fast.
    chase(settings(3, 1.0, ChaseAfter::Stop, {false, {1, 0, 0, 0}}));
    Tape tape(kTenOClock, clock_->steadyNs() + 3'000'000, 1.001);
    for (int i = 0; i < 200; ++i) {
        const SourceFrame heard = tape.next();
        source_->queued.push_back(heard);
        clock_->advance(heard.beginNs - clock_->steadyNs() + 2'000'000);
        engine_.tick();
        if (i < 2) {
            continue;  // not locked yet
        }
        const TimecodeFields shifted =
            labelOfFrame(frameOfLabel(heard.label, rate25()) + 25 * 3600, rate25());
        // Half a millisecond either side of the incoming frame's start.
        ASSERT_EQ(sentAt(heard.beginNs + 500'000), shifted) << i;
        ASSERT_NE(sentAt(heard.beginNs - 500'000), shifted) << i;
    }
    EXPECT_NEAR(engine_.transport().speed(), 1.001, 1e-6);
}

TEST_F(ChaseTest, AFastSourceIsFollowedForAMinuteWithoutASlippedOrRepeatedFrame) {
    for (double speed : {1.001, 0.999, 1.03}) {
        SCOPED_TRACE(speed);
        engine_.stop();
        sent_.clear();
        chase({});
        Tape tape(kTenOClock, clock_->steadyNs() + 7'000'000, speed);
        play(tape, clock_->steadyNs() + 60'000'000'000);
        EXPECT_EQ(engine_.chase()->state(), ChaseState::Locked);
        EXPECT_GT(sent_.size(), 1450u);
        EXPECT_EQ(breaks(), std::vector<std::string>{});
    }
}

TEST_F(ChaseTest, DropoutsFreewheelThenStopOrRunFree) {
    struct Case {
        double dropoutSeconds;
        ChaseAfter after;
        bool outputsBreak;  // a gap or a jump in what was sent
        PlaybackState during;
        ChaseState afterDropout;  // just before the source returns
    };
    const Case cases[] = {
        {0.5, ChaseAfter::Stop, false, PlaybackState::Playing, ChaseState::Freewheel},
        {0.96, ChaseAfter::Stop, false, PlaybackState::Playing, ChaseState::Freewheel},
        {2.0, ChaseAfter::Stop, true, PlaybackState::Stopped, ChaseState::NoSignal},
        {2.0, ChaseAfter::Run, false, PlaybackState::Playing, ChaseState::NoSignal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropoutSeconds);
        SCOPED_TRACE(chaseAfterName(c.after));
        engine_.stop();
        sent_.clear();
        chase(settings(3, 1.0, c.after));
        Tape tape(kTenOClock, clock_->steadyNs() + 1'000'000, 1.001);
        play(tape, clock_->steadyNs() + 2'000'000'000);
        ASSERT_EQ(engine_.chase()->state(), ChaseState::Locked);
        play(tape, clock_->steadyNs() + std::llround(c.dropoutSeconds * 1e9), false);
        EXPECT_EQ(engine_.chase()->state(), c.afterDropout);
        EXPECT_EQ(engine_.transport().state(), c.during);
        play(tape, clock_->steadyNs() + 2'000'000'000);
        EXPECT_EQ(engine_.chase()->state(), ChaseState::Locked);
        EXPECT_EQ(breaks().empty(), !c.outputsBreak) << ::testing::PrintToString(breaks());
        if (c.after == ChaseAfter::Run) {
            // Run free at speed 1 for a second, it came back about a
            // millisecond behind the tape: no gap, but a frame's worth of
            // correction at most, never a jump.
            EXPECT_LE(breaks().size(), 1u);
        }
    }
}

TEST_F(ChaseTest, AJumpIsFollowedOnceTheNewPlaceIsCountedIn) {
    for (int lock : {3, 6}) {
        SCOPED_TRACE(lock);
        engine_.stop();
        chase(settings(lock));
        Tape tape(kTenOClock, clock_->steadyNs() + 1'000'000);
        play(tape, clock_->steadyNs() + 1'000'000'000);
        const TimecodeFields elsewhere{1, 2, 3, 4};
        tape.jumpTo(elsewhere);
        for (int heard = 1; heard <= lock; ++heard) {
            const TimecodeFields before = engine_.transport().labelNow();
            play(tape, tape.nextBeginNs() + 1);
            if (heard < lock) {
                EXPECT_EQ(engine_.chase()->state(), ChaseState::Locking);
                EXPECT_EQ(engine_.transport().labelNow(), nextLabel(before, rate25()))
                    << "runs on where it was";
            }
        }
        EXPECT_EQ(engine_.chase()->state(), ChaseState::Locked);
        EXPECT_EQ(engine_.transport().labelNow(),
                  labelOfFrame(frameOfLabel(elsewhere, rate25()) + lock - 1, rate25()));
    }
}

TEST_F(ChaseTest, TheTimelinesEndNeitherStopsNorLoopsAFollowedSource) {
    for (TimelineEnd atEnd : {TimelineEnd::Stop, TimelineEnd::Loop}) {
        engine_.stop();
        sent_.clear();
        ASSERT_TRUE(engine_.setTimeline({0.0, 60.0, atEnd}));
        chase(settings());
        Tape tape(kTenOClock, clock_->steadyNs() + 1'000'000);
        play(tape, clock_->steadyNs() + 2'000'000'000);
        EXPECT_EQ(engine_.transport().state(), PlaybackState::Playing);
        EXPECT_EQ(breaks(), std::vector<std::string>{});
        EXPECT_GT(sent_.size(), 40u);
    }
}

TEST_F(ChaseTest, ReversePlayRunsTheTransportBackwards) {
    chase({});
    Tape tape(kTenOClock, clock_->steadyNs() + 1'000'000, -1.0);
    play(tape, clock_->steadyNs() + 1'000'000'000);
    EXPECT_EQ(engine_.chase()->state(), ChaseState::Locked);
    EXPECT_NEAR(engine_.transport().speed(), -1.0, 1e-6);
    // 25 frames back from ten o'clock, less the one still coming.
    const double position = engine_.transport().position();
    EXPECT_NEAR(position, 10 * 3600 - 24.0 / 25.0, 0.045);
    clock_->advanceSeconds(0.1);
    EXPECT_NEAR(engine_.transport().position(), position - 0.1, 1e-6);
    // The output holds the label the transport stands at, tick by tick.
    EXPECT_EQ(sentAt(clock_->steadyNs()), splitSeconds(position, rate25()));
}

TEST_F(ChaseTest, TheStatusSaysLockedFreewheelOrNoSignal) {
    chase(settings(3, 2.0));
    EXPECT_EQ(engine_.sourceStatus(), "LTC in: no signal");
    Tape tape(kTenOClock, clock_->steadyNs() + 1'000'000);
    play(tape, clock_->steadyNs() + 1'000'000'000);
    EXPECT_EQ(engine_.sourceStatus(), "LTC in: locked 25");
    const std::int64_t lastEnds = tape.nextBeginNs();
    play(tape, lastEnds + 600'000'000, false);
    EXPECT_EQ(engine_.sourceStatus(), "LTC in: freewheel 0.6 s");
    play(tape, lastEnds + 2'050'000'000, false);
    EXPECT_EQ(engine_.sourceStatus(), "LTC in: no signal");
    EXPECT_EQ(engine_.transport().state(), PlaybackState::Stopped);
}

TEST_F(ChaseTest, TheRateIsReadFromTheFramesOwnLengthOverInstantsALateCycleMoved) {
    struct Case {
        double lengthSeconds;  // as the source measured each frame; 0: unknown
        const char* status;
    };
    // Frames 44 ms apart (a late audio cycle) that each lasted 40 ms.
    const Case cases[] = {{0.04, "LTC in: locked 25"},
                          {1.0 / 24, "LTC in: locked 24"},
                          {0.0, "LTC in: locked 23.976"}};
    for (const Case& c : cases) {
        engine_.stop();
        engine_.setRate(frameRateForTag(6));  // 30: no help from the transport's rate
        chase(settings());
        TimecodeFields label = kTenOClock;
        for (int i = 0; i < 3; ++i) {
            SourceFrame frame;
            frame.label = label;
            frame.beginNs = clock_->steadyNs();
            frame.lengthSeconds = c.lengthSeconds;
            source_->queued.push_back(frame);
            clock_->advance(44'000'000);
            engine_.tick();
            label = nextLabel(label, rate25());
        }
        EXPECT_EQ(engine_.sourceStatus(), c.status) << c.lengthSeconds;
    }
}

TEST(DetectFrameRate, ByThePeriodTheDropFlagAndTheLabels) {
    struct Case {
        double period;
        bool drop;
        int highest;
        const char* named;
        const char* expected;
    };
    const Case cases[] = {
        {1.0 / 25, false, 0, nullptr, "25"},
        {1.0 / 25 / 1.03, false, 0, nullptr, "25"},  // 3 % fast
        {1.0 / 24, false, 0, nullptr, "24"},
        {1001.0 / 24000, false, 0, nullptr, "23.976"},
        {1.0 / 30, false, 0, nullptr, "30"},
        {1001.0 / 30000, false, 0, nullptr, "29.97"},
        {1001.0 / 30000, true, 0, nullptr, "29.97df"},
        {1.0 / 24, false, 24, nullptr, "25"},     // a frame 24 is not 24's
        {1.0 / 25, false, 27, nullptr, "29.97"},  // nor 27 25's: the nearest that counts it
        {1.0 / 25, false, 0, "30df", "30df"},     // the source's word wins
    };
    for (const Case& c : cases) {
        const FrameRate* named = c.named ? frameRateNamed(c.named) : nullptr;
        EXPECT_EQ(detectFrameRate(c.period, c.drop, c.highest, named).name, c.expected)
            << c.period << " " << c.drop << " " << c.highest;
    }
}

TEST(ChaseSettings, RefusesCountsAndTimesOutOfRange) {
    EXPECT_EQ(chaseSettingsProblem({}), "");
    EXPECT_NE(chaseSettingsProblem(settings(0)), "");
    EXPECT_NE(chaseSettingsProblem(settings(kMaxLockFrames + 1)), "");
    EXPECT_NE(chaseSettingsProblem(settings(3, -0.1)), "");
    EXPECT_NE(chaseSettingsProblem(settings(3, 30.5)), "");
    EXPECT_NE(chaseSettingsProblem(settings(3, std::nan(""))), "");
    EXPECT_EQ(chaseSettingsProblem(settings(3, 30.0)), "");
}

}  // namespace
}  // namespace vq::engine
