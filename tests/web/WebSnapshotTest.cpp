/*
 * Checks the snapshot of the engine that is sent to the page, its JSON form, and the token that
 * guards control. The main test runs an engine on a virtual clock, takes one snapshot as an
 * anchor, moves the clock and compares the label that pageLabel() counts from the anchor with the
 * engine's own text. The other tests cover the JSON fields, the state named for a followed input,
 * and the making and matching of tokens.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "VirtualWallClock.h"
#include "core/TimecodeText.h"
#include "engine/ChaseSource.h"
#include "engine/Engine.h"
#include "web/WebSnapshot.h"
#include "web/WebToken.h"

namespace vq::web {
namespace {

// The label the page shows `laterNs` after the anchor, counted as it counts.
TimecodeFields pageLabel(const WebSnapshot& s, std::int64_t laterNs, const FrameRate& rate) {
    double frames = s.frames;
    if (s.running) {
        frames += static_cast<double>(laterNs) * 1e-9 * s.rate;
    }
    // The small addition keeps a whole count that rounding left just short, such as 24.9999999999,
    // from being floored to 24.
    const auto whole = static_cast<std::int64_t>(std::floor(frames + 1e-6));
    // Wraps at the end of the day: at 25 frames a second a day has 2,160,000 labels, so frame
    // 2,160,003 shows as frame 3.
    return labelOfFrame(whole % s.labelsPerDay, rate);
}

struct AnchorCase {
    const char* name;
    std::int32_t rateTag;
    TimeMode mode;
    const char* offset;
    double locateSeconds;
    bool play;
    bool pauseAfter;
};

class WebSnapshotTest : public ::testing::TestWithParam<AnchorCase> {};

// From the anchor alone, the page must count the label the transport shows at
// every later moment: at once, mid-frame, past a drop-frame minute, past a day.
TEST_P(WebSnapshotTest, TheAnchorCountsTheTransportsLabel) {
    const AnchorCase& c = GetParam();
    // 23:58:59.99 on the wall clock, so time-of-day cases cross midnight.
    const std::int64_t wall = (86'400LL - 61) * 1'000'000'000 + 990'000'000;
    auto clock = std::make_shared<test::VirtualWallClock>(wall);
    // The engine and the test share this clock, so engine time stands still except where the test
    // advances it.
    engine::Engine engine(engine::OutputKindTable({}), std::make_shared<TimeSource>(clock));
    const FrameRate& rate = frameRateForTag(c.rateTag);
    engine.setRate(rate);
    engine.setTimeMode(c.mode);
    engine.setTimeOffset(*readTypedOffset(c.offset, rate).offset);
    // Only a free-running transport has to accept the locate; in the time-of-day case the result
    // is ignored.
    ASSERT_TRUE(engine.locate(c.locateSeconds) || c.mode != TimeMode::FreeRunning);
    if (c.play) {
        engine.start();
        // Puts the anchor inside a frame. In "playing25", 3599.9 s is frame 89,997.5 and 12.3 ms
        // adds 0.3075, so the snapshot has to carry the fraction for later labels to change on
        // time.
        clock->advanceSeconds(0.0123);
    }
    if (c.pauseAfter) {
        engine.pause();
    }
    const WebSnapshot s = snapshotOf(engine);
    EXPECT_EQ(s.realtimeNs, clock->realtimeNs());
    EXPECT_EQ(s.nominal, rate.nominal);
    EXPECT_EQ(s.dropFrame, rate.dropFrame);
    // The last step takes the stopped UTC case from 86,339.99 s to 86,401.49 s, which is 1.49 s
    // past midnight.
    for (const std::int64_t laterNs : {0LL, 7'000'000LL, 1'001'000'000LL, 61'500'000'000LL}) {
        SCOPED_TRACE(laterNs);
        const std::int64_t before = clock->realtimeNs();
        clock->advance(laterNs);
        EXPECT_EQ(formatTimecode(pageLabel(s, clock->realtimeNs() - s.realtimeNs, rate), rate),
                  engine.timeText());
        // Advances by a negative amount to return to the anchor, so the steps do not add up and
        // each is measured from the same snapshot.
        clock->advance(before - clock->realtimeNs());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSnapshotTest,
    ::testing::Values(
        AnchorCase{"stopped25", 2, TimeMode::FreeRunning, "+00:00:00:00", 12.34, false, false},
        AnchorCase{"playing25", 2, TimeMode::FreeRunning, "+00:00:00:00", 3599.9, true, false},
        AnchorCase{"paused24", 1, TimeMode::FreeRunning, "+00:00:00:00", 10.0, true, true},
        AnchorCase{"df2997OverTheMinute", 3, TimeMode::FreeRunning, "+00:00:00:02", 59.5, true,
                   false},
        AnchorCase{"nd2997Offset", 4, TimeMode::FreeRunning, "-00:00:01:00", 0.5, true, false},
        AnchorCase{"dayWrapByOffset", 6, TimeMode::FreeRunning, "+23:59:59:00", 0.0, true, false},
        AnchorCase{"utcPastMidnight25", 2, TimeMode::Utc, "+00:00:00:00", 0.0, false, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(WebSnapshotJson, CarriesWhatThePageReads) {
    WebSnapshot s;
    s.clockState = "waiting";
    s.frames = 1234.5;
    s.realtimeNs = 1'700'000'000'123'456'789;
    s.outputs = {{3, "LTC", "waiting", "no JACK server \xff", "system:playback_1"}};
    const auto json = nlohmann::json::parse(snapshotJson(s));
    EXPECT_EQ(json["type"], "state");
    EXPECT_EQ(json["clockState"], "waiting");
    EXPECT_DOUBLE_EQ(json["frames"].get<double>(), 1234.5);
    // Nanoseconds become milliseconds here. A double near 1.7e12 has steps of about 0.00024, so
    // the last digits cannot survive and the tolerance is a thousandth of a millisecond.
    EXPECT_NEAR(json["at"].get<double>(), 1'700'000'000'123.456789, 1e-3);
    ASSERT_EQ(json["outputs"].size(), 1U);
    EXPECT_EQ(json["outputs"][0]["id"], 3);
    // A byte that is not UTF-8 is replaced, not thrown.
    EXPECT_NE(json["outputs"][0]["reason"].get<std::string>().find("no JACK server"),
              std::string::npos);
}

// An input that has not been heard from yet: the page says what the window's
// lock light says, not the time mode the followed transport runs in.
class SilentSource final : public engine::ChaseSource {
  public:
    std::string label() const override { return "LTC in"; }
    // Leaves the list untouched, which is what makes the input one that was never heard.
    void takeFrames(std::vector<engine::SourceFrame>&) override {}
};

TEST(WebSnapshotSource, AFollowedInputNamesItsState) {
    auto clock = std::make_shared<test::VirtualWallClock>(1'000'000'000LL);
    engine::Engine engine(engine::OutputKindTable({}), std::make_shared<TimeSource>(clock));
    // Before a source is set the snapshot names the transport's own mode; the same calls after
    // setSource() must change both fields.
    EXPECT_EQ(snapshotOf(engine).source, "free");
    EXPECT_EQ(snapshotOf(engine).lock, "internal");
    engine.setSource(std::make_unique<SilentSource>());
    const WebSnapshot s = snapshotOf(engine);
    EXPECT_EQ(s.source, "chase");
    EXPECT_EQ(s.lock, engine.sourceStatus());
    EXPECT_NE(s.lock.find("LTC in"), std::string::npos) << s.lock;
}

TEST(WebToken, IsFreshHexAndMatchesOnlyItself) {
    const std::string a = makeToken();
    const std::string b = makeToken();
    EXPECT_EQ(a.size(), 32U);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    struct Case {
        std::string kept, offered;
        bool matches;
    };
    std::string lastDigit = a;
    // Picks a digit that is sure to differ: "0" becomes "1", anything else becomes "0".
    lastDigit.back() = lastDigit.back() == '0' ? '1' : '0';
    // The cases cover a different token, one wrong digit, one digit short and one too many. The
    // last pair is equal but empty and must not match, so a server without a token grants control
    // to nobody.
    for (const Case& c : {Case{a, a, true}, Case{a, b, false}, Case{a, lastDigit, false},
                          Case{a, a.substr(0, 31), false}, Case{a, a + "0", false},
                          Case{a, "", false}, Case{"", "", false}}) {
        EXPECT_EQ(tokenMatches(c.kept, c.offered), c.matches) << c.kept << " / " << c.offered;
    }
}

}  // namespace
}  // namespace vq::web
