#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "JackMidiCapture.h"
#include "MtcDecoder.h"
#include "core/TimecodeText.h"
#include "jackio/JackSession.h"
#include "mtc/MTCEncoderObject.h"

namespace vq {
namespace {

using mtc::testkit::JackMidiCapture;
using namespace std::chrono_literals;

// Through the sandbox's JACK server: a capture client of the test's own records
// what "Velloquarnite:mtc_out" sends, and a standard receiver reads it back.
class MtcJackEndToEnd : public ::testing::TestWithParam<std::pair<double, int>> {
  protected:
    void SetUp() override {
        if (std::getenv("VQ_SANDBOX") == nullptr) {
            GTEST_SKIP() << "needs the test sandbox's JACK server (run through scripts/test)";
        }
    }
};

TEST_P(MtcJackEndToEnd, CapturedStreamDecodesAdvancesAndIsSpacedToTheSample) {
    const auto [fps, code] = GetParam();
    auto session = std::make_shared<jackio::JackSession>();
    MTCEncoderObject encoder(session);
    ASSERT_EQ(encoder.midiPortDescription(), "JACK port Velloquarnite:mtc_out")
        << encoder.statusText();
    EXPECT_EQ(encoder.statusText(), "");

    std::string error;
    JackMidiCapture capture("mtc_capture", error);
    ASSERT_TRUE(capture.ok()) << error;
    ASSERT_TRUE(capture.connectFrom("Velloquarnite:mtc_out"));

    encoder.setFps(fps);
    encoder.setCurrentTimeSeconds(3600.0);
    encoder.start();
    std::this_thread::sleep_for(2s);
    encoder.stop();
    std::this_thread::sleep_for(100ms);  // let the last cycles through
    const auto events = capture.events();

    const double rate = capture.sampleRate();
    const double idealSpacing = rate / (4.0 * fps);
    ASSERT_GE(events.size(), static_cast<std::size_t>(7.0 * fps)) << "too few pieces captured";

    // Spacing of the pieces against the ideal, in samples of JACK's clock. The
    // sandbox's dummy driver makes fewer frames per second than it claims (a few
    // tenths of a percent, more under load), so the frame count alone would show
    // its drift rather than the placement; it only has to stay near nominal.
    const double usecsPerSample = 1e6 / rate;
    int withinOneSample = 0;
    double worst = 0;
    for (std::size_t i = 1; i < events.size(); ++i) {
        ASSERT_EQ(events[i].status, 0xF1);
        const double off = (events[i].usecs - events[i - 1].usecs) / usecsPerSample - idealSpacing;
        withinOneSample += std::fabs(off) <= 1.0;
        worst = std::max(worst, std::fabs(off));
    }
    // Tight figures live in the benchmark. Here the machine may be loaded and
    // built with sanitizers, and the sandbox's JACK runs without real-time
    // priority, so a few pieces may miss their cycle; none may go far astray.
    EXPECT_GE(withinOneSample, static_cast<int>(0.75 * double(events.size() - 1)));
    EXPECT_LE(worst, 0.1 * rate) << "a piece came out 100 ms or more off its moment";
    const double frameSpan = double(events.back().frame - events.front().frame);
    EXPECT_NEAR(frameSpan / double(events.size() - 1), idealSpacing, 0.05 * idealSpacing);

    // The time: starts at the seek, advances two frames a cycle, and stays in
    // step with the frame clock.
    mtc::testkit::MtcDecoder decoder;
    std::vector<mtc::testkit::DecodedCycle> cycles;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (auto c = decoder.feed(events[i].data, i)) {
            cycles.push_back(*c);
        }
    }
    ASSERT_GE(cycles.size(), static_cast<std::size_t>(0.8 * fps));
    EXPECT_EQ(cycles.front().hours, 1);
    EXPECT_EQ(cycles.front().minutes, 0);
    EXPECT_EQ(cycles.front().seconds, 0);
    EXPECT_LE(cycles.front().frames, 2);
    const long firstNumber = mtc::testkit::frameNumber(cycles.front());
    int inStep = 0;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i].rateCode, code);
        const long n = mtc::testkit::frameNumber(cycles[i]);
        ASSERT_GE(n, 0);
        if (i > 0) {
            EXPECT_EQ(n - mtc::testkit::frameNumber(cycles[i - 1]), 2);
        }
        // Piece 0 of frame n leaves n frame periods after the first one.
        const double expected = double(n - firstNumber) * rate / fps;
        const double actual =
            (events[cycles[i].firstPiece].usecs - events[cycles.front().firstPiece].usecs) /
            usecsPerSample;
        inStep += std::fabs(actual - expected) <= 1.0;
    }
    EXPECT_GE(inStep, static_cast<int>(0.75 * double(cycles.size())));
}

INSTANTIATE_TEST_SUITE_P(Rates, MtcJackEndToEnd,
                         ::testing::Values(std::make_pair(24.0, 0), std::make_pair(25.0, 1),
                                           std::make_pair(kFps2997, 2), std::make_pair(30.0, 3)));

}  // namespace
}  // namespace vq
