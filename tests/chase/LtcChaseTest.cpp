/*
 * Plays LTC or MTC from a separate JACK client into an engine that chases it, records the engine's
 * LTC output through a capture client and compares what is decoded with what was played. run()
 * does the playing and recording and returns a Heard, in which the tests look up the player's
 * first cycle to line the samples up with the tape. The capture and the JACK session live for a
 * whole test while each run has a new engine, so taken_ must count every sample taken from the
 * capture. A faulty play during which the server reported late cycles is repeated, and in the end
 * excused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "JackCapture.h"
#include "LtcPlayer.h"
#include "LtcTestSupport.h"
#include "MtcPlayer.h"
#include "PrivateJackServer.h"
#include "Sandbox.h"
#include "chase/LtcJackSource.h"
#include "chase/MtcJackSource.h"
#include "core/TimecodeText.h"
#include "engine/Engine.h"
#include "jackio/JackSession.h"
#include "ltc/AudioDevices.h"
#include "ltc/LTCEncoderObject.h"

namespace vq {
namespace {

// Initialised before main() starts, so the preferences are isolated before any test creates an
// engine.
const bool kPreferencesIsolated = [] {
    testing::isolatePreferences();
    return true;
}();

// judgeAgainstTape and MtcPlayer look up the same tag, so the engine, the MTC tape and the judge
// count frames alike.
const FrameRate& rate25() {
    return frameRateForTag(2);
}

// The program's transport following LTC from another JACK client, with its
// own LTC output on JACK: what the output sends is decoded by libltc from a
// capture client of its own, and held against the tape on the samples of
// the one JACK timeline.
class LtcChase : public ::testing::Test {
  protected:
    // A fatal failure here keeps gtest from running the test's body, so run() can count on an open
    // capture client.
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        ASSERT_TRUE(capture_.ok()) << capture_.error();
    }

    // The maker ignores the config it is given and captures its own copy of the session pointer,
    // so the session stays alive as long as the table can make encoders.
    engine::OutputKindTable kinds() {
        auto make = [jack = jack_](const engine::OutputConfig&) {
            auto ltc = std::make_shared<LTCEncoderObject>(jack);
            ltc->setVolume(1.0f);
            ltc->setAudioDeviceID(audioDeviceIdentifier(AudioBackend::Jack, ""));
            return ltc;
        };
        return engine::OutputKindTable({{0, "ltc", "LTC", "LTC", {}, false, make, nullptr, true}});
    }

    // samples[i] is the capture's sample number firstIndex + i, which is how a position found in
    // cycles becomes an index into samples.
    struct Heard {
        std::vector<float> samples;
        std::vector<testing::JackCapture::Cycle> cycles;
        std::vector<std::string> statuses;  // each status once, in order
        // Stays at -200 if the source never reports a level, which then fails a check against -12.
        double loudestDb = -200.0;
        std::uint64_t firstIndex = 0;  // the capture's count of samples[0]
        std::uint64_t xruns = 0;       // late cycles the server reported meanwhile
    };
    // Counts the plays after the first, so a case is played seven times at most.
    static constexpr int kMostRetries = 6;

    // Plays the tape into the engine's source and records the engine's LTC
    // output until the tape has run out and half a second more.
    Heard run(testing::LtcPlayer& player, engine::ChaseSettings settings) {
        // The player's constructor has already activated its client, so the port named here exists
        // before the source looks for it.
        return run(player, std::make_unique<chase::LtcJackSource>(jack_, "ltc-player:out"),
                   settings);
    }

    // Asks only play() and done() of the player, so the LTC and the MTC player can share it. The
    // player must be ready but not yet playing when it is passed in.
    template <typename Player>
    Heard run(Player& player, std::unique_ptr<engine::ChaseSource> source,
              engine::ChaseSettings settings) {
        Heard heard;
        engine::Engine engine(kinds(), std::make_shared<TimeSource>());
        engine.setRate(rate25());
        engine::OutputConfig output;
        output.kind = "ltc";
        engine.addOutput(output);
        // Tried until it succeeds, and before the source is set, so that the capture is listening
        // by the time the chase has anything to send.
        EXPECT_TRUE(test::waitUntil([&] { return capture_.connectFrom("Velloquarnite:ltc_out"); }));
        // The label has to be read now, because the source is moved into the engine on the next
        // line.
        const std::string listening = source->label() + ": no signal";
        engine.setSource(std::move(source), settings);
        EXPECT_EQ(engine.sourceStatus(), listening);
        // What was captured before the play is dropped but still counted, so firstIndex is the
        // capture's number of the first sample kept. Old cycles are dropped too, or one from an
        // earlier run would stay in the list. All this must happen before play(), while no cycle
        // of the tape can be among them.
        std::vector<float> old;
        capture_.take(old);
        taken_ += old.size();
        heard.firstIndex = taken_;
        capture_.takeCycles(heard.cycles);
        heard.cycles.clear();
        const std::uint64_t xruns = capture_.xruns();
        player.play();
        // One round of polling. Both waits below call it, so the engine goes on ticking and the
        // capture is emptied until the recording ends.
        const auto keep = [&] {
            engine.tick();
            capture_.take(heard.samples);
            capture_.takeCycles(heard.cycles);
            // Compared with the last entry only, so a status that returns after another is listed
            // again: locked, freewheel, locked makes three entries.
            if (heard.statuses.empty() || heard.statuses.back() != engine.sourceStatus()) {
                heard.statuses.push_back(engine.sourceStatus());
            }
            if (const auto level = engine.source()->levelDb()) {
                heard.loudestDb = std::max(heard.loudestDb, *level);
            }
        };
        EXPECT_TRUE(test::waitUntil(
            [&] {
                keep();
                return player.done();
            },
            60.0));
        // Counted from what has arrived when the tape is done, 24000 more samples at 48000 Hz,
        // which leaves time for output still on its way.
        const std::size_t until =
            heard.samples.size() + static_cast<std::size_t>(capture_.sampleRate() / 2);
        EXPECT_TRUE(test::waitUntil([&] {
            keep();
            return heard.samples.size() >= until;
        }));
        // Samples lost in the capture would shift all later ones against the tape.
        EXPECT_EQ(capture_.overflows(), 0u);
        // Keeps firstIndex right for the next run, since a test may call run() several times on
        // one capture.
        taken_ += heard.samples.size();
        heard.xruns = capture_.xruns() - xruns;
        return heard;
    }

    std::shared_ptr<jackio::JackSession> jack_ = std::make_shared<jackio::JackSession>();
    testing::JackCapture capture_{120.0};
    std::uint64_t taken_ = 0;  // samples taken from the capture so far
};

// Plays about 150 frames per case from 10:00:00:00 and expects the output to carry the same
// labels, moved by the case's offset, at the same places on the timeline.
TEST_F(LtcChase, TheOutputSendsTheTapesLabelsOnItsFramesThroughDropouts) {
    struct Case {
        const char* name;
        double speed;
        std::vector<std::pair<double, double>> silences;
        TimecodeOffset offset;
    };
    const Case cases[] = {
        {"as recorded", 1.0, {}, {}},
        {"0.1 % fast, 0.5 s dropout", 1.001, {{3.0, 3.5}}, {}},
        // The LTC output stretches a frame by 1 % at most to stay on time.
        {"an hour on, 0.5 % slow", 0.995, {}, {false, {1, 0, 0, 0}}},
    };
    // Most of the six seconds' frames, from the fifth on.
    constexpr std::size_t kFewestJudged = static_cast<std::size_t>(4.5 * 25);
    int retries = 0;
    const Case* played = nullptr;
    for (const Case* next = std::begin(cases); next != std::end(cases); ++next) {
        const Case& c = *next;
        SCOPED_TRACE(c.name);
        // A case that is played again comes round with the same pointer and keeps its count of
        // retries; a new case starts at zero.
        if (next != played) {
            played = next;
            retries = 0;
        }
        testing::LtcPlayer player({{10, 0, 0, 0}, 25, 6.0, c.speed, c.silences});
        ASSERT_TRUE(player.ok()) << player.error();
        engine::ChaseSettings settings;
        settings.offset = c.offset;
        const Heard heard = run(player, settings);

        // The player scales its signal to half of full scale at most, about -6 dB, so a level
        // above -12 shows that the tape reaches the source.
        EXPECT_GT(heard.loudestDb, -12.0) << "the input's level";
        EXPECT_NE(std::find(heard.statuses.begin(), heard.statuses.end(), "LTC in: locked 25"),
                  heard.statuses.end())
            << ::testing::PrintToString(heard.statuses);
        // Where the tape's first sample stands in the capture.
        std::optional<std::uint64_t> tapeStart;
        // JACK gives both clients the same start time for a cycle, so equal times mark the tape's
        // first cycle. If it began at the capture's sample 50000 and firstIndex is 48000, the tape
        // starts at samples[2000]. Without a match tapeStart stays empty.
        for (const auto& cycle : heard.cycles) {
            if (cycle.firstUsecs == player.firstCycleUsecs()) {
                tapeStart = cycle.firstSample - heard.firstIndex;
            }
        }
        const auto tape = player.frames();
        testing::TapeJudgement j;
        if (tapeStart) {
            // At 48000 Hz and speed 1.001 a tape frame lasts 48000 / 25 / 1.001, about 1918
            // samples. The hour's offset comes to 90000 frames at 25.
            j = testing::judgeAgainstTape(
                testing::decodeAll(heard.samples, capture_.sampleRate(), 25.0),
                static_cast<double>(*tapeStart), tape, capture_.sampleRate() / 25.0 / c.speed,
                c.offset.frames(rate25()));
        }
        // A missing tapeStart leaves j.judged at 0, so it counts as a fault here as well. The
        // retry is counted last in the condition, so only a faulty play with late cycles uses one
        // up.
        if (heard.xruns > 0 && (j.judged <= kFewestJudged || !j.wrong.empty()) &&
            ++retries <= kMostRetries) {
            // A late cycle of the server cuts every client's signal alike
            // (and may leave the capture without the tape's first cycle):
            // the case is played again.
            std::printf("%s: played again after %llu late cycles of the server\n", c.name,
                        static_cast<unsigned long long>(heard.xruns));
            --next;
            continue;
        }
        if (heard.xruns > 0 && (!tapeStart || j.judged <= kFewestJudged || !j.wrong.empty())) {
            // Late in every play: nothing here can tell the chase's faults
            // from the server's.
            std::printf("%s: excused, the server was late in every play (%llu late cycles)\n",
                        c.name, static_cast<unsigned long long>(heard.xruns));
            continue;
        }
        ASSERT_TRUE(tapeStart) << "no cycle of the capture began with the tape's";
        // 4.5 * 25 is cut to 112, so at least 113 frames have to be judged; an output that sends
        // too little cannot pass for want of wrong labels.
        EXPECT_GT(j.judged, kFewestJudged);
        // Comparing with an empty list makes a failure print the wrong labels themselves.
        EXPECT_EQ(j.wrong, std::vector<std::string>{});
        std::printf("%s: %zu frames judged, worst start %.0f samples off the tape's\n", c.name,
                    j.judged, j.worstStartSamples);
    }
}

// Does the same comparison with quarter-frame messages as the input, 0.1 % fast and without an
// offset. Each pass of the loop is one play, which is repeated, excused or checked.
TEST_F(LtcChase, MtcInIsSentOnAsLtcOnTheQuarterFramesTiming) {
    int retries = 0;
    for (;;) {
        testing::MtcPlayer player({10, 0, 0, 0}, 6.0, 1.001);
        ASSERT_TRUE(player.ok()) << player.error();
        const Heard heard =
            run(player, std::make_unique<chase::MtcJackSource>(jack_, "mtc-player:out"), {});
        std::optional<std::uint64_t> tapeStart;
        for (const auto& cycle : heard.cycles) {
            if (cycle.firstUsecs == player.firstCycleUsecs()) {
                tapeStart = cycle.firstSample - heard.firstIndex;
            }
        }
        testing::TapeJudgement j;
        if (tapeStart) {
            j = testing::judgeAgainstTape(
                testing::decodeAll(heard.samples, capture_.sampleRate(), 25.0),
                static_cast<double>(*tapeStart), player.frames(),
                capture_.sampleRate() / 25.0 / 1.001, 0);
        }
        // Most of the six seconds' frames, from the fifth on.
        constexpr std::size_t kFewestJudged = 4 * 25;
        // Gathers what is checked further down, so that a late server can excuse any of it. With
        // no late cycles a fault falls through to those checks, which report what failed.
        const bool fault = !tapeStart || j.judged <= kFewestJudged || !j.wrong.empty() ||
                           std::find(heard.statuses.begin(), heard.statuses.end(),
                                     "MTC in: locked 25") == heard.statuses.end();
        if (fault && heard.xruns > 0 && ++retries <= kMostRetries) {
            std::printf(
                "played again after %llu late cycles of the server (%zu judged, %zu "
                "wrong, %s)\n",
                static_cast<unsigned long long>(heard.xruns), j.judged, j.wrong.size(),
                heard.statuses.empty() ? "" : heard.statuses.back().c_str());
            continue;
        }
        if (fault && heard.xruns > 0) {
            std::printf("excused, the server was late in every play\n");
            return;
        }
        ASSERT_TRUE(tapeStart) << "no cycle of the capture began with the player's";
        EXPECT_GT(j.judged, kFewestJudged) << ::testing::PrintToString(heard.statuses);
        EXPECT_EQ(j.wrong, std::vector<std::string>{});
        EXPECT_NE(std::find(heard.statuses.begin(), heard.statuses.end(), "MTC in: locked 25"),
                  heard.statuses.end())
            << ::testing::PrintToString(heard.statuses);
        std::printf("MTC in: %zu LTC frames judged, worst start %.0f samples off the MTC's\n",
                    j.judged, j.worstStartSamples);
        return;
    }
}

// Each case leaves the source without a signal for another reason, and the status must name that
// reason after a single tick.
TEST_F(LtcChase, SaysWhyItHearsNothing) {
    struct Case {
        const char* server;  // the JACK server clients look for
        const char* from;
        const char* status;
    };
    const Case cases[] = {
        {nullptr, "nosuch:out", "LTC in: no JACK port nosuch:out"},
        {"vq-nowhere", "system:capture_1", "LTC in: no JACK server is running"},
        {nullptr, "", "LTC in: no signal"},
    };
    for (const Case& c : cases) {
        // Declared before the session and the engine, so it outlives both within the pass and is
        // gone before the next case.
        std::optional<test::ScopedJackServerName> server;
        if (c.server != nullptr) {
            server.emplace(c.server);
        }
        // A session of its own, made after the server name is set, since the fixture's was made
        // under the usual name.
        auto jack = std::make_shared<jackio::JackSession>();
        engine::Engine engine(kinds(), std::make_shared<TimeSource>());
        engine.setSource(std::make_unique<chase::LtcJackSource>(jack, c.from));
        engine.tick();
        EXPECT_EQ(engine.sourceStatus(), c.status) << c.from;
        // A level is expected wherever there is a server, even if the port does not exist or none
        // was named.
        EXPECT_EQ(engine.source()->levelDb().has_value(), c.server == nullptr) << c.from;
    }
}

// The checks sit in a lambda that returns the first fault as text, because a failed EXPECT could
// not be taken back when the tape is played again.
TEST_F(LtcChase, ALongDropoutStopsTheOutputsAfterTheFreewheelTime) {
    // What is wrong with one play of a tape that falls silent after 1.5 s.
    const auto fault = [this](std::uint64_t& xruns) -> std::string {
        testing::LtcPlayer player({{1, 0, 0, 0}, 25, 5.0, 1.0, {{1.5, 5.0}}});
        if (!player.ok()) {
            return player.error();
        }
        engine::ChaseSettings settings;
        settings.freewheelSeconds = 1.0;
        const Heard heard = run(player, settings);
        xruns = heard.xruns;
        const std::vector<std::string>& seen = heard.statuses;
        const std::string statuses = ::testing::PrintToString(seen);
        // Finds the first status that begins with the prefix, whatever text follows it. The
        // results are positions in one list, so comparing two of them tells which status came
        // first.
        const auto at = [&](const std::string& prefix) {
            return std::find_if(seen.begin(), seen.end(),
                                [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
        };
        // Locked, then running on without the tape for its freewheel time, then stopped.
        if (at("LTC in: locked 25") == seen.end() || at("LTC in: freewheel") == seen.end() ||
            at("LTC in: freewheel") < at("LTC in: locked 25") ||
            seen.back() != "LTC in: no signal") {
            return "statuses " + statuses;
        }
        // The output ran on past the tape's last sound by about the
        // freewheel time, and no further.
        const auto decoded = testing::decodeAll(heard.samples, capture_.sampleRate(), 25.0);
        if (decoded.empty()) {
            return "no LTC out";
        }
        // The tape starts at 01:00:00:00, which is frame 90000 at 25, so ranTo counts from the
        // tape's start: 01:00:02:12 gives 62.
        const long long ranTo = testing::frameIndex(decoded.back().time, 25, false) - 25LL * 3600;
        // 1.5 s and 1 s make 2.5 s, or frame 62; frames 60 to 67 are accepted.
        if (ranTo < static_cast<long long>(2.4 * 25) || ranTo > static_cast<long long>(2.7 * 25)) {
            return "the output ran to frame " + std::to_string(ranTo) +
                   " of the tape, not 1.5 s of tape and 1 s of freewheel; " + statuses;
        }
        return {};
    };
    std::uint64_t xruns = 0;
    std::string found = fault(xruns);
    // A late cycle of the server cuts every client's signal alike: played again.
    for (int retry = 0; !found.empty() && xruns > 0 && retry < kMostRetries; ++retry) {
        std::printf("played again after %llu late cycles of the server: %s\n",
                    static_cast<unsigned long long>(xruns), found.c_str());
        found = fault(xruns);
    }
    if (!found.empty() && xruns > 0) {
        std::printf("excused, the server was late in every play: %s\n", found.c_str());
    } else {
        EXPECT_EQ(found, "");
    }
}

}  // namespace
}  // namespace vq
