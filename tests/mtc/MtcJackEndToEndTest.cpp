#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JackLsp.h"
#include "JackMidiCapture.h"
#include "JackMidiDump.h"
#include "MtcDecoder.h"
#include "PrivateJackServer.h"
#include "Sandbox.h"
#include "TimedRun.h"
#include "WakeProbe.h"
#include "core/TimecodeText.h"
#include "jackio/JackSession.h"
#include "mtc/JackMidiOutput.h"
#include "mtc/MTCEncoderObject.h"
#include "mtc/QuarterFrame.h"

namespace vq {
namespace {

using mtc::testkit::JackMidiCapture;
using mtc::testkit::JackMidiDump;
using namespace std::chrono_literals;

// Through the sandbox's JACK server: a capture client of the test's own records
// what "Velloquarnite:mtc_out" sends, and a standard receiver reads it back.
class MtcJackEndToEnd : public ::testing::TestWithParam<std::pair<std::int32_t, int>> {
  protected:
    void SetUp() override { VQ_REQUIRE_SANDBOX(); }
};

// One run of the stream from 01:00:00:00: what it must always be is asserted;
// where its pieces land in time is a miss in `run`, with what held the run
// back when something did.
void playAndJudge(std::int32_t tag, int code, test::TimedRun& run) {
    const FrameRate& frameRate = frameRateForTag(tag);
    const double fps = frameRate.rate;
    auto session = std::make_shared<jackio::JackSession>();
    MTCEncoderObject encoder(session);
    ASSERT_EQ(encoder.midiPortDescription(), "JACK port Velloquarnite:mtc_out")
        << encoder.statusText();
    EXPECT_EQ(encoder.statusText(), "");

    std::string error;
    JackMidiCapture capture("mtc_capture", error);
    ASSERT_TRUE(capture.ok()) << error;
    ASSERT_TRUE(capture.connectFrom("Velloquarnite:mtc_out"));

    encoder.setFrameRate(frameRate);
    encoder.setCurrentTimeSeconds(3600.0);
    const auto clockStart = std::chrono::steady_clock::now();
    const jack_nframes_t frameStart = capture.frameTime();
    const std::size_t xrunsBefore = capture.xruns().size();
    std::optional<test::WakeProbe> probe(std::in_place);
    encoder.start();
    // The warm-up left out below and two seconds of pieces after it.
    const auto piecesHeard = [&] {
        const auto events = capture.events();
        return std::count_if(events.begin(), events.end(),
                             [](const JackMidiCapture::Event& e) { return e.status == 0xF1; });
    };
    EXPECT_TRUE(test::waitUntil([&] { return double(piecesHeard()) >= 10.0 * fps; }, 30.0))
        << "pieces heard: " << piecesHeard();
    encoder.stop();
    const auto probeLateness = probe->worstLateness();
    probe.reset();
    const double serverSpeed =
        double(capture.frameTime() - frameStart) / capture.sampleRate() /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
    // Let the last cycles through: the stop's full frame is the last message
    // (a loaded server may hold cycles back well beyond its lead).
    test::waitUntil(
        [&] {
            const auto events = capture.events();
            return !events.empty() && events.back().status == 0xF0;
        },
        2.0);
    // The first half second is left out of the timing checks: a new connection,
    // more so under ThreadSanitizer, may hold the first cycles back.
    const auto all = capture.events();
    // Stop sends a full frame (F0 ...) after the last quarter frame (start sends
    // one too, but a new connection may hold the first cycles back).
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back().status, 0xF0);
    std::vector<JackMidiCapture::Event> captured;
    std::copy_if(all.begin(), all.end(), std::back_inserter(captured),
                 [](const JackMidiCapture::Event& e) { return e.status == 0xF1; });
    const std::size_t warmUp = std::min(captured.size(), static_cast<std::size_t>(2.0 * fps));
    const std::vector<JackMidiCapture::Event> events(captured.begin() + warmUp, captured.end());

