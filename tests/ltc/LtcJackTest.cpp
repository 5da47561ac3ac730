#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "JackCapture.h"
#include "JackLsp.h"
#include "LtcTestSupport.h"
#include "PrivateJackServer.h"
#include "Sandbox.h"
#include "TimedRun.h"
#include "core/TimecodeText.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {
namespace {

using testing::DecodedFrame;
using testing::frameIndex;

const bool kPreferencesIsolated = [] {
    testing::isolatePreferences();
    return true;
}();

// The identifier stored before "JACK: system" had company still stands for it.
const std::uint32_t kJackDevice = audioDeviceIdentifier(AudioBackend::Jack, "system");
const std::uint32_t kUnconnected = audioDeviceIdentifier(AudioBackend::Jack, "");

std::string text(const SMPTETimecode& t) {
    return formatTimecode(t.hours, t.mins, t.secs, t.frame);
}

// The encoder on the JACK device with a capture client listening to ltc_out.
class LtcThroughJack : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        jack = std::make_shared<jackio::JackSession>();
        encoder = std::make_unique<LTCEncoderObject>(jack);
        encoder->setVolume(1.0f);
        encoder->setAudioDeviceID(kJackDevice);
        ASSERT_TRUE(encoder->isPlaying()) << encoder->statusText();
        ASSERT_EQ(encoder->statusText(), "");
        EXPECT_EQ(encoder->audioDeviceName(), "JACK: system");
        EXPECT_EQ(encoder->outputName(), "JACK port Velloquarnite:ltc_out → system");
        ASSERT_TRUE(capture.ok()) << capture.error();
        EXPECT_EQ(encoder->samplerate(), capture.sampleRate()) << "the encoder follows the server";
        ASSERT_TRUE(capture.connectFrom("Velloquarnite:ltc_out"));
        const std::uint64_t before = capture.received();
        ASSERT_TRUE(test::waitUntil([&] { return capture.received() > before + 4096; }));
    }

    // Forgets what has arrived so far.
    void drain() {
        std::vector<float> old;
        capture.take(old);
    }

    // What arrives in the next `seconds` (after what is already waiting).
    std::vector<float> record(double seconds) {
        std::vector<float> samples;
        const auto wanted = static_cast<std::size_t>(seconds * capture.sampleRate());
        EXPECT_TRUE(test::waitUntil([&] {
            capture.take(samples);
            return samples.size() >= wanted;
        }));
        EXPECT_EQ(capture.overflows(), 0u);
        return samples;
    }

    std::vector<DecodedFrame> decode(const std::vector<float>& samples, std::size_t from = 0) {
        return testing::decodeAll(
            {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()},
            capture.sampleRate(), encoder->frameRate().rate);
    }

    struct Window {
        std::vector<DecodedFrame> frames;
        std::string fault;  // empty when every frame is there, once, in order
        std::uint64_t xruns = 0;
    };

    // Seeks while playing, records three seconds, and checks that every frame
    // from the seek position on is there, once, in order.
    Window seekAndRecord(double seconds, int nominalFps, bool dropFrame) {
        Window w;
        const FrameRate& rate = encoder->frameRate();
        const double fps = rate.rate;
        drain();
        const std::uint64_t xruns = capture.xruns();
        encoder->setCurrentTimeSeconds(seconds);
        const TimecodeFields f = splitSeconds(seconds, rate);
        const SMPTETimecode wanted{{}, 0, 0, 0, f.hours, f.minutes, f.seconds, f.frames};
        const long long start = frameIndex(wanted, nominalFps, dropFrame);
        const std::vector<float> samples = record(3.2);
        w.xruns = capture.xruns() - xruns;
        // The seek empties the queue, so the output plays one silent buffer and
        // then LTC from the new position. LTC itself never holds a run of exact
        // zeros; decoding starts where the silence ends, as after a cut in a tape
        // (libltc's decoder needs an edge to lock on to the first bit).
        const std::size_t period = 256;
        std::size_t zeros = 0, resume = samples.size();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] == 0.0f) {
                ++zeros;
            } else if (zeros >= period) {
                resume = i;
                break;
            } else {
                zeros = 0;
            }
        }
        if (resume == samples.size()) {
            w.fault = "no silent buffer after the seek";
            return w;
        }
        w.frames = decode(samples, resume);
        if (w.frames.size() + 3 < static_cast<std::size_t>(3.0 * fps)) {
            w.fault = "only " + std::to_string(w.frames.size()) + " frames in three seconds";
        }
        for (std::size_t i = 0; i < w.frames.size() && w.fault.empty(); ++i) {
            const DecodedFrame& d = w.frames[i];
            if (frameIndex(d.time, nominalFps, dropFrame) != start + static_cast<long long>(i)) {
                w.fault = "frame " + std::to_string(i) + " is " + text(d.time) + ", wanted " +
                          std::to_string(start + static_cast<long long>(i)) + " frames from " +
                          text(wanted);
            } else if (d.frame.dfbit != (dropFrame ? 1u : 0u)) {
                w.fault = "drop-frame flag wrong at " + text(d.time);
            }
        }
        return w;
    }

    // The dummy driver on a loaded machine sometimes misses a cycle (an xrun),
    // which cuts the signal for every client alike. A fault is excused only in a
    // window where the server reported one; then the check is repeated.
    std::vector<DecodedFrame> seekAndCheck(double seconds, int nominalFps, bool dropFrame) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            Window w = seekAndRecord(seconds, nominalFps, dropFrame);
            if (w.fault.empty() || w.xruns == 0) {
                EXPECT_EQ(w.fault, "");
                return std::move(w.frames);
            }
            std::cerr << "window with " << w.xruns << " xruns set aside: " << w.fault << "\n";
        }
        ADD_FAILURE() << "every window had xruns and a fault";
        return {};
    }

    // Stops and starts again, a second of LTC heard on either side. The signal
    // is rendered at the server's pace and the position kept on the steady
    // clock, so where a restart resumes is judged only while the server kept
    // time.
    test::TimedRun stopAndStart() {
        test::TimedRun run;
        drain();
        const std::uint64_t xruns = capture.xruns();
        const std::uint64_t firstSample = capture.received();
        const auto from = std::chrono::steady_clock::now();
        const std::vector<DecodedFrame> before = decode(record(1.0));
        encoder->stop();
        EXPECT_FALSE(encoder->isPlaying());
        // Until the stopped output is heard as silence: a whole period of it.
        std::vector<float> heard;
        EXPECT_TRUE(test::waitUntil([&] {
            capture.take(heard);
            const auto nonZero =
                std::find_if(heard.rbegin(), heard.rend(), [](float s) { return s != 0.0f; });
            return nonZero - heard.rbegin() >= 256;
        })) << "the stopped output is not silent";
        encoder->start();
        EXPECT_TRUE(encoder->isPlaying()) << encoder->statusText();
        drain();
        const std::vector<DecodedFrame> after = decode(record(1.0));
        const double elapsedS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        const double playedS = double(capture.received() - firstSample) / capture.sampleRate();
        if (before.empty() || after.empty()) {
            run.miss = "no LTC decoded " + std::string(before.empty() ? "before" : "after");
        } else {
            const long long gap = frameIndex(after.front().time, 25, false) -
                                  frameIndex(before.back().time, 25, false);
            // Frames encoded before the stop but not yet played play after the
            // start; at most the frame cut by the stop and the ones around the
            // reconnection are lost to the decoder: not reset, not skipped ahead.
            if (gap < 1 || gap > 12) {
                run.miss = "resumed " + std::to_string(gap) + " frames after " +
                           text(before.back().time) + " at " + text(after.front().time);
            }
        }
        const double offFrames = std::fabs(playedS - elapsedS) * 25.0;
        if (capture.xruns() > xruns || offFrames >= 1.0) {
            run.lateBecause = std::to_string(capture.xruns() - xruns) + " xruns, the server " +
                              std::to_string(offFrames) + " frames off real time";
        }
        return run;
    }

    std::shared_ptr<jackio::JackSession> jack;
    std::unique_ptr<LTCEncoderObject> encoder;
    testing::JackCapture capture{30.0};
};

