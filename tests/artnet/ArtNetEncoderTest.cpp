#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ArtNetReceiver.h"
#include "Sandbox.h"
#include "ShiftedWallClock.h"
#include "TimedRun.h"
#include "WakeProbe.h"
#include "artnet/ArtNetEncoderObject.h"
#include "core/TimecodeText.h"

namespace vq::artnet::test {
namespace {

using namespace std::chrono_literals;
using vq::test::waitUntil;

const ArtNetSettings kLoopback{"lo", {"127.0.0.1"}};

void setRate(ArtNetEncoderObject& encoder, std::int32_t tag) {
    encoder.setFrameRate(frameRateForTag(tag));
}

// Runs a command of the test's own network setup.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::int64_t frameOf(const Received& r, const FrameRate& rate) {
    return frameOfLabel(timeOf(r.bytes), rate);
}

class ArtNetEncoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        ASSERT_TRUE(receiver_.isOpen()) << "port 6454 is taken";
    }

    ArtNetReceiver receiver_;
};

// Keeps each packet with the moment it was due and the moment it went out
// (steady clock). With `stallAt` set, holds the sending thread for 1.5 s after
// that many packets, as a suspended machine would.
struct DueRecorder final : SendObserver {
    struct Send {
        std::int64_t dueNs;
        std::int64_t sentNs;
        ArtTimeCodePacket packet;
    };
    void sent(std::int64_t dueNs, std::int64_t sentNs, const ArtTimeCodePacket& packet) override {
        std::lock_guard lock(sendsLock);
        sends.push_back({dueNs, sentNs, packet});
        if (sends.size() == stallAt) {
            std::this_thread::sleep_for(1500ms);
        }
    }
    std::size_t sendCount() {
        std::lock_guard lock(sendsLock);
        return sends.size();
    }
    std::vector<Send> sendsSoFar() {
        std::lock_guard lock(sendsLock);
        return sends;
    }
    std::size_t stallAt = 0;
    std::mutex sendsLock;  // guards sends
    std::vector<Send> sends;
};

// Two seconds from a seek just before an hour: one valid packet per frame,
// each frame once and in order, due a frame apart. The cadence on the arrival
// side is a timing figure (bench_artnet measures it); a run that misses it is
// excused only when a bare thread beside it was woken late as well.
TEST_F(ArtNetEncoderTest, SendsOneValidPacketPerFrameAtTheRateForTwoSeconds) {
    const FrameRate& rate = frameRateForTag(2);  // 25
    vq::test::expectOnTimeOrShownLate([&] {
        vq::test::TimedRun run;
        DueRecorder recorder;
        ArtNetEncoderObject encoder(kLoopback, &recorder);
        setRate(encoder, 2);
        encoder.setCurrentTimeSeconds(3600.0 - 1.0);  // across an hour
        vq::test::WakeProbe probe;
        encoder.start();
        EXPECT_TRUE(waitUntil([&] { return receiver_.count() >= 50; }, 20.0));
        encoder.stop();
        const std::uint64_t sent = encoder.packetsSent();
        EXPECT_TRUE(waitUntil([&] { return receiver_.count() >= sent; }, 2.0));
        const std::vector<Received> got = receiver_.taken();

        EXPECT_EQ(sent, got.size());
        EXPECT_EQ(recorder.sendCount(), got.size());
        EXPECT_GE(got.size(), 50u);
        if (got.size() < 2 || recorder.sendCount() != got.size()) {
            return run;
        }
        EXPECT_EQ(timeOf(got.front().bytes), (TimecodeFields{0, 59, 59, 0}));
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes.size(), kArtTimeCodeSize);
            EXPECT_EQ(got[i].bytes[18], 1) << "EBU";
            EXPECT_EQ(got[i].source, "127.0.0.1");
            if (i > 0) {
                EXPECT_EQ(frameOf(got[i], rate), frameOf(got[i - 1], rate) + 1) << i;
                EXPECT_NEAR(recorder.sends[i].dueNs - recorder.sends[i - 1].dueNs, 40'000'000,
                            1'000)
                    << "due a frame apart, packet " << i;
            }
        }
        // The cadence on the arrival side: 40 ms on average, no gap of two frames.
        const double spanMs = 1e-6 * double(got.back().arrivalNs - got.front().arrivalNs);
        const double averageMs = spanMs / double(got.size() - 1);
        std::int64_t widestNs = 0;
        for (std::size_t i = 1; i < got.size(); ++i) {
            widestNs = std::max(widestNs, got[i].arrivalNs - got[i - 1].arrivalNs);
        }
        if (std::fabs(averageMs - 40.0) > 1.0 || widestNs >= 80'000'000) {
            run.miss = "arrivals " + std::to_string(averageMs) + " ms apart on average, " +
                       std::to_string(widestNs / 1'000'000) + " ms at the widest";
        }
        if (probe.wasLateBy(20ms)) {
            run.lateBecause = "a bare thread woken " +
                              std::to_string(probe.worstLateness().count() / 1'000'000) +
                              " ms late";
        }
        return run;
    });
}