    const double rate = capture.sampleRate();
    const double idealSpacing = rate / (4.0 * fps);
    // Two seconds or so; under ThreadSanitizer the new graph connection may take
    // a moment to carry. Losses within the run show in the decoded advance below.
    ASSERT_GE(events.size(), static_cast<std::size_t>(4.0 * fps)) << "too few pieces captured";

    // Spacing of the pieces against the ideal, in samples of JACK's clock. The
    // sandbox's dummy driver makes fewer frames per second than it claims (a few
    // tenths of a percent, more under load), so the frame count alone would show
    // its drift rather than the placement.
    const double usecsPerSample = 1e6 / rate;
    std::vector<double> spacingError;
    for (std::size_t i = 1; i < events.size(); ++i) {
        ASSERT_EQ(events[i].status, 0xF1);
        spacingError.push_back(
            std::fabs((events[i].usecs - events[i - 1].usecs) / usecsPerSample - idealSpacing));
    }
    // Placement can only be judged while the server keeps time. The sandbox's
    // server runs without real-time priority; on a loaded machine it may fall
    // far behind (it was seen at a third of real time under ThreadSanitizer),
    // and then its cycle times say nothing. The figures that count come from
    // bench_mtc; here a gross fault must still show.
    // ThreadSanitizer slows both clients' process callbacks severalfold, so
    // placement is judged in the other builds only; this one still checks the
    // stream and the threads.
#ifdef __SANITIZE_THREAD__
    constexpr bool kTimingBuild = false;
#else
    constexpr bool kTimingBuild = true;
#endif
    // The run was held back when the server fell off real time or reported
    // late cycles, when the capture client was left out of one, or when a
    // bare thread beside it woke later than the output's lead (the pieces are
    // handed to JACK that far ahead of their moment).
    const std::size_t xruns = capture.xruns().size() - xrunsBefore;
    // The output hands each piece to JACK four periods before its moment.
    const auto lead = std::chrono::nanoseconds(
        static_cast<std::int64_t>(4e9 * capture.periodFrames() / capture.sampleRate()));
    if (std::fabs(serverSpeed - 1.0) >= 0.02 || xruns > 0 || !capture.missedCycles().empty() ||
        probeLateness >= lead) {
        run.lateBecause = "JACK at " + std::to_string(100.0 * serverSpeed) + " % of real time, " +
                          std::to_string(xruns) + " xruns, " +
                          std::to_string(capture.missedCycles().size()) +
                          " cycles the capture missed, a bare thread woken " +
                          std::to_string(probeLateness.count() / 1000) + " us late against a " +
                          std::to_string(lead.count() / 1000) + " us lead";
    }
    if (!kTimingBuild) {
        std::cout << "note: ThreadSanitizer build; piece placement not judged\n";
    }
    std::vector<double> sorted = spacingError;
    std::sort(sorted.begin(), sorted.end());
    const auto within =
        std::count_if(sorted.begin(), sorted.end(), [](double e) { return e <= 1.0; });
    if (kTimingBuild &&
        (sorted[sorted.size() / 2] > 1.0 || double(within) < 0.5 * double(sorted.size()))) {
        run.miss = "pieces off their spacing: median error " +
                   std::to_string(sorted[sorted.size() / 2]) + " samples, " +
                   std::to_string(within) + " of " + std::to_string(sorted.size()) +
                   " within a sample";
    }

