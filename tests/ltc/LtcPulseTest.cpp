#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "JackCapture.h"
#include "LtcTestSupport.h"
#include "ParecCapture.h"
#include "PulseRun.h"
#include "Sandbox.h"
#include "core/TimecodeText.h"
#include "ltc/LTCEncoderObject.h"
#include "ltc/RtAudioOutput.h"

namespace vq {
namespace {

using testing::DecodedFrame;
using testing::deviceNamed;
using testing::frameIndex;

const bool kPreferencesIsolated = [] {
    testing::isolatePreferences();
    return true;
}();

// The encoder on a device that plays into the sandbox's PulseAudio null sink
// (48000 Hz), recorded from the sink's monitor by parec and read back by
// libltc's decoder: every frame from the seek on, once, in order.
// A new stream may lose its first moments to the server's start-up (a frame or
// two directly, up to half a second through ALSA's pulse plugin); the rest
// must be whole.
struct PulseRoute {
    const char* device;
    int framesLostAtStart;
};

class LtcThroughPulse : public ::testing::TestWithParam<PulseRoute> {};

void PrintTo(const PulseRoute& route, std::ostream* out) {
    *out << route.device;
}

TEST_P(LtcThroughPulse, EveryFrameArrivesInOrder) {
    VQ_REQUIRE_SANDBOX();
    const auto [name, lostAtStart] = GetParam();
    testing::expectAWholeRun(
        [&] { return testing::playIntoSink(name, "vq_null.monitor", lostAtStart); }, 3);
}

INSTANTIATE_TEST_SUITE_P(Devices, LtcThroughPulse,
                         ::testing::Values(PulseRoute{"PulseAudio: Null Output", 3},
                                           PulseRoute{"ALSA: default", 12}));

// Sets an environment variable for a scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// ALSA's default PCM made a device of one rate: the ALSA JACK plugin, which runs
// only at the sandbox JACK server's rate, wired to a capture client there.
class LtcDeviceOfOneRate : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        ASSERT_TRUE(capture.ok()) << capture.error();
        ASSERT_NE(capture.sampleRate(), 48000.0) << "the JACK server must run at another rate";
    }

    // Two and a half seconds of what the device plays: what is wrong with them,
    // and the under-runs and xruns reported meanwhile.
    testing::PlayedRun recordWindow(const LTCEncoderObject& encoder) {
        std::vector<float> samples;
        capture.take(samples);
        samples.clear();
        const std::uint64_t faultsBefore = encoder.outputUnderruns() + capture.xruns();
        const auto wanted = static_cast<std::size_t>(2.5 * capture.sampleRate());
        EXPECT_TRUE(test::waitUntil([&] {
            capture.take(samples);
            return samples.size() >= wanted;
        }));
        EXPECT_EQ(capture.overflows(), 0u);
        testing::PlayedRun run;
        run.underruns = encoder.outputUnderruns() + capture.xruns() - faultsBefore;
        const auto frames = testing::decodeAll(samples, capture.sampleRate(), 25.0);
        const long long first = frames.empty() ? 0 : frameIndex(frames.front().time, 25, false);
        run.fault = first < 600 * 25
                        ? "nothing from the frame sought to on"
                        : testing::faultAfterStartUp(frames, first, 0, capture.sampleRate(), 55);
        return run;
    }

    testing::JackCapture capture{10.0};
    ScopedEnvironment alsaDefault{"VQ_ALSA_PCM", "vq_jack_only"};
};

// A rate the device lacks is not taken for the one in use: ALSA opens at the
// rate the device has; PulseAudio refuses a rate above its limit and the next
// one is asked for.
TEST_F(LtcDeviceOfOneRate, TheRateInUseIsTheOneOpened) {
    std::string error;
    auto alsa = RtAudioOutput::openAtFirstRate(AudioBackend::Alsa, "default", {48000}, error);
    ASSERT_TRUE(alsa) << error;
    EXPECT_EQ(alsa->sampleRate(), capture.sampleRate());
    auto pulse =
        RtAudioOutput::openAtFirstRate(AudioBackend::Pulse, "Null Output", {1000000, 32000}, error);
    ASSERT_TRUE(pulse) << error;
    EXPECT_EQ(pulse->sampleRate(), 32000.0);
}

// The signal ran at 48000 on the sink; moved to the device of one rate it
// follows that rate, and every frame arrives, one frame's length apart.
TEST_F(LtcDeviceOfOneRate, TheSignalFollowsTheDevice) {
    LTCEncoderObject encoder(nullptr);
    encoder.setVolume(1.0f);
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.setAudioDeviceID(deviceNamed("PulseAudio: Null Output"));
    ASSERT_EQ(encoder.samplerate(), 48000.0);
    encoder.setCurrentTimeSeconds(600.0);
    encoder.setAudioDeviceID(deviceNamed("ALSA: default"));
    ASSERT_EQ(encoder.statusText(), "");
    EXPECT_EQ(encoder.samplerate(), capture.sampleRate());
    testing::expectAWholeRun([&] { return recordWindow(encoder); }, 10);
}

// The server goes away while playing and comes back: the device keeps its
// identifier, the output says what it waits for, reopens by itself within the
// retry bound and goes on from the frame it had reached.
TEST(LtcPulseServerLoss, OutputComesBackWhenTheServerReturns) {
    VQ_REQUIRE_SANDBOX();
    testing::PrivatePulseServer server("vq-ltc-pulse");
    ASSERT_TRUE(server.ready());
    const std::uint32_t device = deviceNamed("PulseAudio: Null Output");
    ASSERT_NE(device, 0u);
    LTCEncoderObject encoder(nullptr);
    encoder.setVolume(1.0f);
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.setAudioDeviceID(device);
    ASSERT_EQ(encoder.statusText(), "");
    const auto lastFrameHeard = [] {
        testing::ParecCapture capture("vq_private.monitor", 48000);
        const auto frames = testing::decodeAll(capture.record(1.0), 48000.0, 25.0);
        return frames.empty() ? -1 : frameIndex(frames.back().time, 25, false);
    };
    const long long before = lastFrameHeard();
    ASSERT_GT(before, 0);

    server.stop();
    EXPECT_TRUE(test::waitUntil([&] { return !encoder.statusText().empty(); }, 2.0));
    EXPECT_EQ(encoder.statusText().rfind("LTC output: waiting for PulseAudio: Null Output", 0), 0u)
        << encoder.statusText();
    EXPECT_TRUE(encoder.isPlaying());
    std::this_thread::sleep_for(3 * LtcOutput::kRetryPeriod);

    server.start();
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(deviceNamed("PulseAudio: Null Output"), device) << "the identifier is stable";
    EXPECT_TRUE(test::waitUntil([&] { return encoder.statusText().empty(); }, 2.0))
        << encoder.statusText();
    const long long after = lastFrameHeard();
    EXPECT_GT(after, before) << "the count goes on";
    EXPECT_LT(after, before + 25 * 8) << "from where it was, not skipped ahead";
    encoder.stop();
}

}  // namespace
}  // namespace vq