// Time of day with an offset, across midnight: each packet is due as its frame
// of the wall clock begins and carries that frame moved by the offset; what
// arrives on the wire says the same.
TEST_F(ArtNetEncoderTest, TimeOfDayCarriesTheWallClocksFrameWithTheOffset) {
    using vq::test::ShiftedWallClock;
    auto clock = std::make_shared<ShiftedWallClock>(ShiftedWallClock::kMidnightNs - 800'000'000);
    auto source = std::make_shared<TimeSource>(clock);
    source->setMode(TimeMode::Utc);
    const FrameRate& rate = frameRateForTag(2);  // 25
    source->setOffset(*readTypedOffset("+00:00:00:05", rate).offset);
    DueRecorder recorder;
    ArtNetEncoderObject encoder(kLoopback, &recorder);
    encoder.setTimeSource(source);
    setRate(encoder, 2);
    encoder.start();
    // Past midnight and the offset's five frames, with frames to spare.
    ASSERT_TRUE(waitUntil([&] { return recorder.sendCount() >= 38; }, 20.0));
    encoder.stop();
    EXPECT_TRUE(waitUntil([&] { return receiver_.count() >= recorder.sendCount(); }, 2.0));
    const std::vector<Received> got = receiver_.taken();
    ASSERT_GE(recorder.sends.size(), 30u);
    ASSERT_EQ(got.size(), recorder.sends.size());
    bool wrapped = false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& [dueNs, sentNs, packet] = recorder.sends[i];
        const std::int64_t since = clock->wallAt(dueNs) % ShiftedWallClock::kDayNs;
        const std::int64_t frame = std::llround(static_cast<double>(since) * 25 / 1e9);
        EXPECT_LT(std::llabs(since - frame * 40'000'000), 100'000) << "off the frame boundary";
        const std::int64_t label = (frame + 5) % (86'400 * 25);
        EXPECT_EQ(frameOfLabel(timeOf({packet.begin(), packet.end()}), rate), label);
        EXPECT_EQ(frameOf(got[i], rate), label) << formatTimecode(timeOf(got[i].bytes), rate);
        wrapped = wrapped || label < 25;
    }
    EXPECT_TRUE(wrapped);
}

// Steps of the wall clock, forward and back, are followed from the next frame
// or two on: each packet carries the frame of the wall clock in force at its
// moment, and goes out as that frame begins.
TEST_F(ArtNetEncoderTest, TimeOfDayFollowsStepsOfTheWallClock) {
    using vq::test::ShiftedWallClock;
    auto clock = std::make_shared<ShiftedWallClock>(ShiftedWallClock::kMidnightNs +
                                                    10 * 3600 * ShiftedWallClock::kSecondNs);
    auto source = std::make_shared<TimeSource>(clock);
    source->setMode(TimeMode::Utc);
    DueRecorder recorder;
    ArtNetEncoderObject encoder(kLoopback, &recorder);
    encoder.setTimeSource(source);
    setRate(encoder, 2);  // 25
    // From which steady moment each shift (wall - steady) holds.
    std::vector<std::pair<std::int64_t, std::int64_t>> shifts{{0, clock->wallAt(0)}};
    // Ten frames sent under each clock, the first and the last two of which
    // may fall to a neighbour's.
    const auto tenMoreSent = [&] {
        const std::size_t before = recorder.sendCount();
        return waitUntil([&] { return recorder.sendCount() >= before + 10; });
    };
    encoder.start();
    for (const std::int64_t stepNs :
         {600 * ShiftedWallClock::kSecondNs, -3 * ShiftedWallClock::kSecondNs - 10'000'000}) {
        ASSERT_TRUE(tenMoreSent());
        clock->step(stepNs);
        shifts.emplace_back(clock->steadyNs(), clock->wallAt(0));
    }
    ASSERT_TRUE(tenMoreSent());
    encoder.stop();
    receiver_.taken();

    const FrameRate& rate = frameRateForTag(2);
    std::vector<int> sentUnder(shifts.size(), 0);
    for (std::size_t i = 0; i < recorder.sends.size(); ++i) {
        const DueRecorder::Send& send = recorder.sends[i];
        std::size_t in = 0;  // the shift in force at the moment
        while (in + 1 < shifts.size() && shifts[in + 1].first <= send.dueNs) {
            ++in;
        }
        const std::int64_t label =
            frameOfLabel(timeOf({send.packet.begin(), send.packet.end()}), rate);
        // The first frame or two after a step may still go out on the clock before.
        const bool justAfter = in > 0 && send.dueNs - shifts[in].first < 80'000'000;
        bool matched = false;
        for (std::size_t s = justAfter ? in - 1 : in; s <= in && !matched; ++s) {
            const std::int64_t since = (send.dueNs + shifts[s].second) % ShiftedWallClock::kDayNs;
            const std::int64_t frame = std::llround(static_cast<double>(since) * 25 / 1e9);
            matched = std::llabs(since - frame * 40'000'000) < 100'000 && label == frame;
            sentUnder[s] += matched && s == in ? 1 : 0;
        }
        EXPECT_TRUE(matched) << i << ": "
                             << formatTimecode(timeOf({send.packet.begin(), send.packet.end()}),
                                               rate);
    }
    for (const int sent : sentUnder) {
        EXPECT_GE(sent, 6);
    }
}

// After a stall longer than the catch-up limit the missed frames are skipped,
// not sent in a burst, and the time goes on as if they had been sent: free
// running and on the time of day alike.
TEST_F(ArtNetEncoderTest, AfterALongStallTheMissedFramesAreSkippedAndTheTimeKeepsUp) {
    using vq::test::ShiftedWallClock;
    const FrameRate& rate = frameRateForTag(2);  // 25
    for (const bool timeOfDay : {false, true}) {
        SCOPED_TRACE(timeOfDay ? "time of day" : "free running");
        DueRecorder recorder;
        recorder.stallAt = 10;
        ArtNetEncoderObject encoder(kLoopback, &recorder);
        if (timeOfDay) {
            auto source = std::make_shared<TimeSource>(std::make_shared<ShiftedWallClock>(
                ShiftedWallClock::kMidnightNs + 10 * 3600 * ShiftedWallClock::kSecondNs));
            source->setMode(TimeMode::Utc);
            encoder.setTimeSource(source);
        }
        setRate(encoder, rate.tag);
        encoder.start();
        ASSERT_TRUE(waitUntil([&] { return recorder.sendCount() >= 25; }, 5.0));
        encoder.stop();
        receiver_.taken();

        const auto frameSent = [&](std::size_t i) {
            const ArtTimeCodePacket& packet = recorder.sends[i].packet;
            return frameOfLabel(timeOf({packet.begin(), packet.end()}), rate);
        };
        int stalls = 0;
        for (std::size_t i = 1; i < recorder.sends.size(); ++i) {
            const DueRecorder::Send& before = recorder.sends[i - 1];
            const DueRecorder::Send& send = recorder.sends[i];
            // The first frame after the stall may go out up to a frame late.
            EXPECT_LT(send.sentNs - send.dueNs, 80'000'000) << i << ": sent stale";
            const std::int64_t dueGapNs = send.dueNs - before.dueNs;
            stalls += dueGapNs > 1'000'000'000 ? 1 : 0;
            EXPECT_EQ(frameSent(i) - frameSent(i - 1), std::llround(double(dueGapNs) / 40e6)) << i;
        }
        EXPECT_EQ(stalls, 1);
    }
}

TEST_F(ArtNetEncoderTest, PauseRepeatsTheHeldFrameAtTheFrameRateAndStopIsSilent) {
    DueRecorder recorder;
    ArtNetEncoderObject encoder(kLoopback, &recorder);
    setRate(encoder, 6);  // 30
    encoder.start();
    ASSERT_TRUE(waitUntil([&] { return receiver_.count() >= 9; }));
    encoder.pause();
    const std::string held = *encoder.currentTimeString();
    // What was on its way before the pause is let through and set aside.
    std::string lastHeard;
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<Received> got = receiver_.taken();
        if (!got.empty()) {
            lastHeard = formatTimecode(timeOf(got.back().bytes), frameRateForTag(6));
        }
        return lastHeard == held;
    })) << lastHeard
        << " heard, " << held << " held";
    ASSERT_TRUE(waitUntil([&] { return receiver_.count() >= 30; }));
    const std::vector<Received> paused = receiver_.taken();
    // At the frame rate, by the arrivals' pace (a frame is 33.3 ms): no
    // fewer than two frames' worth a frame period, whatever held the run back.
    const double spanS = 1e-9 * double(paused.back().arrivalNs - paused.front().arrivalNs);
    EXPECT_LE(static_cast<double>(paused.size() - 1), spanS * 30.0 + 1.0)
        << "more than one packet a frame";
    // ...and each due a frame after the one before.
    const std::vector<DueRecorder::Send> sends = recorder.sendsSoFar();
    ASSERT_GE(sends.size(), paused.size());
    for (std::size_t i = sends.size() - paused.size() + 1; i < sends.size(); ++i) {
        EXPECT_NEAR(sends[i].dueNs - sends[i - 1].dueNs, 1e9 / 30.0, 1'000) << i;
    }
    for (const Received& r : paused) {
        const TimecodeFields t = timeOf(r.bytes);
        EXPECT_EQ(formatTimecode(t, frameRateForTag(6)), held);
    }
    EXPECT_EQ(*encoder.currentTimeString(), held);

    encoder.unpause();
    EXPECT_TRUE(waitUntil([&] { return receiver_.count() > 3; }));
    receiver_.taken();
    EXPECT_NE(*encoder.currentTimeString(), held);

    encoder.stop();
    receiver_.taken();
    const std::uint64_t sent = encoder.packetsSent();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(receiver_.count(), 0u) << "a stopped output sends nothing";
    EXPECT_EQ(encoder.packetsSent(), sent);
    EXPECT_EQ(encoder.statusText(), "");
}