    // The time: starts at the seek, advances two frames a cycle, and stays in
    // step with the frame clock.
    mtc::testkit::MtcDecoder decoder;
    std::vector<mtc::testkit::DecodedCycle> cycles;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (auto c = decoder.feed(events[i].data, i)) {
            cycles.push_back(*c);
        }
    }
    ASSERT_GE(cycles.size(), static_cast<std::size_t>(0.6 * fps));
    // The seek's time, give or take what passed before the capture caught on.
    mtc::testkit::DecodedCycle seekTime;
    seekTime.hours = 1;
    seekTime.rateCode = code;
    const long startNumber = mtc::testkit::frameNumber(seekTime);
    EXPECT_GE(mtc::testkit::frameNumber(cycles.front()), startNumber);
    EXPECT_LE(mtc::testkit::frameNumber(cycles.front()), startNumber + 60);
    // A cycle the capture client itself was left out of loses what it carried;
    // that is the sandbox server's doing, not the output's.
    const auto missed = capture.missedCycles();
    const auto captureMissedBetween = [&](std::size_t a, std::size_t b) {
        return std::any_of(missed.begin(), missed.end(), [&](jack_nframes_t f) {
            return f >= events[a].frame && f <= events[b].frame;
        });
    };
    std::vector<double> drift;  // where each piece 0 lies against its frame number
    const long firstNumber = mtc::testkit::frameNumber(cycles.front());
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i].rateCode, code);
        const long n = mtc::testkit::frameNumber(cycles[i]);
        ASSERT_GE(n, 0);
        if (i > 0 && !captureMissedBetween(cycles[i - 1].firstPiece, cycles[i].firstPiece)) {
            const long step = n - mtc::testkit::frameNumber(cycles[i - 1]);
            const std::string where =
                "cycle " + std::to_string(i) + " at " + std::to_string(cycles[i].hours) + ":" +
                std::to_string(cycles[i].minutes) + ":" + std::to_string(cycles[i].seconds) + ":" +
                std::to_string(cycles[i].frames) + ", pieces " +
                std::to_string(cycles[i - 1].firstPiece) + " and " +
                std::to_string(cycles[i].firstPiece);
            // Never a frame again or back; frames skipped are what a loop held
            // back past its catch-up does, and a miss of this run.
            EXPECT_GE(step, 2) << where;
            if (step > 2 && run.miss.empty()) {
                run.miss = std::to_string(step - 2) + " frames skipped at " + where;
            }
        }
        const double expected = double(n - firstNumber) * rate / fps;
        const double actual =
            (events[cycles[i].firstPiece].usecs - events[cycles.front().firstPiece].usecs) /
            usecsPerSample;
        drift.push_back(actual - expected);
    }
    // Piece 0 of frame n leaves n frame periods after the others, to the sample.
    std::sort(drift.begin(), drift.end());
    const double median = drift[drift.size() / 2];
    const auto inStep = std::count_if(drift.begin(), drift.end(),
                                      [&](double d) { return std::fabs(d - median) <= 1.0; });
    if (kTimingBuild && double(inStep) < 0.5 * double(drift.size()) && run.miss.empty()) {
        run.miss = "piece 0 against its frame, samples: from " + std::to_string(drift.front()) +
                   " over " + std::to_string(median) + " to " + std::to_string(drift.back());
    }
}

TEST_P(MtcJackEndToEnd, CapturedStreamDecodesAdvancesAndIsSpacedToTheSample) {
    const auto [tag, code] = GetParam();
    test::expectOnTimeOrShownLate([&, tag = tag, code = code] {
        test::TimedRun run;
        playAndJudge(tag, code, run);
        return HasFatalFailure() ? test::TimedRun{} : run;
    });
}

INSTANTIATE_TEST_SUITE_P(Rates, MtcJackEndToEnd,
                         ::testing::Values(std::make_pair(1, 0), std::make_pair(2, 1),
                                           std::make_pair(3, 2), std::make_pair(6, 3)));

// Whole cycles a check of a running stream reads: a dozen frames.
constexpr std::size_t kCyclesToHear = 6;

// Waits until `dump` has heard kCyclesToHear whole cycles; their frame numbers.
std::vector<long> cyclesHeard(const JackMidiDump& dump) {
    EXPECT_TRUE(test::waitUntil([&] { return dump.framesDecoded().size() >= kCyclesToHear; }))
        << "jack_midi_dump heard " << dump.framesDecoded().size() << " cycles";
    return dump.framesDecoded();
}