TEST_F(LtcThroughJack, EveryFrameArrivesInOrderAt25) {
    encoder->setFrameRate(frameRateForTag(2));  // 25
    seekAndCheck(600.0, 25, false);             // 00:10:00:00
}

TEST_F(LtcThroughJack, DropFrameAt2997SkipsFramesAcrossAMinute) {
    const FrameRate& dropFrame = frameRateForTag(3);  // 29.97 DF
    encoder->setFrameRate(dropFrame);
    const auto frames = seekAndCheck(sumFields({0, 0, 59, 20}, dropFrame), 30, true);
    const auto last = std::find_if(frames.begin(), frames.end(), [](const DecodedFrame& d) {
        return text(d.time) == "00 : 00 : 59 : 29";
    });
    ASSERT_NE(last, frames.end());
    ASSERT_NE(last + 1, frames.end());
    EXPECT_EQ(text((last + 1)->time), "00 : 01 : 00 : 02");
}

TEST_F(LtcThroughJack, StopAndStartGoOnWhereTheOutputStopped) {
    encoder->setFrameRate(frameRateForTag(2));  // 25
    test::expectOnTimeOrShownLate([&] { return stopAndStart(); });
}

TEST_F(LtcThroughJack, DeviceChoiceAndListSurviveARestart) {
    const auto devices = LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get());
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(devices[0], (AudioDeviceEntry{kUnconnected, "JACK: not connected"}));
    EXPECT_EQ(devices[1], (AudioDeviceEntry{kJackDevice, "JACK: system"}));
    EXPECT_EQ(LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get()), devices)
        << "identifiers survive re-enumeration";
    EXPECT_EQ(UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, 0),
              static_cast<std::int64_t>(kJackDevice));
    // The next launch's encoder, made while this one still holds the port (as
    // the main controller does), finds and uses the same device.
    LTCEncoderObject next(jack);
    EXPECT_EQ(next.audioDeviceID(), kJackDevice);
    encoder.reset();
    next.start();
    EXPECT_TRUE(next.isPlaying()) << next.statusText();
}

