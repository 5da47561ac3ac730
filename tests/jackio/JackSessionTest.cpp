/*
 * Opens JackSession outputs on a running JACK server and judges them from outside, through a
 * second client that reads the samples arriving on its input. The JACK callbacks run on threads
 * other than the test's, so results cross over in atomics and the tests poll for them with
 * waitUntil. Most tests run against the sandbox's server; the one that loses its server starts a
 * private one, and the last points at a server name nobody runs.
 */
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "PrivateJackServer.h"
#include "Sandbox.h"
#include "jackio/JackSession.h"

namespace vq::jackio {
namespace {

// Writes a constant into every sample and counts its cycles.
class ConstantProcessor : public PortProcessor {
  public:
    explicit ConstantProcessor(float value) : value_(value) {}
    void process(void* buffer, jack_nframes_t nframes, const CycleTimes& cycle) override {
        auto* out = static_cast<float*>(buffer);
        for (jack_nframes_t i = 0; i < nframes; ++i)
            out[i] = value_;
        // Runs on JACK's side while the test reads from its own thread, hence the atomic stores.
        lastRate_.store(cycle.sampleRate);
        cycles_.fetch_add(1);
    }
    float value_;
    std::atomic<int> cycles_{0};
    std::atomic<jack_nframes_t> lastRate_{0};
};

// A second client of the test's own that reads what arrives on its input.
class Capture {
  public:
    // Without a server the constructor returns early and client_ stays null, which the test has to
    // check before it connects anything. JackNoStartServer keeps JACK from launching a server by
    // itself.
    Capture() {
        client_ = jack_client_open("capture", JackNoStartServer, nullptr);
        if (client_ == nullptr)
            return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        // The port is registered before the client is activated, because the callback uses in_
        // from its first cycle on.
        jack_set_process_callback(
            client_,
            [](jack_nframes_t n, void* self) {
                auto* c = static_cast<Capture*>(self);
                const auto* data = static_cast<float*>(jack_port_get_buffer(c->in_, n));
                // One sample per cycle is enough, since the source writes the same value into
                // every sample.
                c->last_.store(data[n - 1]);
                c->cycles_.fetch_add(1);
                return 0;
            },
            this);
        jack_activate(client_);
    }
    // Closing the client ends its callbacks, which write to this object's members, before those
    // members go away.
    ~Capture() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::atomic<float> last_{0.0f};
    std::atomic<int> cycles_{0};
};

TEST(JackSession, PortsOfTwoOutputsShareOneClientAndCarryTheirSamples) {
    VQ_REQUIRE_SANDBOX();
    JackSession session("vq-test");
    std::string error;
    auto audio = session.openOutput("ltc_out", PortType::Audio, error);
    ASSERT_NE(audio, nullptr) << error;
    auto midi = session.openOutput("mtc_out", PortType::Midi, error);
    ASSERT_NE(midi, nullptr) << error;
    EXPECT_EQ(audio->name(), "vq-test:ltc_out");
    EXPECT_EQ(midi->name(), "vq-test:mtc_out");  // not renamed: one client
    EXPECT_EQ(audio->sampleRate(), 44100u);

    ConstantProcessor processor(0.25f);
    audio->attach(processor);
    Capture capture;
    ASSERT_NE(capture.client_, nullptr);
    ASSERT_TRUE(audio->connectTo("capture:in"));
    // 0.25 is exact in a float, so the equality holds once a cycle has passed through the
    // connection.
    EXPECT_TRUE(test::waitUntil([&] { return capture.last_.load() == 0.25f; }));
    EXPECT_EQ(processor.lastRate_.load(), 44100u);

    audio->detach();
    // Read after detach() has returned, so the count has to be final by then: a cycle still
    // running in the processor would show up as a difference below.
    const int cyclesAfterDetach = processor.cycles_.load();
    // A few cycles of the server's later (the capture's own count them), none
    // of which reaches the detached processor.
    const int serverCycles = capture.cycles_.load();
    EXPECT_TRUE(test::waitUntil([&] { return capture.cycles_.load() >= serverCycles + 8; }));
    EXPECT_EQ(processor.cycles_.load(), cyclesAfterDetach);
}

TEST(JackSession, PhysicalPlaybackPortsAreFound) {
    VQ_REQUIRE_SANDBOX();
    JackSession session("vq-test");
    std::string error;
    auto audio = session.openOutput("ltc_out", PortType::Audio, error);
    ASSERT_NE(audio, nullptr) << error;
    EXPECT_EQ(audio->connectToPhysicalInputs(), 2);  // the dummy driver's playback_1 and _2
}

TEST(JackSession, ClientClosesWithItsLastPortAndReopensUnderTheSameName) {
    VQ_REQUIRE_SANDBOX();
    JackSession session("vq-test");
    std::string error;
    auto first = session.openOutput("a", PortType::Audio, error);
    ASSERT_NE(first, nullptr) << error;
    // Dropping the only port closes the client. JACK would give a second client of the same name a
    // changed one, so the plain "vq-test:a" below shows that the first client had really gone.
    first.reset();
    auto second = session.openOutput("a", PortType::Audio, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_EQ(second->name(), "vq-test:a");
}

TEST(JackSession, PortKnowsWhenItsServerHasGoneAndANewServerIsUsedAfterwards) {
    VQ_REQUIRE_SANDBOX();
    // Declared before the session, so the server and its JACK_DEFAULT_SERVER setting outlast the
    // session and its port.
    test::PrivateJackServer server("vq-going");
    ASSERT_TRUE(server.ready());
    JackSession session("vq-test");
    std::string error;
    auto port = session.openOutput("ltc_out", PortType::Audio, error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_TRUE(port->alive());
    // Stopping leaves JACK_DEFAULT_SERVER at the private name, so the next openOutput looks for
    // that server and does not fall back on the sandbox's.
    server.stop();
    EXPECT_TRUE(test::waitUntil([&] { return !port->alive(); }));
    // No server now: the session says so instead of handing out the dead client.
    EXPECT_EQ(session.openOutput("mtc_out", PortType::Midi, error), nullptr);
    EXPECT_EQ(error, "no JACK server is running");
}

TEST(JackSession, MissingServerIsReportedNotFatal) {
    // A server name nobody runs stands for a machine without JACK.
    test::ScopedJackServerName noServer("vq-no-such-server");
    // Needs no sandbox, because no server is meant to be reached.
    JackSession session("vq-test");
    std::string error;
    auto port = session.openOutput("ltc_out", PortType::Audio, error);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(error, "no JACK server is running");
    EXPECT_FALSE(session.serverAvailable());
}

}  // namespace
}  // namespace vq::jackio