TEST_F(ArtNetEncoderTest, ASeekIsSentFromTheNextFrameOn) {
    ArtNetEncoderObject encoder(kLoopback);
    setRate(encoder, 2);
    encoder.start();
    ASSERT_TRUE(waitUntil([&] { return receiver_.count() >= 5; }));
    encoder.setCurrentTimeSeconds(7200.0);
    ASSERT_TRUE(waitUntil([&] { return receiver_.count() > 12; }, 2.0));
    encoder.stop();
    const std::vector<Received> got = receiver_.taken();
    EXPECT_EQ(timeOf(got.back().bytes).hours, 2);
    EXPECT_LT(timeOf(got.back().bytes).seconds, 2);
}

// Past a day a packet carries the hour of the day, as every output shows it.
TEST_F(ArtNetEncoderTest, PastADayTheHourOfTheDayIsSent) {
    ArtNetEncoderObject encoder(kLoopback);
    setRate(encoder, 2);
    encoder.setCurrentTimeSeconds(25 * 3600.0 + 10.0);
    encoder.start();
    ASSERT_TRUE(waitUntil([&] { return receiver_.count() > 3; }, 2.0));
    encoder.stop();
    const TimecodeFields last = timeOf(receiver_.taken().back().bytes);
    EXPECT_EQ(last.hours, 1);
    EXPECT_EQ(last.minutes, 0);
    EXPECT_EQ(last.seconds, 10);
}