TEST(LtcWithoutJack, WaitsForTheServerAndPlaysWhenItComes) {
    VQ_REQUIRE_SANDBOX();
    UserDefaultsUtil::saveLong(kJackDevice, prefs::kEncoderDevice);
    test::ScopedJackServerName name("vq-ltc-later");
    auto jack = std::make_shared<jackio::JackSession>();
    LTCEncoderObject encoder(jack);
    EXPECT_EQ(encoder.audioDeviceID(), kJackDevice);
    ::testing::internal::CaptureStderr();
    encoder.start();
    std::this_thread::sleep_for(3 * LtcOutput::kRetryPeriod);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(encoder.isPlaying()) << "playing as asked, waiting for its output";
    EXPECT_EQ(encoder.statusText(),
              "LTC output: waiting for JACK: system — no JACK server is running");
    EXPECT_EQ(err, encoder.statusText() + "\n") << "said once, the retries are quiet";

    test::PrivateJackServer server("vq-ltc-later");
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(test::waitUntil([&] { return encoder.statusText().empty(); }, 2.0))
        << encoder.statusText();
    testing::JackCapture capture(5.0);
    ASSERT_TRUE(capture.connectFrom("Velloquarnite:ltc_out"));
    EXPECT_TRUE(test::waitUntil([&] { return capture.received() > 4096; }));
    encoder.stop();
    EXPECT_EQ(encoder.statusText(), "");
}

