#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LtcTestSupport.h"
#include "ParecCapture.h"
#include "Sandbox.h"
#include "core/TimecodeText.h"
#include "ltc/LTCEncoderObject.h"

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
    std::cerr << name << ": the encoder runs at " << encoder.samplerate()
              << " Hz into a sink at 48000 Hz\n";
    // Four seconds, of which the stream's start-up may take the first.
    const std::vector<float> samples = capture.record(4.0);
    run.underruns = encoder.outputUnderruns();
    encoder.stop();
    const std::vector<DecodedFrame> frames = testing::decodeAll(samples, 48000.0, 25.0);
    // The decoder locks on to the signal in its first frame, which may be lost,
    // and the stream's start-up may take a few more: every frame from the one
    // after that window on must be there.
    const long long settled = 600 * 25 + 1 + lostAtStart;
    std::vector<DecodedFrame> rest;
    for (const DecodedFrame& frame : frames) {
        if (frameIndex(frame.time, 25, false) >= settled || !rest.empty()) {
            rest.push_back(frame);
        }
    }
    if (frames.empty() || frameIndex(frames.front().time, 25, false) < 600 * 25) {
        run.fault = "nothing from the frame sought to on";
    } else if (rest.size() < 70) {
        run.fault = "only " + std::to_string(rest.size()) + " frames after the start-up";
    } else {
        run.fault = faultIn(rest, settled);
    }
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