// What jack_midi_dump hears from mtc_out, as frame numbers.
std::vector<long> framesHeard(const char* dumpName) {
    JackMidiDump dump(dumpName, "Velloquarnite:mtc_out");
    EXPECT_TRUE(dump.ok()) << "jack_midi_dump could not listen to mtc_out";
    return cyclesHeard(dump);
}

// Each locate while paused makes every whole cycle that jack_midi_dump hears
// afterwards carry the new time alone: no cycle mixes pieces of the held time
// with pieces of the new one, and no earlier time comes back. The locates land
// wherever the cadence happens to be, so several are made.
TEST(MtcJackLocate, WhilePausedEveryCycleCarriesOneTime) {
    VQ_REQUIRE_SANDBOX();
    auto session = std::make_shared<jackio::JackSession>();
    MTCEncoderObject encoder(session);
    ASSERT_EQ(encoder.midiPortDescription(), "JACK port Velloquarnite:mtc_out")
        << encoder.statusText();
    encoder.setFrameRate(frameRateForTag(2));  // 25
    JackMidiDump dump("mtc_locate_dump", "Velloquarnite:mtc_out");
    ASSERT_TRUE(dump.ok());
    constexpr long kPerHour = 3600L * 25;
    encoder.setCurrentTimeSeconds(3600.0);
    encoder.start();
    encoder.pause();
    std::vector<long> targets{kPerHour};
    for (long hour = 2; hour <= 7; ++hour) {
        const long target = hour * kPerHour + 25 * (hour % 3) + hour;
        // A heard cycle of the time before, so that this locate lands inside the held stream.
        ASSERT_TRUE(test::waitUntil([&] {
            const std::vector<long> heard = dump.framesDecoded();
            return !heard.empty() && heard.back() == targets.back();
        })) << "never heard "
            << targets.back();
        encoder.setCurrentTimeSeconds(static_cast<double>(target) / 25.0);
        targets.push_back(target);
    }
    ASSERT_TRUE(test::waitUntil([&] {
        const std::vector<long> heard = dump.framesDecoded();
        return !heard.empty() && heard.back() == targets.back();
    }));
    encoder.stop();
    std::size_t reached = 0;  // index in targets of the latest time heard
    for (long frame : dump.framesDecoded()) {
        const auto at = std::find(targets.begin(), targets.end(), frame);
        ASSERT_NE(at, targets.end()) << "a cycle carried " << frame << ", a time never located";
        const auto index = static_cast<std::size_t>(at - targets.begin());
        EXPECT_GE(index, reached) << "an earlier time came back: " << frame;
        reached = std::max(reached, index);
    }
}

// Messages the server cannot take (due far ahead, so never written) fill the
// queue; the one that finds it full is lost, and the output tells.
TEST(MtcJackOutput, AFullQueueIsToldAsASendFailure) {
    VQ_REQUIRE_SANDBOX();
    jackio::JackSession session;
    std::string error;
    auto output = mtc::JackMidiOutput::open(session, error);
    ASSERT_TRUE(output) << error;
    const std::int64_t anHourAhead = mtc::steadyNowNs() + 3'600'000'000'000;
    for (std::size_t i = 0; i < mtc::MidiMessageQueue::kCapacity; ++i) {
        output->send(mtc::quarterFrameMessage(anHourAhead, 0x00));
    }
    EXPECT_EQ(output->sendFailure(), "");
    output->send(mtc::quarterFrameMessage(anHourAhead, 0x00));
    EXPECT_NE(output->sendFailure().find("queue was full"), std::string::npos)
        << output->sendFailure();
}