// The server goes away while playing and comes back under the same name: the
// output says what it waits for, reopens by itself within the retry bound, and
// the signal goes on from the frame it had reached.
TEST(LtcJackServerLoss, OutputComesBackWhenTheServerReturns) {
    VQ_REQUIRE_SANDBOX();
    // Held across the restart, so that no client turns to the sandbox's server.
    test::ScopedJackServerName name("vq-ltc-going");
    std::optional<test::PrivateJackServer> server;
    server.emplace("vq-ltc-going");
    ASSERT_TRUE(server->ready());
    auto jack = std::make_shared<jackio::JackSession>();
    LTCEncoderObject encoder(jack);
    encoder.setVolume(1.0f);
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.setAudioDeviceID(kJackDevice);
    ASSERT_EQ(encoder.statusText(), "");
    const auto lastFrameHeard = [&] {
        testing::JackCapture capture(5.0);
        EXPECT_TRUE(capture.connectFrom("Velloquarnite:ltc_out"));
        std::vector<float> samples;
        EXPECT_TRUE(test::waitUntil([&] {
            capture.take(samples);
            return samples.size() > static_cast<std::size_t>(capture.sampleRate());
        }));
        const auto frames = testing::decodeAll(samples, capture.sampleRate(), 25.0);
        return frames.empty() ? -1 : frameIndex(frames.back().time, 25, false);
    };
    const long long before = lastFrameHeard();
    ASSERT_GT(before, 0);

    ::testing::internal::CaptureStderr();
    server.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !encoder.statusText().empty(); }, 2.0));
    EXPECT_EQ(encoder.statusText(),
              "LTC output: waiting for JACK: system — the audio server has shut down");
    EXPECT_TRUE(encoder.isPlaying());
    std::this_thread::sleep_for(3 * LtcOutput::kRetryPeriod);
    const double heldAt = encoder.currentTimeSeconds();

    server.emplace("vq-ltc-going");
    ASSERT_TRUE(server->ready());
    EXPECT_TRUE(test::waitUntil([&] { return encoder.statusText().empty(); }, 2.0))
        << encoder.statusText();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("no JACK server"), err.rfind("no JACK server")) << err;
    EXPECT_GE(encoder.currentTimeSeconds(), heldAt);
    const long long after = lastFrameHeard();
    EXPECT_GT(after, before) << "the count goes on";
    EXPECT_LT(after, before + 25 * 8) << "from where it was, not skipped ahead";
}

// The port is the user's to patch: what is connected to it, by hand or by the
// chosen entry, stays through Stop and Start and comes back with a restarted
// server, as jack_lsp sees it.
struct Routing {
    const char* name;
    const char* client;  // the chooser's entry: "" for "JACK: not connected"
    const char* byHand;  // connected with jack_connect after the first start
    std::vector<std::string> connected;
    const char* shown;  // the output's name, as a status line shows it
};

class LtcJackRouting : public ::testing::TestWithParam<Routing> {};