// Seconds since midnight that a packet's label names, counted at the pace its
// type names.
double secondsOf(const Received& r) {
    const TimecodeFields t = timeOf(r.bytes);
    const double fps = r.bytes[18] == 0 ? 24.0 : r.bytes[18] == 1 ? 25.0 : 30.0;
    return t.hours * 3600.0 + t.minutes * 60.0 + t.seconds + t.frames / fps;
}

// A rate change at any moment of a frame keeps the time going on: no packet
// labels a frame counted at one rate as if at the other.
TEST_F(ArtNetEncoderTest, RateChangesWhileRunningKeepEveryPacketOnTime) {
    ArtNetEncoderObject encoder(kLoopback);
    setRate(encoder, 2);  // 25
    encoder.setCurrentTimeSeconds(3600.0);
    encoder.start();
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(57 + 13 * (i % 3)));
        setRate(encoder, i % 2 == 0 ? 6 : 2);  // 30, 25
    }
    // Two frames more after the last change.
    const std::size_t heard = receiver_.count();
    EXPECT_TRUE(waitUntil([&] { return receiver_.count() >= heard + 2; }));
    encoder.stop();
    const std::vector<Received> got = receiver_.taken();
    ASSERT_GE(got.size(), 25u);
    for (std::size_t i = 1; i < got.size(); ++i) {
        const double step = secondsOf(got[i]) - secondsOf(got[i - 1]);
        // A change to a slower rate may label the next frame as the last one.
        EXPECT_GE(step, 0.0) << i << ": "
                             << formatTimecode(timeOf(got[i].bytes), frameRateForTag(6));
        EXPECT_LT(step, 0.1) << i << ": "
                             << formatTimecode(timeOf(got[i].bytes), frameRateForTag(6));
    }
}