// The server goes away while playing and comes back under the same name: the
// status says what MTC waits for, mtc_out is registered again within the retry
// bound, its connection made by hand comes back once the other side is back,
// and the pieces carry on from the running position.
TEST(MtcJackServerLoss, IsShownAndThePortComesBackWithTheServerAndItsConnections) {
    VQ_REQUIRE_SANDBOX();
    test::ScopedJackServerName name("vq-mtc-going");  // held across the restart
    std::optional<test::PrivateJackServer> server;
    server.emplace("vq-mtc-going");
    ASSERT_TRUE(server->ready());
    MTCEncoderObject encoder(std::make_shared<jackio::JackSession>());
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.start();
    ASSERT_EQ(encoder.midiPortDescription(), "JACK port Velloquarnite:mtc_out")
        << encoder.statusText();
    std::vector<long> before;
    {
        JackMidiDump dump("mtc_dump", "Velloquarnite:mtc_out");
        ASSERT_TRUE(dump.ok());
        EXPECT_EQ(encoder.midiPortConnections(), std::vector<std::string>{"mtc_dump:input"});
        before = cyclesHeard(dump);
        ASSERT_FALSE(before.empty());

        ::testing::internal::CaptureStderr();
        server.reset();
        EXPECT_TRUE(test::waitUntil([&] { return !encoder.statusText().empty(); }, 2.0));
    }
    EXPECT_EQ(encoder.statusText(), "MTC output: waiting for the JACK server (it has shut down)");
    EXPECT_EQ(encoder.midiPortDescription(), "");
    EXPECT_EQ(encoder.playbackState(), PlaybackState::Playing);
    std::this_thread::sleep_for(3 * MTCEncoderObject::kRetryPeriod);

    server.emplace("vq-mtc-going");
    ASSERT_TRUE(server->ready());
    EXPECT_TRUE(test::waitUntil([&] { return encoder.statusText().empty(); }, 2.0))
        << encoder.statusText();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("no JACK server"), err.rfind("no JACK server")) << "said once: " << err;
    EXPECT_EQ(encoder.midiPortDescription(), "JACK port Velloquarnite:mtc_out");
    // The monitor comes back under its name; nobody connects it this time.
    JackMidiDump dump("mtc_dump", "");
    ASSERT_TRUE(dump.ok());
    // A retry every kRetryPeriod makes it; a loaded machine may take several.
    EXPECT_TRUE(test::waitUntil([&] {
        return test::jackConnectionsOf("Velloquarnite:mtc_out") ==
               std::vector<std::string>{"mtc_dump:input"};
    }));
    const double position = encoder.currentTimeSeconds();
    const std::vector<long> after = cyclesHeard(dump);
    ASSERT_FALSE(after.empty());
    EXPECT_GT(after.front(), before.back()) << "the count goes on";
    EXPECT_NEAR(after.front() / 25.0, position, 0.5) << "at the running position";
    encoder.stop();
}

// With no server at all MTC sends nothing and says so (also while playing);
// once a server comes up it sends without anyone pressing anything.
TEST(MtcWithoutJack, WaitsForAMidiSystemAndSendsWhenItComes) {
    VQ_REQUIRE_SANDBOX();
    test::ScopedJackServerName name("vq-mtc-later");
    ::testing::internal::CaptureStderr();
    MTCEncoderObject encoder(std::make_shared<jackio::JackSession>());
    encoder.start();
    std::this_thread::sleep_for(3 * MTCEncoderObject::kRetryPeriod);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(encoder.statusText().rfind("MTC output: waiting for a MIDI system (JACK: no JACK "
                                         "server is running; ALSA: ",
                                         0),
              0u)
        << encoder.statusText();
    EXPECT_EQ(err, encoder.statusText() + "\n") << "said once, the retries are quiet";
    EXPECT_EQ(encoder.midiPortDescription(), "");

    test::PrivateJackServer server("vq-mtc-later");
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(test::waitUntil([&] { return encoder.statusText().empty(); }, 2.0))
        << encoder.statusText();
    EXPECT_EQ(encoder.midiPortDescription(), "JACK port Velloquarnite:mtc_out");
    EXPECT_FALSE(framesHeard("dump_later").empty());
    encoder.stop();
}

}  // namespace
}  // namespace vq