TEST_P(LtcJackRouting, ConnectionsStayThroughStopStartAndComeBackWithTheServer) {
    VQ_REQUIRE_SANDBOX();
    const Routing& routing = GetParam();
    const std::string port = "Velloquarnite:ltc_out";
    test::ScopedJackServerName name("vq-ltc-routing");  // held across the restart
    std::optional<test::PrivateJackServer> server;
    server.emplace("vq-ltc-routing");
    ASSERT_TRUE(server->ready());
    auto jack = std::make_shared<jackio::JackSession>();
    LTCEncoderObject encoder(jack);
    encoder.setAudioDeviceID(audioDeviceIdentifier(AudioBackend::Jack, routing.client));
    ASSERT_EQ(encoder.statusText(), "");
    if (*routing.byHand != '\0') {
        ASSERT_TRUE(test::jackConnectByHand(port, routing.byHand));
    }
    EXPECT_EQ(test::jackConnectionsOf(port), routing.connected);
    // A patchbay's change shows within the retry period.
    EXPECT_TRUE(test::waitUntil([&] { return encoder.outputName() == routing.shown; }))
        << encoder.outputName();

    encoder.stop();
    EXPECT_EQ(test::jackConnectionsOf(port), routing.connected) << "kept while stopped";
    encoder.start();
    EXPECT_EQ(test::jackConnectionsOf(port), routing.connected) << "after Start";

    ::testing::internal::CaptureStderr();
    server.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !encoder.statusText().empty(); }, 2.0));
    server.emplace("vq-ltc-routing");
    ASSERT_TRUE(server->ready());
    EXPECT_TRUE(
        test::waitUntil([&] { return test::jackConnectionsOf(port) == routing.connected; }, 2.0))
        << "after the restart: " << ::testing::PrintToString(test::jackConnectionsOf(port));
    ::testing::internal::GetCapturedStderr();
    // The status clears at the retry that found the server, which may come
    // after the connections are back.
    EXPECT_TRUE(test::waitUntil([&] { return encoder.statusText().empty(); }))
        << encoder.statusText();
    EXPECT_TRUE(test::waitUntil([&] { return encoder.outputName() == routing.shown; }))
        << encoder.outputName();
}

INSTANTIATE_TEST_SUITE_P(Entries, LtcJackRouting,
                         ::testing::Values(Routing{"NotConnectedPatchedByHand",
                                                   "",
                                                   "system:playback_2",
                                                   {"system:playback_2"},
                                                   "JACK port Velloquarnite:ltc_out → system"},
                                           Routing{"SystemPlayback",
                                                   "system",
                                                   "",
                                                   {"system:playback_1", "system:playback_2"},
                                                   "JACK port Velloquarnite:ltc_out → system"}),
                         [](const ::testing::TestParamInfo<Routing>& entry) {
                             return std::string(entry.param.name);
                         });

// A new user's LTC goes nowhere until they say where: loud timecode on the
// main speakers is not a default. Choosing an entry connects it; choosing
// another takes back only what the entry made.
TEST(LtcJackChoice, ANewUserIsNotConnectedAndAnEntryConnectsIt) {
    VQ_REQUIRE_SANDBOX();
    UserDefaultsUtil::resetDefaults();
    const std::string port = "Velloquarnite:ltc_out";
    auto jack = std::make_shared<jackio::JackSession>();
    LTCEncoderObject encoder(jack);
    EXPECT_EQ(encoder.audioDeviceID(), kUnconnected);
    EXPECT_EQ(encoder.audioDeviceName(), "JACK: not connected");
    EXPECT_EQ(test::jackConnectionsOf(port), std::vector<std::string>{})
        << "the port is there to patch before any Start";
    encoder.start();
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_EQ(test::jackConnectionsOf(port), std::vector<std::string>{});

    testing::JackCapture capture(5.0);
    ASSERT_TRUE(capture.connectFrom(port));  // by hand, in a way
    encoder.setAudioDeviceID(kJackDevice);
    EXPECT_EQ(
        test::jackConnectionsOf(port),
        (std::vector<std::string>{"ltc-capture:in", "system:playback_1", "system:playback_2"}));
    encoder.setAudioDeviceID(kUnconnected);
    EXPECT_EQ(test::jackConnectionsOf(port), std::vector<std::string>{"ltc-capture:in"});
    encoder.stop();
}

// A second instance's client is renamed by the server; its output says which
// port is its own, and that nothing is connected to it.
TEST(LtcJackChoice, ASecondInstanceNamesItsOwnPort) {
    VQ_REQUIRE_SANDBOX();
    UserDefaultsUtil::resetDefaults();
    LTCEncoderObject first(std::make_shared<jackio::JackSession>());
    LTCEncoderObject second(std::make_shared<jackio::JackSession>());
    EXPECT_EQ(first.outputName(), "JACK port Velloquarnite:ltc_out → not connected");
    EXPECT_EQ(second.outputName(), "JACK port Velloquarnite-01:ltc_out → not connected");
}

}  // namespace
}  // namespace vq
