/*
 * Runs the engine on a virtual clock and checks the labels and states of its outputs. The
 * fixture's kind table hands the engine encoders and keeps weak references to them by name, so a
 * test can look behind an output. A test adds outputs, drives the transport through the engine,
 * advances the clock and compares labels with ones worked out from the transport's position.
 * Outputs with a running time of their own are asked through label(); those that take their time
 * from the transport or the time of day are read from their TimeSource with readAt(). Where the
 * engine has to notice something, such as the timeline's end or a cleared status text, the test
 * calls tick() first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "VirtualWallClock.h"
#include "core/TimecodeText.h"
#include "engine/Engine.h"

namespace vq::engine {
namespace {

// An output that keeps its own running time on the virtual clock, as the real
// encoders keep theirs on the audio clock or a paced loop, and that can be
// told it has nowhere to send yet.
class ClockedEncoder final : public TimecodeEncoder {
  public:
    explicit ClockedEncoder(const test::VirtualWallClock& clock) : clock_(clock) {}

    // The time is read before the base class call, because currentTimeSeconds() counts differently
    // once the state is Playing: it would add the time since an old anchor. Started while already
    // playing, it folds the elapsed time into held_ and runs on without a jump.
    void start() override {
        held_ = currentTimeSeconds();
        TimecodeEncoder::start();
        anchorNs_ = clock_.steadyNs();
        ++starts;
    }
    // Reads the time while the state may still be Playing; after the base call only held_ would be
    // returned and the time run since the anchor would be lost. pause() keeps the same order for
    // the same reason.
    void stop() override {
        held_ = currentTimeSeconds();
        TimecodeEncoder::stop();
    }
    void pause() override {
        held_ = currentTimeSeconds();
        TimecodeEncoder::pause();
    }
    void unpause() override {
        held_ = currentTimeSeconds();
        TimecodeEncoder::unpause();
        // The anchor moves to now, so the time spent paused is not counted.
        anchorNs_ = clock_.steadyNs();
    }
    // While playing, the time is held_ plus what the steady clock has run since the anchor: held
    // at 100 s and anchored at 5 s, a clock at 8 s gives 103 s. In the other states it stands
    // still at held_.
    double currentTimeSeconds() const override {
        if (playbackState() != PlaybackState::Playing) {
            return held_;
        }
        return held_ + static_cast<double>(clock_.steadyNs() - anchorNs_) / 1e9;
    }
    // Both values change together, so the new time is right whether the output is playing or not;
    // moving held_ alone would add the time since the old anchor on top.
    void setCurrentTimeSeconds(double seconds) override {
        held_ = seconds;
        anchorNs_ = clock_.steadyNs();
    }
    std::string statusText() const override { return waitingFor; }

    // The label this output sends now.
    TimecodeFields label() const {
        // The frame comes from this output's own time and rate, but its source turns it into a
        // label, so what the engine sets on either shows here.
        return timeSource().labelOf(frameAt(currentTimeSeconds(), frameRate()), frameRate());
    }

    // Returned as the status text. While the transport runs, the engine reports a non-empty text
    // as the reason for Waiting; empty, the output counts as sending.
    std::string waitingFor;
    int starts = 0;

  private:
    // Held by reference, so the clock must outlive the encoder.
    const test::VirtualWallClock& clock_;
    double held_ = 0.0;
    // Steady time from which the running time is counted; it only matters while playing.
    std::int64_t anchorNs_ = 0;
};

// What an output that follows the transport reads from its source at a
// wall-clock moment: the label going out, and when the next frame begins.
struct Reading {
    TimecodeFields label;
    std::int64_t nextBeginNs;
};
// Label and turnover are taken from the same frame, so they cannot disagree. The turnover is a
// moment on the wall clock, on the same scale as realtimeNs.
Reading readAt(const TimeSource& source, std::int64_t realtimeNs, const FrameRate& rate) {
    const TimeSource::DayFrame frame = source.dayFrameAt(realtimeNs, rate);
    return {source.labelOf(frame.frame, rate), source.nextDayFrame(frame, rate).beginNs};
}

// The label the transport's position gives at a rate, within the day.
TimecodeFields labelAt(double seconds, const FrameRate& rate) {
    // The remainder wraps a position past midnight into the day: at 25 there are 2160000 labels,
    // so frame 2160000 is 00:00:00:00 again. The remainder of a negative frame would be negative,
    // so positions must not lie before zero.
    return labelOfFrame(frameAt(seconds, rate) % TimeSource::labelsPerDay(rate), rate);
}

class EngineTest : public ::testing::Test {
  protected:
    // table() and clock_ are used while engine_ is being built, which works because clock_ and
    // made_ are declared, and so constructed, before it.
    EngineTest() : engine_(table(), std::make_shared<TimeSource>(clock_)) {
        engine_.setRate(frameRateForTag(2));  // 25
    }

    OutputKindTable table() {
        auto make = [this](const OutputConfig& config) {
            auto encoder = std::make_shared<ClockedEncoder>(*clock_);
            // Without a name the kind is the key. A second output with the same key replaces the
            // entry, so tests give each output its own name.
            made_[config.setting("name").value_or(config.kind)] = encoder;
            return encoder;
        };
        // The flag after the setting names marks a kind of which one output runs per host, here
        // ntc. The trailing true on follow marks outputs that read the transport through their
        // time source.
        return OutputKindTable(
            {{0, "ltc", "LTC", "LTC", {"name"}, false, make, nullptr},
             {2, "ntc", "NTC", "NTC", {"name"}, true, make, nullptr},
             {9, "follow", "Follow", "Follow", {"name"}, false, make, nullptr, true}});
    }

    // Returns the engine's id for the output; in a fresh engine the ids run 1, 2, 3 in the order
    // of adding, which tests rely on when they ask for output(2). With no rate given the output
    // takes the engine's.
    int add(const std::string& name, OutputOffset offset = {},
            std::optional<std::int32_t> rate = {}, const std::string& kind = "ltc") {
        OutputConfig config;
        config.kind = kind;
        config.offset = offset;
        config.rateTag = rate;
        config.settings = {{"name", name}};
        return engine_.addOutput(config);
    }

    // The lock lasts only for this expression, so the reference is good only as long as the engine
    // keeps the encoder. A name that was never made throws from at().
    ClockedEncoder& made(const std::string& name) { return *made_.at(name).lock(); }

    // Declared ahead of engine_ so that it is destroyed after it: the encoders refer to this
    // clock.
    std::shared_ptr<test::VirtualWallClock> clock_ = std::make_shared<test::VirtualWallClock>();
    // Weak, so that the engine alone decides how long an encoder lives and a test can see when it
    // lets one go.
    std::map<std::string, std::weak_ptr<ClockedEncoder>> made_;
    Engine engine_;
};

TEST_F(EngineTest, EveryOutputFollowsTheOneTransportShiftedByItsOffset) {
    add("plain");
    add("early", {40, 0});  // a frame ahead at 25
    add("late", {0, -2});   // two frames behind
    add("film", {}, 1);     // its own rate, 24
    engine_.locate(3600.0);
    engine_.start();
    for (int step = 0; step < 3; ++step) {
        clock_->advanceSeconds(0.5);
        engine_.tick();
        const double at = engine_.transport().position();
        EXPECT_EQ(made("plain").label(), splitSeconds(at, frameRateForTag(2)));
        EXPECT_EQ(made("early").label(), splitSeconds(at + 0.040, frameRateForTag(2)));
        // Two frames at 25 are 80 ms: with the transport at 3600.5 this output is at 3600.42.
        EXPECT_EQ(made("late").label(), splitSeconds(at - 0.080, frameRateForTag(2)));
        EXPECT_EQ(made("film").label(), splitSeconds(at, frameRateForTag(1)));
        EXPECT_EQ(made("film").frameRate().tag, 1);
    }
    engine_.pause();
    clock_->advanceSeconds(2);
    // Three steps of 0.5 s from 3600 make 3601.5, and the offset adds 0.040. The two seconds after
    // the pause must add nothing.
    EXPECT_EQ(made("early").label(), splitSeconds(3601.540, frameRateForTag(2)));
    EXPECT_EQ(made("plain").playbackState(), PlaybackState::Paused);
    engine_.locate(7200.0);
    // Locating while paused moves the outputs at once, without a tick: 7200 less 0.080.
    EXPECT_EQ(made("late").label(), splitSeconds(7199.92, frameRateForTag(2)));
    engine_.stop();
    for (const auto& entry : engine_.outputs()) {
        EXPECT_EQ(entry.encoder->playbackState(), PlaybackState::Stopped);
    }
}

TEST_F(EngineTest, AnOffsetBeforeMidnightSendsTheDayBefore) {
    add("late", {-40, 0});
    // The transport stands at zero, so 40 ms earlier is one frame before midnight at 25, which
    // wraps to the last label of the day.
    EXPECT_EQ(made("late").label(), (TimecodeFields{23, 59, 59, 24}));
}

TEST_F(EngineTest, TheTransportDoesWhatItIsToldWhileAnOutputWaits) {
    add("ready");
    add("nowhere");
    made("nowhere").waitingFor = "LTC output: no JACK server";
    engine_.start();
    engine_.tick();
    auto entry = engine_.outputs();
    EXPECT_EQ(entry[0].status.state, OutputStatus::State::Sending);
    EXPECT_EQ(entry[1].status,
              (OutputStatus{OutputStatus::State::Waiting, "LTC output: no JACK server"}));
    EXPECT_TRUE(engine_.stop());
    EXPECT_EQ(engine_.transport().state(), PlaybackState::Stopped);
    EXPECT_EQ(made("nowhere").playbackState(), PlaybackState::Stopped);
    // The status text is still set, but Waiting belongs to a running transport; stopped, the same
    // output is reported as an error.
    EXPECT_EQ(engine_.output(2)->status.state, OutputStatus::State::Error)
        << "stopped, it waits for nothing";
}

TEST_F(EngineTest, AnOutputThatBeginsSendingLateJoinsAtTheTransportsTime) {
    add("ready");
    add("late");
    made("late").waitingFor = "no server";
    engine_.locate(100.0);
    engine_.start();
    engine_.tick();
    // Its own clock ran while it waited, but not where the transport is.
    made("late").setCurrentTimeSeconds(0.0);
    // The late output's own time now reads 3 s while the transport is at 103 s, so without being
    // moved it would send the wrong label.
    clock_->advanceSeconds(3);
    made("late").waitingFor.clear();
    // This tick finds the text gone and has to set the output to the transport's time before it
    // counts as sending.
    engine_.tick();
    EXPECT_EQ(made("late").label(), made("ready").label());
    EXPECT_EQ(engine_.output(2)->status.state, OutputStatus::State::Sending);
}

TEST_F(EngineTest, ASecondOutputOfAHostWideKindSaysWhyAndTakesOverWhenTheFirstGoes) {
    const int first = add("one", {}, {}, "ntc");
    const int second = add("two", {}, {}, "ntc");
    add("ltc");
    engine_.start();
    engine_.tick();
    const auto refused = engine_.output(second);
    EXPECT_EQ(refused->status.state, OutputStatus::State::Error);
    EXPECT_EQ(refused->status.reason, "only one NTC output runs on a host (output 1 is one)");
    // A refused output keeps its id and settings but has no encoder, so made("two") is of no use
    // until it takes over.
    EXPECT_EQ(refused->encoder, nullptr);
    EXPECT_EQ(engine_.output(3)->status.state, OutputStatus::State::Sending);

    clock_->advanceSeconds(1);
    // Switching the first one off frees the host's place, and the second takes it within this
    // call: no tick comes between. It must start playing at the transport's time, one second in,
    // and not at zero.
    EXPECT_TRUE(engine_.setEnabled(first, false));
    const auto taken = engine_.output(second);
    ASSERT_NE(taken->encoder, nullptr);
    EXPECT_EQ(taken->status.state, OutputStatus::State::Sending);
    EXPECT_EQ(made("two").playbackState(), PlaybackState::Playing);
    EXPECT_EQ(made("two").label(), made("ltc").label());
    EXPECT_EQ(engine_.output(first)->status.state, OutputStatus::State::Off);
}

TEST_F(EngineTest, OffsetsAndRatesChangeWhileRunningWithoutMovingTheTransport) {
    const int id = add("moved");
    add("plain");
    engine_.start();
    clock_->advanceSeconds(10);
    ASSERT_TRUE(engine_.setOffset(id, {-1000, 0}));
    // The offset applies at once: 10 s less 1000 ms.
    EXPECT_EQ(made("moved").label(), splitSeconds(9.0, frameRateForTag(2)));
    ASSERT_TRUE(engine_.setOutputRate(id, 3));
    EXPECT_EQ(made("moved").frameRate().tag, 3);
    // A new rate changes how the time is labelled, not the time itself, which stays at 9 s.
    EXPECT_EQ(made("moved").label(), splitSeconds(9.0, frameRateForTag(3)));
    engine_.setRate(frameRateForTag(6));
    EXPECT_EQ(made("moved").frameRate().tag, 3);  // its own rate stays
    EXPECT_EQ(made("plain").frameRate().tag, 6);
    EXPECT_DOUBLE_EQ(engine_.transport().position(), 10.0);
    // An id that no output has is refused.
    EXPECT_FALSE(engine_.setOffset(99, {}));
}

TEST_F(EngineTest, TheTimelinesEndStopsEveryOutputOnTheEnd) {
    add("a");
    add("b", {0, 1});
    engine_.setTimeline({0.0, 5.0, TimelineEnd::Stop});
    engine_.locate(4.9);
    engine_.start();
    // 4.9 and 0.2 make 5.1, past the end. The tick has to bring the outputs back onto 5.0 exactly,
    // not leave them where the clock got to.
    clock_->advanceSeconds(0.2);
    engine_.tick();
    EXPECT_EQ(engine_.transport().state(), PlaybackState::Stopped);
    EXPECT_EQ(made("a").playbackState(), PlaybackState::Stopped);
    EXPECT_EQ(made("a").label(), splitSeconds(5.0, frameRateForTag(2)));
    // The end bounds the transport, not the shifted label, so an output one frame ahead stops at
    // 5.04.
    EXPECT_EQ(made("b").label(), splitSeconds(5.04, frameRateForTag(2)));
}

TEST_F(EngineTest, TimeOfDayOffsetsGoIntoEachOutputsLabels) {
    clock_->advanceSeconds(3600.0);  // 01:00:00 UTC on the virtual wall clock
    add("plain");
    add("late", {-40, -1});  // two frames at 25
    engine_.setTimeMode(TimeMode::Utc);
    engine_.start();
    const FrameRate& rate = frameRateForTag(2);
    const std::int64_t now = clock_->realtimeNs();
    EXPECT_EQ(readAt(made("plain").timeSource(), now, rate).label, (TimecodeFields{1, 0, 0, 0}));
    // 40 ms and one frame at 25 add up to two frames, which takes 01:00:00:00 back across the
    // hour.
    EXPECT_EQ(readAt(made("late").timeSource(), now, rate).label, (TimecodeFields{0, 59, 59, 23}));
    // Time of day cannot be held, so the call reports that it did nothing.
    EXPECT_FALSE(engine_.pause());
}

TEST_F(EngineTest, OutputsThatFollowTheTransportTurnOverWithItAtTheirOffsetAndRate) {
    add("plain", {}, {}, "follow");
    add("early", {40, 0}, {}, "follow");
    add("thirty", {}, 6, "follow");
    const FrameRate& pal = frameRateForTag(2);
    const FrameRate& thirty = frameRateForTag(6);
    engine_.locate(3600.013);
    engine_.start();
    // No tick is made in this loop: the sources have to work out the right frame from the wall
    // clock by themselves, between ticks too.
    for (int step = 0; step < 200; ++step) {
        clock_->advance(7'777'777);  // off every frame grid
        const std::int64_t now = clock_->realtimeNs();
        const double at = engine_.transport().position();
        const Reading plain = readAt(made("plain").timeSource(), now, pal);
        const Reading early = readAt(made("early").timeSource(), now, pal);
        const Reading own = readAt(made("thirty").timeSource(), now, thirty);
        ASSERT_EQ(plain.label, labelAt(at, pal)) << step;
        ASSERT_EQ(early.label, labelAt(at + 0.040, pal)) << step;
        ASSERT_EQ(own.label, labelAt(at, thirty)) << step;
        // Each next frame begins as the transport reaches its frame's time.
        const auto dueNs = [&](double shift, const FrameRate& rate) {
            // Finds the first frame edge after the position. On the first step the transport is at
            // 3600.020777777, which is frame 90000.519 at 25; the next is 90001, at 3600.04, so it
            // is due in 19.222223 ms. The small addition keeps a position that rounding left just
            // under an edge from counting as the frame before.
            const double next = std::floor((at + shift) * rate.rate + 1e-9) + 1.0;
            return now + std::llround((next / rate.rate - (at + shift)) * 1e9);
        };
        ASSERT_NEAR(plain.nextBeginNs, dueNs(0.0, pal), 1000) << step;
        ASSERT_NEAR(early.nextBeginNs, dueNs(0.040, pal), 1000) << step;
        ASSERT_NEAR(own.nextBeginNs, dueNs(0.0, thirty), 1000) << step;
    }

    // A pause holds every label while the frames go on; resume and locate
    // carry on from where the transport is.
    engine_.pause();
    const double held = engine_.transport().position();
    // Kept across pause, resume and locate, so the source already handed out has to follow them; a
    // new one put in its place would not be seen here.
    const TimeSource& source = made("early").timeSource();
    const auto before = source.dayFrameAt(clock_->realtimeNs(), pal).frame;
    clock_->advanceSeconds(1.0);
    EXPECT_EQ(readAt(source, clock_->realtimeNs(), pal).label, labelAt(held + 0.040, pal));
    // Frame numbers follow the wall clock and keep rising in a pause; only the label they map to
    // stands still.
    EXPECT_GT(source.dayFrameAt(clock_->realtimeNs(), pal).frame, before);
    EXPECT_EQ(made("early").playbackState(), PlaybackState::Paused)
        << "marked paused, as the transport is, while it sends the held frame";
    engine_.resume();
    clock_->advanceSeconds(0.5);
    // The held position plus 0.5 s of running and the 0.040 offset; the second spent paused is not
    // in it.
    EXPECT_EQ(readAt(source, clock_->realtimeNs(), pal).label, labelAt(held + 0.540, pal));
    engine_.locate(7200.0);
    clock_->advanceSeconds(0.1);
    EXPECT_EQ(readAt(source, clock_->realtimeNs(), pal).label, labelAt(7200.140, pal));
    engine_.stop();
    EXPECT_EQ(made("early").playbackState(), PlaybackState::Stopped);
}

TEST_F(EngineTest, AFollowingOutputIsSetRightWhenTheWallClockSteps) {
    add("plain", {}, {}, "follow");
    engine_.start();
    clock_->advanceSeconds(2.0);
    // The source finds its frame from the wall clock, so after the step its labels no longer match
    // the transport until the tick sets them right.
    clock_->stepWall(-3'000'000'000);  // NTP sets the clock back three seconds
    engine_.tick();
    const std::int64_t now = clock_->realtimeNs();
    EXPECT_EQ(readAt(made("plain").timeSource(), now, frameRateForTag(2)).label,
              labelAt(engine_.transport().position(), frameRateForTag(2)));
}

TEST_F(EngineTest, ReplacingTheSetKeepsTheTransport) {
    add("old");
    engine_.start();
    clock_->advanceSeconds(2);
    OutputConfig config;
    config.kind = "ltc";
    config.settings = {{"name", "new"}};
    engine_.replaceOutputs({config});
    // Expired means that nothing owns the old encoder any more, the engine included.
    EXPECT_TRUE(made_.at("old").expired());
    EXPECT_EQ(engine_.outputs().size(), 1u);
    EXPECT_EQ(made("new").playbackState(), PlaybackState::Playing);
    // The new output joins the running transport at 2 s, with no second start() and no tick.
    EXPECT_EQ(made("new").label(), splitSeconds(2.0, frameRateForTag(2)));
}

}  // namespace
}  // namespace vq::engine
