// Our endpoints against peers written from the protocol's description in the
// tests themselves, over UDP on loopback in the sandbox.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DesignMaster.h"
#include "DesignSlave.h"
#include "NTCSlaveRecorder.h"
#include "Sandbox.h"
#include "ntc/NTCEncoderObject.h"
#include "ntc/NTCSlave.h"

namespace vq {
namespace {

using test::DesignMaster;
using test::DesignSlave;

class NTCInterop : public ::testing::Test {
  protected:
    void SetUp() override { VQ_REQUIRE_SANDBOX(); }
};

// A master that starts a fresh record on every ask restarts its burst when the
// slave asks again during it; its answers then match no probe and its round
// trip is that of the restarts, hundreds of milliseconds.
TEST_F(NTCInterop, OurSlaveLetsADesignBuiltMasterFinishItsBurst) {
    DesignMaster master;
    master.setTime(100.0);
    master.play();
    test::NTCSlaveRecorder recorder;  // outlives the slave, which calls it
    NTCSlave slave(NTCEncoderObject::kSourceName, NTCEncoderObject::kGroupAddress, "127.0.0.1");
    ASSERT_TRUE(slave.start(recorder.callback()));
    ASSERT_TRUE(test::waitUntil([&] { return master.tally().burstsCompleted >= 1; }, 15.0));
    ASSERT_TRUE(recorder.waitForKind(NTC_KIND_SYNC, 1, std::chrono::seconds(5)));
    const DesignMaster::Tally tally = master.tally();
    EXPECT_EQ(tally.asksDuringBurst, 0);
    EXPECT_EQ(tally.missingIndexes, 0);
    ASSERT_FALSE(tally.latencies.empty());
    // Loopback: a fraction of a millisecond, more on a busy machine, never the
    // 0.4 s spacing of repeated asks.
    EXPECT_LT(tally.latencies.front(), 0.03);
    EXPECT_TRUE(slave.isSynchronised());
    ASSERT_TRUE(test::waitUntil([&] { return slave.isPlaying(); }, 2.0));
    EXPECT_NEAR(slave.getTime(), master.time(), 0.03);
}

// One transport action and the state every slave must show after it.
struct TransportStep {
    const char* action;
    bool playing;  // else holding still (paused or stopped)
};

// A play within 16 ms of the play before it changes nothing in a slave built
// to the design: steps are taken further apart than that.
constexpr double kStepSpacingSeconds = 0.02;

// Every action from every state: stopped, playing and paused, each followed by
// start, stop, pause, resume and a locate.
constexpr TransportStep kSteps[] = {
    {"locate", false}, {"start", true},  {"locate", true},  {"pause", false}, {"locate", false},
    {"resume", true},  {"stop", false},  {"start", true},   {"pause", false}, {"stop", false},
    {"resume", false}, {"pause", false}, {"start", true},   {"start", true},  {"resume", true},
    {"stop", false},   {"stop", false},  {"locate", false}, {"start", true},
};

TEST_F(NTCInterop, ADesignBuiltSlaveFollowsOurEncoderThroughEveryTransportOrder) {
    NTCEncoderObject encoder;
    encoder.setCurrentTimeSeconds(50.0);
    encoder.start();
    ASSERT_TRUE(encoder.hasMaster()) << encoder.statusText();
    DesignSlave slave("127.0.0.2", "127.0.0.1");
    ASSERT_TRUE(
        test::waitUntil([&] { return slave.synchronised() && slave.packetsOf('k') > 0; }, 10.0));
    encoder.stop();  // the table starts stopped
    double locateTo = 200.0;
    const std::map<std::string, std::function<void()>> actions = {
        {"start", [&] { encoder.start(); }},
        {"stop", [&] { encoder.stop(); }},
        {"pause", [&] { encoder.pause(); }},
        {"resume", [&] { encoder.unpause(); }},
        {"locate",
         [&] {
             encoder.setCurrentTimeSeconds(locateTo);
             locateTo += 100.0;
         }},
    };
    int index = 0;
    double last = slave.clock();
    for (const TransportStep& step : kSteps) {
        SCOPED_TRACE(std::to_string(index++) + ": " + step.action);
        ASSERT_TRUE(test::waitUntil([&] { return slave.clock() >= last + kStepSpacingSeconds; }));
        last = slave.clock();
        actions.at(step.action)();
        const auto wanted = step.playing ? DesignSlave::State::Playing : DesignSlave::State::Paused;
        // Held still, a slave shows the encoder's time exactly; playing, within
        // what its clock's synchronisation leaves.
        const double tolerance = step.playing ? 0.02 : 0.002;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return slave.state() == wanted &&
                       std::abs(slave.time() - encoder.currentTimeSeconds()) < tolerance;
            },
            3.0))
            << "slave at " << slave.time() << ", encoder at " << encoder.currentTimeSeconds();
    }
}

// The same orders with our slave behind a design-built master.
TEST_F(NTCInterop, OurSlaveFollowsADesignBuiltMasterThroughEveryTransportOrder) {
    DesignMaster master;
    master.setTime(50.0);
    test::NTCSlaveRecorder recorder;  // outlives the slave, which calls it
    NTCSlave slave(NTCEncoderObject::kSourceName, NTCEncoderObject::kGroupAddress, "127.0.0.1");
    ASSERT_TRUE(slave.start(recorder.callback()));
    ASSERT_TRUE(recorder.waitForKind(NTC_KIND_SYNC, 1, std::chrono::seconds(10)));
    // The design's master has no pause-while-stopped: stop takes the time to
    // zero and resume is a play; its steps map onto those.
    bool playing = false;
    bool paused = false;
    double locateTo = 200.0;
    const std::map<std::string, std::function<void()>> actions = {
        {"start",
         [&] {
             master.play();
             playing = true;
             paused = false;
         }},
        {"stop",
         [&] {
             // The design's master stops at zero, and playing from zero would
             // send, during the play's lead, syncs whose timecode is below zero,
             // which a packet cannot carry: a slave keeps the previous one.
             // That flaw is the design master's; a position past the lead
             // keeps it out of what this test judges.
             master.stop();
             master.setTime(1.0);
             playing = false;
         }},
        {"pause",
         [&] {
             if (playing) {
                 master.pause();
             }
             paused = true;
         }},
        {"resume",
         [&] {
             if (playing) {
                 master.play();
             }
             paused = false;
         }},
        {"locate",
         [&] {
             master.setTime(locateTo);
             locateTo += 100.0;
         }},
    };
    int index = 0;
    double last = master.clock();
    for (const TransportStep& step : kSteps) {
        SCOPED_TRACE(std::to_string(index++) + ": " + step.action);
        ASSERT_TRUE(test::waitUntil([&] { return master.clock() >= last + kStepSpacingSeconds; }));
        last = master.clock();
        actions.at(step.action)();
        const bool moving = playing && !paused;
        ASSERT_EQ(moving, step.playing);
        // Held still, a slave built to the design is off by its latency (the
        // design's paused sync does not take it off) and, stopped after a
        // pause, shows the time at which it was last read: up to a step's
        // spacing. Playing, within what the clock's synchronisation leaves.
        const double tolerance = moving ? 0.02 : 0.03;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return slave.isPlaying() == moving &&
                       std::abs(slave.getTime() - master.time()) < tolerance;
            },
            3.0))
            << "slave at " << slave.getTime() << ", master at " << master.time();
    }
}

}  // namespace
}  // namespace vq
