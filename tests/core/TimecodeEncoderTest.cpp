/*
 * Pins down how an encoder's transport and frame rate calls change its flags and what observers
 * hear while they do. A Recorder subscribes to an encoder and turns announcements into text, which
 * the table of transport cases compares with an expected sequence. The remaining tests cover rate
 * entries, keyed observers and the calling thread. The last one destroys a running subclass to see
 * that its output stops once and that the final announcement finds the encoder not playing.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "core/TimecodeText.h"

namespace vq {
namespace {

// Records every announcement as "will:key" / "did:key", with the flag values
// seen at that moment.
struct Recorder {
    explicit Recorder(TimecodeEncoder& encoder) : encoder_(encoder) {
        // The empty key subscribes to changes of whatever key, which lets one observer see the
        // order across isPlaying, isPaused and frameRate.
        token_ = encoder.addObserver("", [this](std::string_view key, Change phase) {
            events.push_back(std::string(phase == Change::Will ? "will:" : "did:") +
                             std::string(key));
        });
    }
    // The callback holds this Recorder's address, so it has to be removed before events goes away;
    // the encoder must therefore outlive the Recorder.
    ~Recorder() { encoder_.removeObserver(token_); }
    TimecodeEncoder& encoder_;
    Observable::Token token_ = 0;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST(TimecodeEncoder, NewEncoderIsStoppedUnpausedAt30AndHasNoTimeOfItsOwn) {
    TimecodeEncoder encoder;
    EXPECT_FALSE(encoder.isPlaying());
    EXPECT_FALSE(encoder.isPaused());
    EXPECT_EQ(encoder.frameRate().tag, kDefaultFrameRateTag);
    EXPECT_EQ(encoder.frameRate().rate, 30.0);
    // The base encoder ignores a time set on it: 12.0 goes in, 0.0 is read back, and there is no
    // time text.
    encoder.setCurrentTimeSeconds(12.0);
    EXPECT_EQ(encoder.currentTimeSeconds(), 0.0);
    EXPECT_FALSE(encoder.currentTimeString().has_value());
    EXPECT_EQ(encoder.statusText(), "");
}

// One row of the transport table: the calls in before bring a new encoder to a state, then action
// is the single call whose announcements and final flags are checked.
struct TransportCase {
    const char* name;
    std::vector<void (TimecodeEncoder::*)()> before;
    void (TimecodeEncoder::*action)();
    Events announcements;
    bool playing, paused;
};

class TransportRules : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportRules, AnnouncesInOrderAndLeavesTheFlags) {
    const TransportCase& c = GetParam();
    TimecodeEncoder encoder;
    for (auto op : c.before)
        (encoder.*op)();
    // Subscribing after the preparing calls keeps their announcements out of the comparison.
    Recorder recorder(encoder);
    (encoder.*c.action)();
    EXPECT_EQ(recorder.events, c.announcements);
    EXPECT_EQ(encoder.isPlaying(), c.playing);
    EXPECT_EQ(encoder.isPaused(), c.paused);
}

// A start announces three changes, not one: isPlaying, then isPaused as the pause is cleared, then
// isPlaying again. The sequence is the same whether or not the encoder was paused.
const Events kStart = {"will:isPlaying", "did:isPlaying",  "will:isPaused",
                       "did:isPaused",   "will:isPlaying", "did:isPlaying"};
const Events kStop = {"will:isPlaying", "did:isPlaying"};
const Events kPause = {"will:isPaused", "did:isPaused"};

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportRules,
    ::testing::Values(
        TransportCase{"StartFromNew", {}, &TimecodeEncoder::start, kStart, true, false},
        TransportCase{"StartWhilePausedClearsPause",
                      {&TimecodeEncoder::start, &TimecodeEncoder::pause},
                      &TimecodeEncoder::start,
                      kStart,
                      true,
                      false},
        TransportCase{"StopWhilePausedKeepsPause",
                      {&TimecodeEncoder::start, &TimecodeEncoder::pause},
                      &TimecodeEncoder::stop,
                      kStop,
                      false,
                      true},
        TransportCase{"PauseWhileStopped", {}, &TimecodeEncoder::pause, kPause, false, true},
        TransportCase{"SecondStopStillAnnounces",
                      {&TimecodeEncoder::stop},
                      &TimecodeEncoder::stop,
                      kStop,
                      false,
                      false},
        TransportCase{"UnpauseWhilePausedRunning",
                      {&TimecodeEncoder::start, &TimecodeEncoder::pause},
                      &TimecodeEncoder::unpause,
                      kPause,
                      true,
                      false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TimecodeEncoder, SetFrameRateKeepsTheTableEntryAndAnnounces) {
    TimecodeEncoder encoder;
    Recorder recorder(encoder);
    for (const FrameRate& rate : frameRates()) {
        encoder.setFrameRate(rate);
        EXPECT_EQ(&encoder.frameRate(), &rate);
    }
    // A copy is taken by its tag: readers on other threads hold the table's entry.
    FrameRate copy = frameRateForTag(3);
    encoder.setFrameRate(copy);
    EXPECT_EQ(&encoder.frameRate(), &frameRateForTag(3));
    // Each call announces a Will and a Did, the copy of an entry already in the table included:
    // seven rates and one copy make 16 events.
    EXPECT_EQ(recorder.events.size(), 2 * (frameRates().size() + 1));
    EXPECT_EQ(recorder.events.front(), "will:frameRate");
}

TEST(TimecodeEncoder, ObserversGetOnlyTheirKeyAndCanBeRemoved) {
    TimecodeEncoder encoder;
    int paused = 0;
    const auto token = encoder.addObserver("isPaused", [&](std::string_view, Change) { ++paused; });
    encoder.start();  // one unpause inside: two announcements
    EXPECT_EQ(paused, 2);
    encoder.removeObserver(token);
    encoder.pause();
    EXPECT_EQ(paused, 2);
}

TEST(TimecodeEncoder, AnnouncesOnTheThreadThatMadeTheChange) {
    TimecodeEncoder encoder;
    std::thread::id seen;
    encoder.addObserver("isPlaying",
                        [&](std::string_view, Change) { seen = std::this_thread::get_id(); });
    std::thread worker([&] { encoder.stop(); });
    // The id has to be read before join, because a joined thread object no longer carries one. The
    // join also makes the worker's write to seen visible here.
    const auto workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(seen, workerId);
}

// An encoder with output of its own, torn down while running.
class OutputEncoder : public TimecodeEncoder {
  public:
    explicit OutputEncoder(int& stops) : stops_(stops) {}
    // By the time the base destructor runs, a virtual call no longer reaches this class, so the
    // subclass has to stop its own output while running_ and stops_ are still usable.
    ~OutputEncoder() override { stop(); }
    void stop() override {
        TimecodeEncoder::stop();
        // The flag makes a repeated stop harmless to the count: the base call above announces
        // again, but stops_ grows only on the first stop after a start.
        if (running_) {
            running_ = false;
            ++stops_;
        }
    }
    void start() override {
        TimecodeEncoder::start();
        running_ = true;
    }
    int& stops_;
    bool running_ = false;
};

TEST(TimecodeEncoder, TeardownStopsOutputOnceAndEndsWithIsPlayingFalse) {
    int stops = 0;
    std::vector<bool> playingSeen;
    {
        auto encoder = std::make_unique<OutputEncoder>(stops);
        encoder->start();
        auto* raw = encoder.get();
        encoder->addObserver("isPlaying", [&, raw](std::string_view, Change phase) {
            // The observer also fires while the encoder is being destroyed, when unique_ptr can't
            // be relied on for access; hence the raw pointer and the qualified call, which
            // bypasses virtual dispatch.
            if (phase == Change::Did)
                playingSeen.push_back(raw->TimecodeEncoder::isPlaying());
        });
    }
    EXPECT_EQ(stops, 1);
    ASSERT_FALSE(playingSeen.empty());
    EXPECT_FALSE(playingSeen.back());
}

}  // namespace
}  // namespace vq
