#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "Gate.h"
#include "MtcDecoder.h"
#include "RecordingOutput.h"
#include "Sandbox.h"
#include "core/TimecodeText.h"
#include "mtc/AlsaMidiOutput.h"
#include "mtc/MTCEncoderObject.h"
#include "mtc/QuarterFrame.h"

namespace vq {
namespace {

using mtc::testkit::DecodedCycle;
using mtc::testkit::Recording;
using mtc::testkit::RecordingOutput;
using mtc::testkit::Sent;
using namespace std::chrono_literals;

struct Fixture {
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    MTCEncoderObject encoder{std::make_unique<RecordingOutput>(recording)};
};

// Waits (generously) until the recording holds at least `count` messages.
std::vector<Sent> waitFor(const Recording& r, std::size_t count) {
    test::waitUntil([&] { return r.quarterFrames().size() >= count; });
    return r.quarterFrames();
}

std::vector<DecodedCycle> decode(const std::vector<Sent>& sent, std::size_t from = 0) {
    mtc::testkit::MtcDecoder decoder;
    std::vector<DecodedCycle> cycles;
    for (std::size_t i = from; i < sent.size(); ++i) {
        if (auto c = decoder.feed(sent[i].message.bytes[1], i)) {
            cycles.push_back(*c);
        }
    }
    return cycles;
}

double quarterNs(double fps) {
    return 1e9 / (4.0 * fps);
}

// What a receiver and a timing-minded observer need: only quarter frames, due
// times exactly four to a frame, nothing handed over early, and every cycle two
// frames on from the one before (modulo a day).
void expectSoundStream(const std::vector<Sent>& sent, double fps, int code) {
    ASSERT_GE(sent.size(), 24u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].message.bytes[0], 0xF1);
        EXPECT_GE(sent[i].sentNs, sent[i].message.dueNs) << "piece " << i << " went out early";
        if (i > 0) {
            EXPECT_NEAR(double(sent[i].message.dueNs - sent[i - 1].message.dueNs), quarterNs(fps),
                        2.0)
                << "piece " << i;
        }
    }
    const auto cycles = decode(sent);
    ASSERT_GE(cycles.size(), 2u);
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i].rateCode, code);
        ASSERT_GE(mtc::testkit::frameNumber(cycles[i]), 0) << "invalid label in cycle " << i;
        if (i > 0) {
            EXPECT_EQ(cycles[i].firstPiece - cycles[i - 1].firstPiece, 8u);
            const long day = mtc::testkit::framesPerDay(code);
            const long step = (mtc::testkit::frameNumber(cycles[i]) -
                               mtc::testkit::frameNumber(cycles[i - 1]) + day) %
                              day;
            EXPECT_EQ(step, 2) << "cycle " << i << " at " << cycles[i].hours << ":"
                               << cycles[i].minutes << ":" << cycles[i].seconds << ":"
                               << cycles[i].frames;
        }
    }
}

TEST(MTCEncoderObject, FirstCycleAt30) {
    Fixture f;
    f.encoder.start();
    const auto sent = waitFor(*f.recording, 9);
    f.encoder.stop();
    const std::uint8_t expected[9] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x76, 0x02};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(sent[i].message.bytes[1], expected[i]) << "piece " << i;
    }
    // Eight pieces span two frame periods.
    EXPECT_NEAR(double(sent[8].message.dueNs - sent[0].message.dueNs), 2e9 / 30.0, 2.0);
}

struct RateCase {
    std::int32_t tag;
    int code;
    double seekTo;  // near a boundary worth crossing
};

TEST(MTCEncoderObject, StreamIsAcceptedByAStandardReceiverAtEveryRate) {
    const RateCase cases[] = {
        {0, 0, 59.5},     // 23.976: frames 0..23, then a new second and minute
        {1, 0, 3599.6},   // 24: a new hour
        {2, 1, 86399.5},  // 25: the day wraps
        {2, 1, 93599.5},  // 25, past a day: 01:59:59 on to 02:00:00, the hour of the day
        {3, 2, 59.4},     // 29.97 DF: dropped labels at minute 1
        {3, 2, 599.4},    // none at minute 10
        {4, 3, 59.4},     // 29.97 ND: none at minute 1
        {5, 2, 59.4},     // 30 DF: dropped labels at minute 1
        {6, 3, 86399.5},  // 30
    };
    for (const RateCase& c : cases) {
        const FrameRate& rate = frameRateForTag(c.tag);
        SCOPED_TRACE(rate.title);
        Fixture f;
        f.encoder.setFrameRate(rate);
        f.encoder.setCurrentTimeSeconds(c.seekTo);
        f.encoder.start();
        // About 0.9 s: crosses the boundary after the seek.
        const auto sent = waitFor(*f.recording, static_cast<std::size_t>(3.6 * rate.rate));
        f.encoder.stop();
        expectSoundStream(sent, rate.rate, c.code);
    }
}

