#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "JackCapture.h"
#include "LtcTestSupport.h"
#include "PulseRun.h"
#include "Sandbox.h"
#include "ServerFaultLog.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"

namespace vq {
namespace {

using testing::frameIndex;

const bool kPreferencesIsolated = [] {
    testing::isolatePreferences();
    return true;
}();

// LTC through PipeWire, run against a server of the test's own that
// scripts/lib/pipewire starts, as ctest does and as by hand (inside the sandbox
// without it the tests fail, so that a server that cannot start is never taken
// for a pass):
//   scripts/test -- scripts/lib/pipewire pw-jack build/asan/bin/test_ltc_pipewire
// On a loaded machine PipeWire's graph now and then does not finish a cycle in
// time (a stream's thread not woken within the period): the sink plays that
// cycle silent and the late output is dropped, a frame or two lost. PipeWire
// tells no JACK client of it and RtAudio none of its PulseAudio streams, but it
// logs it; a run with such a fault logged is set aside and another one made.
#define VQ_REQUIRE_PIPEWIRE()                                               \
    do {                                                                    \
        VQ_REQUIRE_SANDBOX();                                               \
        ASSERT_NE(std::getenv("VQ_PIPEWIRE"), nullptr)                      \
            << "no PipeWire server: run this through scripts/lib/pipewire"; \
    } while (false)

// Through PipeWire's PulseAudio layer, as most desktops play today: recorded
// from its null sink's monitor by parec. A new stream may make the graph
// change its period (its own latency, then the recording's), which can cut
// a frame or two in the first two seconds.
TEST(LtcThroughPipeWire, PulseAudioLayer) {
    VQ_REQUIRE_PIPEWIRE();
    testing::expectAWholeRun(
        [] { return testing::playIntoSink("PulseAudio: PipeWire-Null", "vq_pw_null.monitor", 50); },
        3);
}

// The ports of PipeWire's JACK layer that `port` (a full name) connects to.
std::vector<std::string> connectionsOf(jack_client_t* client, const std::string& port) {
    std::vector<std::string> names;
    if (const char** found =
            jack_port_get_all_connections(client, jack_port_by_name(client, port.c_str()))) {
        for (const char** name = found; *name != nullptr; ++name) {
            names.emplace_back(*name);
        }
        jack_free(found);
    }
    return names;
}

// Through PipeWire's JACK layer (the test runs under pw-jack): the null sink is
// a JACK client there, chosen as the device, so the output connects itself to
// its playback ports; what reaches the sink is recorded from its monitor port.
TEST(LtcThroughPipeWire, JackLayer) {
    VQ_REQUIRE_PIPEWIRE();
    testing::JackCapture capture(10.0);
    ASSERT_TRUE(capture.ok()) << capture.error();
    auto jack = std::make_shared<jackio::JackSession>();
    LTCEncoderObject encoder(jack);
    encoder.setVolume(1.0f);
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.setCurrentTimeSeconds(600.0);
    std::uint32_t sink = 0;
    for (const AudioDeviceEntry& entry :
         LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get())) {
        sink = entry.name == "JACK: PipeWire-Null" ? entry.identifier : sink;
    }
    ASSERT_NE(sink, 0u) << "PipeWire's sink is not a JACK device (is this pw-jack?)";
    encoder.setAudioDeviceID(sink);
    ASSERT_EQ(encoder.statusText(), "");
    EXPECT_EQ(encoder.samplerate(), capture.sampleRate());
    jack_status_t status{};
    jack_client_t* look = jack_client_open("ltc-look", JackNoStartServer, &status);
    ASSERT_NE(look, nullptr);
    const std::vector<std::string> sinks = connectionsOf(look, "Velloquarnite:ltc_out");
    jack_client_close(look);
    ASSERT_FALSE(sinks.empty()) << "ltc_out is connected nowhere";
    ASSERT_EQ(sinks.front().rfind("PipeWire-Null", 0), 0u)
        << sinks.front() << ": not PipeWire's sink (is this pw-jack?)";
    const std::string monitor = sinks.front().substr(0, sinks.front().find(':')) + ":monitor_FL";
    ASSERT_TRUE(capture.connectFrom(monitor)) << monitor;
    testing::expectAWholeRun(
        [&] {
            std::vector<float> samples;
            capture.take(samples);
            samples.clear();
            const std::uint64_t before = capture.xruns();
            testing::ServerFaultLog graphFaults = testing::ServerFaultLog::pipeWireGraph();
            const auto wanted = static_cast<std::size_t>(2.5 * capture.sampleRate());
            EXPECT_TRUE(test::waitUntil([&] {
                capture.take(samples);
                return samples.size() >= wanted;
            }));
            testing::PlayedRun run;
            run.underruns = capture.xruns() - before + graphFaults.take();
            const auto frames = testing::decodeAll(samples, capture.sampleRate(), 25.0);
            const long long first = frames.empty() ? 0 : frameIndex(frames.front().time, 25, false);
            run.fault = first < 600 * 25 ? "nothing from the frame sought to on"
                                         : testing::faultAfterStartUp(frames, first, 0,
                                                                      capture.sampleRate(), 55);
            return run;
        },
        10);
}

}  // namespace
}  // namespace vq