TEST_F(ArtNetEncoderTest, AMissingInterfaceIsReportedAndTheTimeStillRuns) {
    ArtNetEncoderObject encoder({"vqnone0", {}});
    encoder.start();
    EXPECT_TRUE(waitUntil(
        [&] { return !encoder.statusText().empty() && encoder.currentTimeSeconds() > 0.0; }));
    EXPECT_TRUE(encoder.isPlaying());
    EXPECT_EQ(encoder.statusText(),
              "Art-Net is not sent: no interface vqnone0 with an IPv4 address");
    EXPECT_GT(encoder.currentTimeSeconds(), 0.0);
    EXPECT_EQ(encoder.packetsSent(), 0u);
    EXPECT_EQ(encoder.destinationDescription(), "");

    // Chosen anew while running: it goes out from then on and the reason goes.
    encoder.setSettings(kLoopback);
    EXPECT_TRUE(encoder.isPlaying());
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_EQ(encoder.destinationDescription(), "127.0.0.1 from lo");
    EXPECT_TRUE(waitUntil([&] { return receiver_.count() >= 3; }, 2.0));
    encoder.stop();
}

// The reason is said once, not at every Start; another reason is said in
// its turn, and the same one again once it had gone away.
TEST_F(ArtNetEncoderTest, AReasonIsSaidOnceNotAtEveryStart) {
    ArtNetEncoderObject encoder({"vqnone0", {}});
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        encoder.start();
        encoder.stop();
    }
    encoder.setSettings({"vqnone1", {}});
    encoder.start();
    encoder.stop();
    encoder.setSettings(kLoopback);
    encoder.start();
    encoder.stop();
    encoder.setSettings({"vqnone1", {}});
    encoder.start();
    encoder.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Art-Net is not sent: no interface vqnone0 with an IPv4 address\n"
              "Art-Net is not sent: no interface vqnone1 with an IPv4 address\n"
              "Art-Net is not sent: no interface vqnone1 with an IPv4 address\n");
}

