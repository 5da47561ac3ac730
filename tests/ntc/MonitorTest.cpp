/*
 * Tests three parts of the monitor program by direct calls, with no running master: option
 * parsing, the latency estimate and the text lines. parseOptions reports failure through its error
 * string, so the tests read that before trusting the options. MonitorState is fed packets in a
 * chosen order, and each expected latency depends on the readings accepted before it. The line
 * tests fill a Snapshot by hand and compare the formatted text, down to spacing and separators.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MonitorOptions.h"
#include "MonitorState.h"
#include "core/TimecodeText.h"
#include "ntc/NTCPacket.h"

namespace vq::monitor {
namespace {

TEST(MonitorOptions, DefaultsFollowTheApplicationsMasterOnTheGroup) {
    const auto parsed = parseOptions({});
    // Ends the test on a parse error, because the rate pointer is dereferenced further down.
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.source, "Velloquarnite");
    EXPECT_EQ(parsed.options.master, "");
    EXPECT_EQ(parsed.options.group, "224.0.0.123");
    EXPECT_EQ(parsed.options.rate->tag, kDefaultFrameRateTag);
    EXPECT_FALSE(parsed.options.once);
    EXPECT_FALSE(parsed.options.duration.has_value());
}

TEST(MonitorOptions, ReadsEveryOptionAndTheCarriedFractionalRates) {
    // An empty source is a legal value and must come back as given, whereas an empty group is
    // refused. Short and long spellings are mixed so that both forms are exercised.
    const auto parsed = parseOptions({"-s", "", "--master", "10.0.0.2", "-g", "224.0.0.124",
                                      "--fps", "29.97", "-d", "2.5", "-i", "0.25"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.source, "");
    EXPECT_EQ(parsed.options.master, "10.0.0.2");
    EXPECT_EQ(parsed.options.group, "224.0.0.124");
    EXPECT_EQ(parsed.options.rate, frameRateNamed("29.97"));
    EXPECT_EQ(parsed.options.duration, 2.5);
    EXPECT_EQ(parsed.options.interval, 0.25);
    // These compare addresses, not contents: a parsed rate has to point at the shared table entry
    // itself, so code may compare rates by pointer.
    EXPECT_EQ(parseOptions({"-f", "23.98"}).options.rate, &frameRateForTag(0));
    EXPECT_EQ(parseOptions({"-f", "29.97df"}).options.rate, &frameRateForTag(3));
    EXPECT_EQ(parseOptions({"-f", "25"}).options.rate, &frameRateForTag(2));
    EXPECT_TRUE(parseOptions({"--once", "-t", "3"}).options.once);
    EXPECT_TRUE(parseOptions({"--help"}).options.help);
}

TEST(MonitorOptions, RefusesWhatItCannotUse) {
    // Covers missing values, zero, non-numbers, trailing text after a number, a negative duration,
    // NaN, an unknown option, --once combined with a duration, and an empty group.
    const std::vector<std::vector<std::string>> bad = {
        {"--fps"},     {"--fps", "0"}, {"--fps", "x"},        {"--fps", "25fps"}, {"-d", "-1"},
        {"-i", "nan"}, {"--bogus"},    {"--once", "-d", "1"}, {"--group", ""},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        EXPECT_NE(parseOptions(args).error, "") << joined;
    }
    EXPECT_NE(usageText().find("--once"), std::string::npos);
}

// The --fps entry lists the rate table's names, wrapped into the help column
// within 79 characters like the rest of the usage.
TEST(MonitorOptions, UsageListsTheRatesWrappedIntoTheHelpColumn) {
    const std::string usage = usageText();
    // The trailing space keeps the search on the option's own entry. The entry ends where --once
    // begins, so moving either option in the usage text breaks this test.
    const std::size_t fps = usage.find("  -f, --fps RATE ");
    const std::size_t next = usage.find("      --once ", fps);
    ASSERT_NE(fps, std::string::npos) << usage;
    ASSERT_NE(next, std::string::npos) << usage;
    std::string joined;
    std::size_t lineStart = fps;
    while (lineStart < next) {
        const std::size_t end = usage.find('\n', lineStart);
        const std::string line = usage.substr(lineStart, end - lineStart);
        EXPECT_LE(line.size(), 79u) << line;
        if (lineStart != fps) {
            // Continuation lines start at zero-based column 23, so 23 spaces precede their text.
            EXPECT_EQ(line.find_first_not_of(' '), 23u) << line;
            joined += ' ';
        }
        // Indentation is dropped and the pieces are joined by one space, so the final comparison
        // checks the wording without fixing where the lines break.
        joined += line.substr(line.find_first_not_of(' '));
        lineStart = end + 1;
    }
    EXPECT_EQ(joined,
              "-f, --fps RATE       frame rate of the timecode shown: 23.976, 24, 25, 29.97df, "
              "29.97, 30df or 30 (df: drop-frame; default 30)");
}

TEST(MonitorState, LatencyIsReadBackFromWhatASynchronisedMasterSends) {
    MonitorState state;
    EXPECT_FALSE(state.anchored());
    // A negative latency stands for "not known yet"; zero would be a real reading.
    EXPECT_LT(state.latencySeconds(), 0);

    // Before the clock is synchronised the difference means nothing.
    state.onPacket(NTC_KIND_SYNC, 100.0, 5000.0, false, false);
    EXPECT_FALSE(state.anchored());
    EXPECT_LT(state.latencySeconds(), 0);

    // Other kinds carry event times, not send times.
    state.onPacket(NTC_KIND_PLAY, 100.0, 100.002, false, true);
    EXPECT_LT(state.latencySeconds(), 0);

    // Running: reception less the sent clock, whose cut half millisecond on
    // average is put back.
    state.onPacket(NTC_KIND_SYNC, 100.0, 100.0009, false, true);
    EXPECT_TRUE(state.anchored());
    // 100.0009 - 100.0 is 0.0009 s; less the half millisecond for the truncated sent clock, that
    // leaves 0.0004 s.
    EXPECT_NEAR(state.latencySeconds(), 0.0004, 1e-9);

    // Stale or future clocks are no readings.
    state.onPacket(NTC_KIND_SYNC, 90.0, 100.0, false, true);
    // The first packet would give a reading of 10 s and the second one of -0.5 s. Both are
    // dropped, so the mean stays at 0.4 ms.
    state.onPacket(NTC_KIND_SYNC, 100.5, 100.0, false, true);
    EXPECT_NEAR(state.latencySeconds(), 0.0004, 1e-9);

    // Paused: the pause time less the pause packet's time; the mean of both.
    state.onPacket(NTC_KIND_PAUSE, 199.998, 150.0, false, true);
    // While paused, the sync's 200.0 is set against the 199.998 remembered from the pause packet,
    // giving 0.002 s with no half millisecond taken off. The reception time 201.0 plays no part.
    // The mean becomes 0.0012 s.
    state.onPacket(NTC_KIND_SYNC, 200.0, 201.0, true, true);
    EXPECT_NEAR(state.latencySeconds(), (0.0004 + 0.002) / 2, 1e-9);
}

TEST(MonitorState, LatencyIsTheMeanOfTheLastSixteenReadings) {
    MonitorState state;
    for (int i = 0; i < 16; ++i) {
        state.onPacket(NTC_KIND_SYNC, 10.0, 10.0105, false, true);  // 10 ms each
    }
    EXPECT_NEAR(state.latencySeconds(), 0.010, 1e-9);
    // Sixteen new readings push out all the earlier ones. If a single 10 ms reading stayed in the
    // mean, it would be above 2 ms.
    for (int i = 0; i < 16; ++i) {
        state.onPacket(NTC_KIND_SYNC, 10.0, 10.0025, false, true);  // 2 ms each
    }
    EXPECT_NEAR(state.latencySeconds(), 0.002, 1e-9) << "older readings have gone";
}

TEST(MonitorLines, PlainLineIsKeyValuePairsAndLiveLineShowsTheTimecode) {
    Snapshot s;
    s.master = "127.0.0.1";
    s.state = "paused";
    s.time = 3723.51;
    s.latency = 0.00025;
    s.offset = -12.5;
    s.steady = 42.0;
    // 3723.51 s is 1 h 2 min 3.51 s. At 30 frames the fraction is 15.3 and shows as 15; at 25 it
    // is 12.75 and shows as 12, so frames are cut, not rounded.
    EXPECT_EQ(plainLine(s, frameRateForTag(6)),
              "master=127.0.0.1 state=paused time=3723.510000 timecode=01:02:03:15 "
              "latency_ms=0.250 offset_s=-12.500000 steady=42.000000 authenticated=no");
    EXPECT_EQ(liveLine(s, frameRateForTag(2)),
              "127.0.0.1  paused  01 : 02 : 03 : 12  latency 0.250 ms  offset -12.500000 s  "
              "not authenticated");
    s.authenticated = true;
    EXPECT_NE(plainLine(s, frameRateForTag(6)).find(" authenticated=yes"), std::string::npos);
    // The two leading spaces matter: "not authenticated" also contains the word, but with only one
    // space before it.
    EXPECT_NE(liveLine(s, frameRateForTag(6)).find("  authenticated"), std::string::npos);
    EXPECT_EQ(liveLine(s, frameRateForTag(6)).find("not authenticated"), std::string::npos);
    s.authenticated = false;
    // Drop-frame labels are marked as such on both lines.
    s.time = 3600.0;
    // One hour at 29.97 is 107892 whole frames, and drop-frame skips 108 labels an hour, so the
    // label reads exactly 01:00:00. The semicolon before the frames marks drop-frame.
    EXPECT_NE(plainLine(s, frameRateForTag(3)).find(" timecode=01:00:00;00 "), std::string::npos);
    EXPECT_NE(liveLine(s, frameRateForTag(3)).find("  01 : 00 : 00 ; 00  "), std::string::npos);

    Snapshot waiting;
    waiting.state = "waiting";
    // Searching backwards from position 0 makes this a prefix test, which leaves the rest of the
    // line open. An empty master is printed as "-", so the key still has a value.
    EXPECT_EQ(
        plainLine(waiting, frameRateForTag(6)).rfind("master=- state=waiting time=0.000000 ", 0),
        0u);
    EXPECT_EQ(liveLine(waiting, frameRateForTag(6)), "waiting for a master ...");
}

}  // namespace
}  // namespace vq::monitor