TEST(MTCEncoderObject, PositionReadsBackAndAdvancesInRealTime) {
    Fixture f;
    f.encoder.setFrameRate(frameRateForTag(2));  // 25
    f.encoder.setCurrentTimeSeconds(3723.16);
    EXPECT_EQ(f.encoder.currentTimeString(), "01 : 02 : 03 : 04");
    EXPECT_DOUBLE_EQ(f.encoder.currentTimeSeconds(), 3723.16);
    const auto begin = std::chrono::steady_clock::now();
    f.encoder.start();
    EXPECT_TRUE(test::waitUntil([&] { return f.encoder.currentTimeSeconds() >= 3723.16 + 0.5; }));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double advanced = f.encoder.currentTimeSeconds() - 3723.16;
    f.encoder.stop();
    EXPECT_NEAR(advanced, elapsed, 0.15);  // generous: a loaded machine, sanitizers
}

TEST(MTCEncoderObject, SeekToADroppedLabelLandsOnTheFirstFrameOfTheMinute) {
    Fixture f;
    const FrameRate& dropFrame = frameRateForTag(3);  // 29.97 DF
    f.encoder.setFrameRate(dropFrame);
    f.encoder.setCurrentTimeSeconds(stringToSeconds("00:01:00;00", dropFrame));
    EXPECT_EQ(f.encoder.currentTimeString(), "00 : 01 : 00 ; 02");
}

TEST(MTCEncoderObject, PauseMidCycleKeepsTheSpacingAndRepeatsTheHeldCycle) {
    Fixture f;
    f.encoder.start();
    waitFor(*f.recording, 13);  // into the second cycle
    f.encoder.pause();
    const std::int64_t pausedAt = mtc::steadyNowNs();
    const std::string held = *f.encoder.currentTimeString();
    // Six cycles while paused (about 400 ms at 30 frames a second).
    waitFor(*f.recording, f.recording->quarterFrames().size() + 48);
    EXPECT_EQ(*f.encoder.currentTimeString(), held);
    const std::int64_t unpausedAt = mtc::steadyNowNs();
    f.encoder.unpause();
    const auto sent = waitFor(*f.recording, f.recording->quarterFrames().size() + 24);
    f.encoder.stop();

    // Spacing stays four to a frame throughout, also while paused (no flood).
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_NEAR(double(sent[i].message.dueNs - sent[i - 1].message.dueNs), quarterNs(30.0),
                    2.0);
    }
    const auto cycles = decode(sent);
    int heldCycles = 0;
    long heldFrame = -1;
    long lastHeld = -1;
    for (const DecodedCycle& c : cycles) {
        const Sent& first = sent[c.firstPiece];
        const Sent& last = sent[c.firstPiece + 7];
        if (first.sentNs > pausedAt && last.sentNs < unpausedAt) {
            ++heldCycles;
            const long n = mtc::testkit::frameNumber(c);
            heldFrame = heldFrame < 0 ? n : heldFrame;
            EXPECT_EQ(n, heldFrame) << "a cycle sent while paused moved on";
            lastHeld = n;
        } else if (first.sentNs > unpausedAt && lastHeld >= 0) {
            // Counting resumes from the held frame.
            EXPECT_GE(mtc::testkit::frameNumber(c), lastHeld);
            EXPECT_LE(mtc::testkit::frameNumber(c), lastHeld + 2);
            lastHeld = -1;
        }
    }
    EXPECT_GE(heldCycles, 3);  // 400 ms holds 6 cycles of 67 ms
    EXPECT_EQ(held, formatTimecode(0, 0, 0, heldFrame));
}

