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
#include "Sandbox.h"
#include "core/TimecodeText.h"
#include "ltc/LTCEncoderObject.h"
#include "ltc/RtAudioOutput.h"

namespace vq {
namespace {

using testing::DecodedFrame;
using testing::frameIndex;

const bool kPreferencesIsolated = [] {
    testing::isolatePreferences();
    return true;
}();

// The device of the list with this display name; 0 when there is none.
std::uint32_t deviceNamed(const std::string& name) {
    for (const AudioDeviceEntry& entry :
         LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(nullptr)) {
        if (entry.name == name) {
            return entry.identifier;
        }
    }
    return 0;
}

// What is wrong with a run of decoded frames that should count up by one from
// `first` at 25 fps; empty when nothing is.
std::string faultIn(const std::vector<DecodedFrame>& frames, long long first) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const long long index = frameIndex(frames[i].time, 25, false);
        if (index != first + static_cast<long long>(i)) {
            return "frame " + std::to_string(i) + " is " + std::to_string(index) + ", wanted " +
                   std::to_string(first + static_cast<long long>(i));
        }
    }
    return {};
}

// What is wrong with a recording of 25 fps LTC that should start at frame
// `first`: the decoder locks on in the first frame, which may be lost, and a new
// stream may lose `lostAtStart` more to its start-up; every frame after that
// must be there (at least `leastFrames`), in order, one frame's worth of samples
// at `sampleRate` apart (a signal rendered at another rate than its stream
// plays at is not).
std::string faultAfterStartUp(const std::vector<DecodedFrame>& frames, long long first,
                              int lostAtStart, double sampleRate, std::size_t leastFrames) {
    const long long settled = first + 1 + lostAtStart;
    std::vector<DecodedFrame> rest;
    for (const DecodedFrame& frame : frames) {
        if (frameIndex(frame.time, 25, false) >= settled || !rest.empty()) {
            rest.push_back(frame);
        }
    }
    if (frames.empty() || frameIndex(frames.front().time, 25, false) < first) {
        return "nothing from frame " + std::to_string(first) + " on";
    }
    if (rest.size() < leastFrames) {
        return "only " + std::to_string(rest.size()) + " frames after the start-up";
    }
    if (std::string fault = faultIn(rest, settled); !fault.empty()) {
        return fault;
    }
    const double spacing = static_cast<double>(rest.back().startSample - rest.front().startSample) /
                           static_cast<double>(rest.size() - 1);
    if (std::abs(spacing * 25.0 / sampleRate - 1.0) > 0.005) {
        return "frames are " + std::to_string(spacing) + " samples apart, wanted " +
               std::to_string(sampleRate / 25.0);
    }
    return {};
}

// The rates of the streams playing into the sandbox's PulseAudio server, as the
// server reports them.
std::vector<unsigned int> sinkInputRates() {
    std::vector<unsigned int> rates;
    FILE* pactl = popen("pactl list sink-inputs short", "r");
    if (pactl == nullptr) {
        return rates;
    }
    char line[512];
    const std::regex rate("([0-9]+)Hz");
    while (std::fgets(line, sizeof line, pactl) != nullptr) {
        std::cmatch match;
        if (std::regex_search(line, match, rate)) {
            rates.push_back(static_cast<unsigned int>(std::stoul(match[1])));
        }
    }
    pclose(pactl);
    return rates;
}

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

// One run from a fresh start: what is wrong with it (empty when nothing is) and
// how many under-runs the back end reported meanwhile.
struct PlayedRun {
    std::string fault;
    std::uint64_t underruns = 0;
};

PlayedRun playAndDecode(const char* name, int lostAtStart) {
    PlayedRun run;
    const std::uint32_t device = deviceNamed(name);
    if (device == 0) {
        run.fault = std::string(name) + " is not listed";
        return run;
    }
    LTCEncoderObject encoder(nullptr);
    encoder.setVolume(1.0f);
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.setCurrentTimeSeconds(600.0);      // 00:10:00:00
    testing::ParecCapture capture("vq_null.monitor", 48000);
    encoder.setAudioDeviceID(device);
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_EQ(encoder.outputName(), name);
    EXPECT_EQ(encoder.samplerate(), 48000.0) << "the sink's own rate, not resampled";
    // Four seconds, of which the stream's start-up may take the first.
    const std::vector<float> samples = capture.record(4.0);
    EXPECT_EQ(sinkInputRates(), std::vector<unsigned int>{48000}) << "as the server sees it";
    run.underruns = encoder.outputUnderruns();
    encoder.stop();
    run.fault = faultAfterStartUp(testing::decodeAll(samples, 48000.0, 25.0), 600 * 25, lostAtStart,
                                  48000.0, 70);
    return run;
}

// A fault is excused only in a run where the back end reported an under-run
// (a loaded machine); then the run is repeated.
TEST_P(LtcThroughPulse, EveryFrameArrivesInOrder) {
    VQ_REQUIRE_SANDBOX();
    const auto [name, lostAtStart] = GetParam();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const PlayedRun run = playAndDecode(name, lostAtStart);
        if (run.fault.empty() || run.underruns == 0) {
            EXPECT_EQ(run.fault, "");
            return;
        }
        std::cerr << "run with " << run.underruns << " under-runs set aside: " << run.fault << "\n";
    }
    ADD_FAILURE() << "every run had under-runs and a fault";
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
    PlayedRun recordWindow(const LTCEncoderObject& encoder) {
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
        PlayedRun run;
        run.underruns = encoder.outputUnderruns() + capture.xruns() - faultsBefore;
        const auto frames = testing::decodeAll(samples, capture.sampleRate(), 25.0);
        const long long first = frames.empty() ? 0 : frameIndex(frames.front().time, 25, false);
        run.fault = first < 600 * 25
                        ? "nothing from the frame sought to on"
                        : faultAfterStartUp(frames, first, 0, capture.sampleRate(), 55);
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
    // The dummy JACK driver on a loaded machine misses cycles now and then,
    // which cuts the signal: a fault is excused only in a window where the
    // server or the device reported one; then another window is checked.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const PlayedRun run = recordWindow(encoder);
        if (run.fault.empty() || run.underruns == 0) {
            EXPECT_EQ(run.fault, "");
            return;
        }
        std::cerr << "window with " << run.underruns
                  << " under-runs or xruns set aside: " << run.fault << "\n";
    }
    ADD_FAILURE() << "every window had xruns and a fault";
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