// Addresses listed without an interface need none that can broadcast (the
// sandbox has only loopback, which cannot): they go where routing sends them.
TEST_F(ArtNetEncoderTest, ListedAddressesNeedNoInterfaceThatBroadcasts) {
    ArtNetEncoderObject encoder({"", {"127.0.0.1"}});
    encoder.start();
    EXPECT_TRUE(waitUntil([&] { return receiver_.count() >= 3; }, 2.0));
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_EQ(encoder.destinationDescription(), "127.0.0.1");
    encoder.stop();
}

// A veth pair in a network namespace of this test's own: the broadcast
// address of the chosen interface, and send errors that come and go.
TEST(ArtNetVethTest, BroadcastsOnTheChosenInterfaceAndReportsSendErrorsWhileTheyLast) {
    VQ_REQUIRE_SANDBOX();
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    run("ip link set lo up");
    run("ip link add vqa0 type veth peer name vqa1");
    run("ip addr add 10.77.0.1/24 dev vqa0 && ip addr add 10.77.0.2/24 dev vqa1");
    run("ip link set vqa0 up && ip link set vqa1 up");
    // Both ends in this namespace: the kernel hands the broadcast over locally.
    ArtNetReceiver receiver;
    ASSERT_TRUE(receiver.isOpen());

    ArtNetEncoderObject encoder({"vqa0", {}});
    encoder.start();
    EXPECT_EQ(encoder.destinationDescription(), "broadcast 10.77.0.255 on vqa0");
    ASSERT_TRUE(waitUntil([&] { return receiver.count() >= 5; }, 2.0));
    for (const Received& r : receiver.taken()) {
        EXPECT_EQ(r.source, "10.77.0.1");
        EXPECT_EQ(r.bytes.size(), kArtTimeCodeSize);
    }
    EXPECT_EQ(encoder.statusText(), "");

    run("ip addr del 10.77.0.1/24 dev vqa0");
    EXPECT_TRUE(waitUntil([&] { return !encoder.statusText().empty(); }, 2.0));
    EXPECT_NE(encoder.statusText().find("Art-Net send to broadcast 10.77.0.255 on vqa0 failed"),
              std::string::npos)
        << encoder.statusText();
    run("ip addr add 10.77.0.1/24 dev vqa0");
    EXPECT_TRUE(waitUntil([&] { return encoder.statusText().empty(); }, 2.0))
        << encoder.statusText();
    encoder.stop();
}

// An interface that is missing at start and comes up later is used without a
// new start, and the reason shown meanwhile goes.
TEST(ArtNetVethTest, AnInterfaceThatComesUpLaterIsUsedWithoutARestart) {
    VQ_REQUIRE_SANDBOX();
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    run("ip link set lo up");
    ArtNetEncoderObject encoder({"vqb0", {}});
    encoder.start();
    EXPECT_EQ(encoder.statusText(), "Art-Net is not sent: no interface vqb0 with an IPv4 address");

    run("ip link add vqb0 type veth peer name vqb1");
    run("ip addr add 10.78.0.1/24 dev vqb0 && ip addr add 10.78.0.2/24 dev vqb1");
    run("ip link set vqb0 up && ip link set vqb1 up");
    ArtNetReceiver receiver;
    ASSERT_TRUE(receiver.isOpen());
    EXPECT_TRUE(waitUntil([&] { return receiver.count() >= 3; }, 3.0));
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_EQ(encoder.destinationDescription(), "broadcast 10.78.0.255 on vqb0");
    EXPECT_TRUE(encoder.isPlaying());
    encoder.stop();
}

}  // namespace
}  // namespace vq::artnet::test