TEST(MTCEncoderObject, SeekMidCycleStartsANewCycleOfTheNewFieldsAtTheNextPiece) {
    Fixture f;
    f.encoder.setFrameRate(frameRateForTag(2));  // 25
    f.encoder.start();
    const std::size_t before = waitFor(*f.recording, 11).size();
    f.encoder.setCurrentTimeSeconds(3723.5);  // 01:02:03:12
    const std::int64_t seekDone = mtc::steadyNowNs();
    const auto sent = waitFor(*f.recording, before + 20);
    f.encoder.stop();

    const TimecodeFields target{1, 2, 3, 12};
    // The piece indices run on unbroken but once, where the seek starts a new cycle.
    int restarts = 0;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const int piece = sent[i].message.bytes[1] >> 4;
        if (piece != ((sent[i - 1].message.bytes[1] >> 4) + 1) % 8) {
            EXPECT_EQ(piece, 0) << "at " << i;
            ++restarts;
        }
    }
    EXPECT_LE(restarts, 1);
    // The first piece handed over after the seek carries the new fields.
    std::size_t next = 0;
    while (next < sent.size() && sent[next].sentNs <= seekDone) {
        ++next;
    }
    ASSERT_LT(next, sent.size());
    const int piece = sent[next].message.bytes[1] >> 4;
    EXPECT_EQ(sent[next].message.bytes[1], mtc::pieceData(target, piece, 1));
    // The first full cycle after it carries the target or the frame or two that
    // passed until its piece 0.
    const auto cycles = decode(sent, next);
    ASSERT_FALSE(cycles.empty());
    const long targetNumber = mtc::testkit::frameNumber({1, 2, 3, 12, 1, 0});
    EXPECT_GE(mtc::testkit::frameNumber(cycles[0]), targetNumber);
    EXPECT_LE(mtc::testkit::frameNumber(cycles[0]), targetNumber + 2);
}

TEST(MTCEncoderObject, StopThenStartContinuesFromThePositionAndPiece) {
    Fixture f;
    f.encoder.start();
    waitFor(*f.recording, 6);
    f.encoder.stop();
    const auto stopped = f.recording->quarterFrames();
    const std::string shown = *f.encoder.currentTimeString();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(f.recording->quarterFrames().size(), stopped.size()) << "sent while stopped";
    EXPECT_EQ(*f.encoder.currentTimeString(), shown);

    const std::int64_t startAt = mtc::steadyNowNs();
    f.encoder.start();
    const auto sent = waitFor(*f.recording, stopped.size() + 32);
    f.encoder.stop();
    const Sent& last = stopped.back();
    const Sent& first = sent[stopped.size()];
    EXPECT_EQ(first.message.bytes[1] >> 4, ((last.message.bytes[1] >> 4) + 1) % 8);
    // Due at its quarter of the held frame, counted from the start.
    // The start's full frame marks when the loop began (how soon a thread gets
    // going is the machine's business, not the schedule's).
    const int quarter = (first.message.bytes[1] >> 4) % 4;
    std::int64_t begunNs = 0;
    for (const Sent& full : f.recording->fullFrames()) {
        if (full.message.dueNs <= first.message.dueNs) {
            begunNs = full.message.dueNs;
        }
    }
    EXPECT_GE(begunNs, startAt) << "no full frame at the start";
    EXPECT_NEAR(double(first.message.dueNs - begunNs), quarter * quarterNs(30.0), 1e5);
    // The stream as a whole stays one a receiver accepts across the stop.
    expectSoundStream(std::vector<Sent>(sent.begin() + stopped.size(), sent.end()), 30.0, 3);
    const auto all = decode(sent);
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(mtc::testkit::frameNumber(all[i]) - mtc::testkit::frameNumber(all[i - 1]), 2);
    }
}

TEST(MTCEncoderObject, RapidRestartsLeaveExactlyOneLoop) {
    Fixture f;
    for (int i = 0; i < 50; ++i) {
        f.encoder.start();
        if (i % 3 == 0) {
            f.encoder.setCurrentTimeSeconds(i);
        }
        if (i % 5 == 0) {
            f.encoder.stop();
        }
    }
    f.encoder.start();
    // A dozen pieces past the last seek, then half a second's worth.
    const std::size_t settled =
        waitFor(*f.recording, f.recording->quarterFrames().size() + 12).size();
    const auto sent = waitFor(*f.recording, settled + 60);
    f.encoder.stop();
    ASSERT_GE(sent.size(), settled + 60);
    std::set<std::thread::id> threads;
    for (std::size_t i = settled; i < sent.size(); ++i) {
        threads.insert(sent[i].thread);
    }
    EXPECT_EQ(threads.size(), 1u);
    // Four pieces due a frame, each cycle two frames on: a second loop would
    // put pieces between them.
    expectSoundStream(
        std::vector<Sent>(sent.begin() + static_cast<std::ptrdiff_t>(settled), sent.end()), 30.0,
        3);
}

TEST(MTCEncoderObject, TeardownWhileRunningStopsTheOutput) {
    auto recording = std::make_shared<Recording>();
    {
        MTCEncoderObject encoder(std::make_unique<RecordingOutput>(recording));
        encoder.start();
        waitFor(*recording, 3);
    }
    const std::size_t n = recording->quarterFrames().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recording->quarterFrames().size(), n);
}

TEST(MTCEncoderObject, WithoutAnOutputThePositionRunsAndTheStatusSaysWhy) {
    MTCEncoderObject encoder(std::unique_ptr<mtc::MidiOutput>{});
    EXPECT_FALSE(encoder.statusText().empty());
    EXPECT_EQ(encoder.midiPortDescription(), "");
    const auto begin = std::chrono::steady_clock::now();
    encoder.start();
    EXPECT_TRUE(test::waitUntil([&] { return encoder.currentTimeSeconds() > 0.3; }));
    const double t = encoder.currentTimeSeconds();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    encoder.stop();
    EXPECT_NEAR(t, elapsed, 0.15);
}

// The ALSA back end either opens its virtual port or says why not; without a
// sequencer device (the test sandbox has none) it must fail cleanly.
TEST(MTCEncoderObject, AlsaSequencerOpensOrReportsWhyNot) {
    const bool haveSequencer = ::access("/dev/snd/seq", R_OK | W_OK) == 0;
    std::string error;
    auto alsa = mtc::AlsaMidiOutput::open(error);
    if (haveSequencer) {
        ASSERT_NE(alsa, nullptr) << error;
        EXPECT_EQ(alsa->description(), "ALSA sequencer port Velloquarnite MTC");
        alsa->send(mtc::quarterFrameMessage(mtc::steadyNowNs(), 0x00));
    } else {
        EXPECT_EQ(alsa, nullptr);
        EXPECT_NE(error.find("/dev/snd/seq"), std::string::npos) << error;
    }

    // No JACK asked for: the encoder takes ALSA or reports both reasons.
    MTCEncoderObject encoder(std::shared_ptr<jackio::JackSession>{});
    if (haveSequencer) {
        EXPECT_EQ(encoder.midiPortDescription(), "ALSA sequencer port Velloquarnite MTC");
        EXPECT_EQ(encoder.statusText(), "");
    } else {
        EXPECT_EQ(encoder.midiPortDescription(), "");
        EXPECT_NE(encoder.statusText().find("ALSA"), std::string::npos) << encoder.statusText();
        EXPECT_NE(encoder.statusText().find("JACK"), std::string::npos) << encoder.statusText();
    }
}

// An output whose list of connections is slow to come (a server round trip on
// a loaded machine): the window asking for it must not hold up the pieces.
class SlowToListOutput final : public mtc::MidiOutput {
  public:
    explicit SlowToListOutput(std::shared_ptr<Recording> recording)
        : recording_(std::move(recording)) {}
    void send(const mtc::MidiMessage& m) override {
        recording_->add({m, mtc::steadyNowNs(), std::this_thread::get_id()});
    }
    std::string description() const override { return "slow to list"; }
    std::optional<std::vector<std::string>> connections() const override {
        gate.pass();
        return std::vector<std::string>{};
    }

    test::Gate gate;

  private:
    std::shared_ptr<Recording> recording_;
};

TEST(MTCEncoderObject, PiecesGoOnWhileAnotherThreadAsksTheOutputSomething) {
    auto recording = std::make_shared<Recording>();
    auto output = std::make_unique<SlowToListOutput>(recording);
    test::Gate& gate = output->gate;
    MTCEncoderObject encoder(std::move(output));
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.start();
    waitFor(*recording, 4);
    gate.shut();
    auto asking = std::async(std::launch::async, [&] { return encoder.midiPortConnections(); });
    ASSERT_TRUE(gate.waitForAWaiter());
    const std::size_t before = recording->quarterFrames().size();
    const bool goesOn =
        test::waitUntil([&] { return recording->quarterFrames().size() >= before + 8; });
    gate.open();
    asking.wait();
    encoder.stop();
    EXPECT_TRUE(goesOn) << "the loop waited for the other thread";
}

// An output that loses messages from its first one on, as a full queue does.
class LosingOutput final : public mtc::MidiOutput {
  public:
    void send(const mtc::MidiMessage&) override { sent_.fetch_add(1); }
    std::string description() const override { return "losing"; }
    std::string sendFailure() const override {
        asked_.fetch_add(1);
        return sent_.load() > 0 ? "the queue was full" : std::string();
    }
    int asked() const { return asked_.load(); }

  private:
    std::atomic<int> sent_{0};
    mutable std::atomic<int> asked_{0};
};

TEST(MTCEncoderObject, LostMessagesAreSaidOnce) {
    auto output = std::make_unique<LosingOutput>();
    const LosingOutput& losing = *output;
    ::testing::internal::CaptureStderr();
    {
        MTCEncoderObject encoder(std::move(output));
        encoder.start();
        // Several looks after the first loss.
        EXPECT_TRUE(test::waitUntil([&] { return losing.asked() >= 4; }));
        encoder.stop();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string said = "MTC output: the queue was full";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
}

}  // namespace
}  // namespace vq
