/*
 * Covers the conversions between seconds, frame counts, timecode labels and text, at whole,
 * 1000/1001 and drop-frame rates. Text goes through two readers: a lenient one that makes a time
 * of almost anything with four fields, and a strict one that names the field at fault. Tables of
 * cases give the expected values, and several tests send a result back through the opposite
 * conversion to see that the two agree. The last test feeds random bytes to both readers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "core/TimecodeText.h"

namespace vq {
namespace {

// Tags of the table's rates, for short case tables.
constexpr std::int32_t k23976 = 0, k24 = 1, k25 = 2, k2997df = 3, k2997 = 4, k30df = 5, k30 = 6;

// Looks a rate up by tag; an unknown tag would quietly give plain 30, so the tables should use the
// constants above.
const FrameRate& at(std::int32_t tag) {
    return frameRateForTag(tag);
}

// One row for the lenient reader: the text, the tag of the rate it is read at, and the expected
// seconds, with -1 standing for text that is not a time.
struct ReadCase {
    std::string text;
    std::int32_t tag;
    double seconds;
};

class StringToSeconds : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StringToSeconds, Reads) {
    const ReadCase& c = GetParam();
    EXPECT_DOUBLE_EQ(stringToSeconds(c.text, at(c.tag)), c.seconds)
        << '"' << c.text << "\" at " << at(c.tag).title;
}

// Length in seconds of one frame at 30000/1001 frames a second, about 33.37 ms. Expected times at
// 29.97 are written as a frame count times this.
constexpr double kNtscFrame = 1001.0 / 30000.0;

// Fewer than four fields give -1, while a fifth is ignored. "1:2:3:4" at 25 is 3600 + 120 + 3 +
// 4/25 = 3723.16. A field counts by its leading number, so "7xyz" is 7 and "a" is 0; negative and
// non-finite words also count as 0. Frames are held to the last one of the second: 99 at 25
// becomes 24, or 0.96 s. An hour too large for a double gives infinity, not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, StringToSeconds,
    ::testing::Values(ReadCase{"", k25, -1.0}, ReadCase{"1:2:3", k25, -1.0},
                      ReadCase{"1:2:3:4:5", k25, 3723.16}, ReadCase{"1:2:3:4", k25, 3723.16},
                      ReadCase{"01 : 02 : 03 : 04", k25, 3723.16}, ReadCase{"a:b:c:d", k25, 0.0},
                      ReadCase{"0:90:0:0", k25, 5400.0}, ReadCase{"0:0:1.5:0", k25, 1.5},
                      ReadCase{"-1:0:0:0", k25, 0.0}, ReadCase{"0:0:0:-5", k25, 0.0},
                      ReadCase{"0:0:0:99", k25, 0.96},
                      ReadCase{"0:0:0:99", k2997df, 29 * kNtscFrame},
                      ReadCase{"  7xyz:+1e1:.5s:2", k25, 7 * 3600 + 600 + 0.5 + 0.08},
                      ReadCase{"125:0:0:0", k30, 450000.0}, ReadCase{"0:0:0:nan", k25, 0.0},
                      ReadCase{"0:0:0:inf", k25, 0.0}, ReadCase{"1e400:0:0:0", k25, INFINITY},
                      ReadCase{"1e-400:0:0:0", k25, 0.0}, ReadCase{"::1e999999999:", k25, INFINITY},
                      // ';' and '.' before the frames.
                      ReadCase{"01:00:00;02", k25, 3600.08}, ReadCase{"01:00:00.02", k25, 3600.08},
                      ReadCase{"1:2:3;", k25, 3723.0},
                      // Drop-frame: two labels fewer each minute but every tenth.
                      ReadCase{"00:01:00;02", k2997df, 1800 * kNtscFrame},
                      ReadCase{"00:01:00;00", k2997df, 1800 * kNtscFrame},  // dropped: next
                      ReadCase{"00:10:00;00", k2997df, 17982 * kNtscFrame},
                      ReadCase{"01:00:00;00", k2997df, 107892 * kNtscFrame},
                      ReadCase{"00:01:00;02", k30df, 1800 / 30.0},
                      // Non-drop at 1000/1001 runs 0.1 % slower than its labels.
                      ReadCase{"01:00:00:00", k2997, 108000 * kNtscFrame},
                      ReadCase{"01:00:00:00", k23976, 86400 * 1001.0 / 24000.0},
                      ReadCase{"01:00:00:00", k24, 3600.0}));

// Frame counts to labels and back, at each way of counting.
TEST(TimecodeLabels, FrameCountsAndLabelsMatchAtEveryCounting) {
    // Drop-frame rows follow from ten minutes holding 10 * 1800 - 9 * 2 = 17982 frames, since nine
    // of the ten minutes skip two labels. An hour is six times that, 107892. The same count
    // without dropping is 107892 / 30 = 3596 seconds and 12 frames, hence 00:59:56:12.
    struct Case {
        std::int32_t tag;
        std::int64_t frame;
        const char* text;
    } cases[] = {
        {k2997df, 1799, "00 : 00 : 59 ; 29"},   {k2997df, 1800, "00 : 01 : 00 ; 02"},
        {k2997df, 3597, "00 : 01 : 59 ; 29"},   {k2997df, 3598, "00 : 02 : 00 ; 02"},
        {k2997df, 17981, "00 : 09 : 59 ; 29"},  {k2997df, 17982, "00 : 10 : 00 ; 00"},
        {k2997df, 17983, "00 : 10 : 00 ; 01"},  {k2997df, 19782, "00 : 11 : 00 ; 02"},
        {k2997df, 107892, "01 : 00 : 00 ; 00"}, {k30df, 1800, "00 : 01 : 00 ; 02"},
        {k30df, 17982, "00 : 10 : 00 ; 00"},    {k2997, 1800, "00 : 01 : 00 : 00"},
        {k2997, 107892, "00 : 59 : 56 : 12"},   {k23976, 86399, "00 : 59 : 59 : 23"},
        {k25, 90000, "01 : 00 : 00 : 00"},
    };
    for (const Case& c : cases) {
        const FrameRate& rate = at(c.tag);
        EXPECT_EQ(formatTimecode(labelOfFrame(c.frame, rate), rate), c.text) << rate.title;
        // Turning the label back into a count must return the same frame, so no two of these
        // counts may share a label.
        EXPECT_EQ(frameOfLabel(labelOfFrame(c.frame, rate), rate), c.frame) << c.text;
        // The frame begins at frame / rate and that time reads back to it.
        const double begins = static_cast<double>(c.frame) / rate.rate;
        // The quotient frame / rate is rounded and can fall a hair below the true start; frameAt
        // must still give this frame and not the one before.
        EXPECT_EQ(frameAt(begins, rate), c.frame) << c.text;
        EXPECT_EQ(secondsToString(begins, rate), c.text);
        EXPECT_DOUBLE_EQ(stringToSeconds(c.text, rate), begins) << c.text;
    }
}

TEST(TimecodeLabels, NextLabelSkipsDroppedLabelsAndWrapsTheDay) {
    // One step of a running label: from is the label shown now, and to is the one that must follow
    // at the given rate. Hours wrap at 24, so 30:00:00:00 leads to 06:00:00:01, and 25:59:59:24 at
    // 25 carries to hour 26, which is 2.
    struct Step {
        std::int32_t tag;
        TimecodeFields from, to;
    } steps[] = {
        {k23976, {0, 0, 0, 23}, {0, 0, 1, 0}},
        {k25, {0, 0, 0, 24}, {0, 0, 1, 0}},
        {k2997, {0, 0, 59, 29}, {0, 1, 0, 0}},
        {k2997df, {0, 0, 59, 29}, {0, 1, 0, 2}},
        {k2997df, {0, 9, 59, 29}, {0, 10, 0, 0}},
        {k30df, {0, 19, 59, 29}, {0, 20, 0, 0}},
        {k30df, {1, 0, 59, 29}, {1, 1, 0, 2}},
        {k2997df, {23, 59, 59, 29}, {0, 0, 0, 0}},
        {k30, {30, 0, 0, 0}, {6, 0, 0, 1}},  // hours past a day (a seek): the hour of the day
        {k25, {25, 59, 59, 24}, {2, 0, 0, 0}},
        {k25, {0, 0, 0, 29}, {0, 0, 1, 0}},  // a frame beyond a new, lower count carries
    };
    for (const Step& s : steps) {
        EXPECT_EQ(nextLabel(s.from, at(s.tag)), s.to) << at(s.tag).title;
    }
    // At drop-frame, label 00:01:00;01 does not exist and moves on to ;02. Minute ten keeps its
    // ;00, and a non-drop rate leaves the label alone.
    EXPECT_EQ(validLabel({0, 1, 0, 1}, at(k2997df)), (TimecodeFields{0, 1, 0, 2}));
    EXPECT_EQ(validLabel({0, 10, 0, 0}, at(k2997df)), (TimecodeFields{0, 10, 0, 0}));
    EXPECT_EQ(validLabel({0, 1, 0, 0}, at(k2997)), (TimecodeFields{0, 1, 0, 0}));
}

// One row for the strict reader, holding the text, the seconds expected when it is accepted, and
// the problem it must report.
struct TypedCase {
    std::string text;
    double seconds;  // -1 when refused
    TypedTimeProblem problem;
};

class ReadTypedTime : public ::testing::TestWithParam<TypedCase> {};

// Forms a person types are read at 25 fps; everything the lenient reader
// would quietly turn into a zero is refused with the field at fault.
TEST_P(ReadTypedTime, ReadsOrNamesTheProblem) {
    const TypedCase& c = GetParam();
    const TypedTime read = readTypedTime(c.text, at(k25));
    EXPECT_EQ(read.problem, c.problem) << '"' << c.text << '"';
    // The seconds are compared only for accepted text, so the -1 in refused rows is never looked
    // at.
    if (c.problem == TypedTimeProblem::None) {
        EXPECT_DOUBLE_EQ(read.seconds, c.seconds) << '"' << c.text << '"';
    }
}

constexpr auto kOk = TypedTimeProblem::None;
constexpr auto kNot = TypedTimeProblem::NotATime;

// Accepted shapes are four fields, three fields as hours, minutes and seconds ("00:10:00" is 600
// s), or a single number of seconds. Two fields are refused. Seconds may carry a fraction even
// with frames after them: 256 * 3600 + 0.5 = 921600.5. Exponents, signs and trailing words are
// refused, and so is an hour of 400 nines, which the lenient reader's rules would turn into
// infinity.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadTypedTime,
    ::testing::Values(
        TypedCase{"01:02:03:04", 3723.16, kOk}, TypedCase{" 01 : 02 : 03 : 04 ", 3723.16, kOk},
        TypedCase{"01:02:03;04", 3723.16, kOk}, TypedCase{"01:02:03.04", 3723.16, kOk},
        TypedCase{"00:10:00", 600.0, kOk}, TypedCase{"10", 10.0, kOk}, TypedCase{"12.5", 12.5, kOk},
        TypedCase{".5", 0.5, kOk}, TypedCase{"300:00:00:00", 1080000.0, kOk},
        TypedCase{"256 : 00 : 00.5 : 00", 921600.5, kOk},  // the panel's text of long times
        TypedCase{"", -1, kNot}, TypedCase{"10:00", -1, kNot}, TypedCase{"abc", -1, kNot},
        TypedCase{"1:2:3:4:5", -1, kNot}, TypedCase{"a:b:c:d", -1, kNot},
        TypedCase{"-1:00:00:00", -1, kNot}, TypedCase{"01;02:03:04", -1, kNot},
        TypedCase{"01:02:03;04;05", -1, kNot}, TypedCase{"01:02:03:", -1, kNot},
        TypedCase{"1e3", -1, kNot}, TypedCase{".", -1, kNot}, TypedCase{"10 s", -1, kNot},
        TypedCase{std::string(400, '9') + ":00:00:00", -1, kNot},
        TypedCase{"00:60:00:00", -1, TypedTimeProblem::Minutes},
        TypedCase{"00:00:60", -1, TypedTimeProblem::Seconds},
        TypedCase{"00:00:00:25", -1, TypedTimeProblem::Frames}));

// Where a text names a label of the day, its hours run to 23; elsewhere (a
// long timeline) they run on.
TEST(ReadTypedTime, HoursWithinTheDayWhenAsked) {
    // The day limit applies to the hours field only. A bare "90000" passes although it is 25
    // hours, and "23:60:00:00" is still reported for its minutes.
    const struct {
        const char* text;
        TypedHours hours;
        TypedTimeProblem problem;
    } table[] = {
        {"23:59:59:24", TypedHours::WithinDay, TypedTimeProblem::None},
        {"24:00:00:00", TypedHours::WithinDay, TypedTimeProblem::Hours},
        {"25:00:00", TypedHours::WithinDay, TypedTimeProblem::Hours},
        {"25:00:00:00", TypedHours::Any, TypedTimeProblem::None},
        {"90000", TypedHours::WithinDay, TypedTimeProblem::None},  // seconds name a position
        {"23:60:00:00", TypedHours::WithinDay, TypedTimeProblem::Minutes},
    };
    for (const auto& c : table) {
        EXPECT_EQ(readTypedTime(c.text, at(k25), c.hours).problem, c.problem) << c.text;
    }
    // The message takes its limit from the rate: the highest frame is one below the frames counted
    // in a second, so 29.97df says 29.
    EXPECT_EQ(typedTimeProblemText(TypedTimeProblem::Hours, at(k25)), "hours run to 23");
    EXPECT_EQ(typedTimeProblemText(TypedTimeProblem::Frames, at(k2997df)),
              "frames at 29.97df run to 29");
}

TEST(ReadTypedTime, FramesAreBoundedByTheRate) {
    // The bound is the whole number of frames counted, not the real rate: 29 is the last frame at
    // 29.97df and 23 the last at 23.976.
    EXPECT_EQ(readTypedTime("00:00:00:29", at(k2997df)).problem, TypedTimeProblem::None);
    EXPECT_EQ(readTypedTime("00:00:00:30", at(k2997df)).problem, TypedTimeProblem::Frames);
    EXPECT_EQ(readTypedTime("00:00:00:23", at(k23976)).problem, TypedTimeProblem::None);
    EXPECT_EQ(readTypedTime("00:00:00:24", at(k23976)).problem, TypedTimeProblem::Frames);
    // A dropped drop-frame label reads as the frame that takes its place.
    EXPECT_DOUBLE_EQ(readTypedTime("00:01:00;00", at(k2997df)).seconds,
                     stringToSeconds("00:01:00;02", at(k2997df)));
}

TEST(SecondsToString, WritesTheFrameThatHasBegun) {
    EXPECT_EQ(secondsToString(300.0, at(k25)), "00 : 05 : 00 : 00");
    EXPECT_EQ(secondsToString(0.0, at(k30)), "00 : 00 : 00 : 00");
    // Negative and NaN times are written as zero, with the separator of the rate kept.
    EXPECT_EQ(secondsToString(-3.0, at(k30)), "00 : 00 : 00 : 00");
    EXPECT_EQ(secondsToString(NAN, at(k2997df)), "00 : 00 : 00 ; 00");
    // The frame count is rounded down: 10.5 * 25 = 262.5 gives frame 262, which is 10 seconds and
    // 12 frames. Likewise 10.999 s is still frame 24, since frame 0 of the next second has not
    // begun.
    EXPECT_EQ(secondsToString(10.5, at(k25)), "00 : 00 : 10 : 12");
    EXPECT_EQ(secondsToString(10.999, at(k25)), "00 : 00 : 10 : 24");
    EXPECT_EQ(secondsToString(3723.16, at(k25)), "01 : 02 : 03 : 04");
    // A real hour at 29.97: drop-frame labels keep up, non-drop ones fall behind.
    EXPECT_EQ(secondsToString(3600.0, at(k2997df)), "01 : 00 : 00 ; 00");
    // 3600 * 30000 / 1001 is about 107892.1, so frame 107892 is showing in both cases; only the
    // way of labelling it differs.
    EXPECT_EQ(secondsToString(3600.0, at(k2997)), "00 : 59 : 56 : 12");
    // Beyond the 8-bit hours of the encoders the text keeps every hour.
    EXPECT_EQ(secondsToString(300.0 * 3600.0 + 1.0, at(k25)), "300 : 00 : 01 : 00");
    // Text holds whole frames only, so a trip through it returns the start of the frame: 10.5 s
    // comes back as 10 + 12/25 = 10.48. Times that fall on a frame come back unchanged.
    EXPECT_DOUBLE_EQ(stringToSeconds(secondsToString(10.5, at(k25)), at(k25)), 10.48);
    EXPECT_DOUBLE_EQ(stringToSeconds(secondsToString(300.0 * 3600.0 + 1.0, at(k25)), at(k25)),
                     300.0 * 3600.0 + 1.0);
}

TEST(TimecodeFields, SplitAndSumFollowTheFrameCount) {
    EXPECT_EQ(splitSeconds(3723.16, at(k25)), (TimecodeFields{1, 2, 3, 4}));
    EXPECT_EQ(splitSeconds(10.999, at(k25)), (TimecodeFields{0, 0, 10, 24}));
    EXPECT_EQ(splitSeconds(125 * 3600.0, at(k30)), (TimecodeFields{125, 0, 0, 0}));
    // The hours field keeps the low 8 bits, so 257 becomes 1, and the 61 seconds split into one
    // minute and one second.
    EXPECT_EQ(splitSeconds(257 * 3600.0 + 61.0, at(k30)), (TimecodeFields{1, 1, 1, 0}));  // 8 bits
    EXPECT_EQ(splitSeconds(NAN, at(k30)), (TimecodeFields{}));
    // An infinite time is held to frame 2^53, up to which a double can hold every whole number, so
    // the conversion to an integer stays defined.
    EXPECT_EQ(splitSeconds(INFINITY, at(k30)), splitSeconds(0x1p53 / 30.0, at(k30)));
    EXPECT_DOUBLE_EQ(sumFields({1, 2, 3, 4}, at(k25)), 3723.16);
    EXPECT_DOUBLE_EQ(sumFields({0, 0, 0, 12}, at(k24)), 0.5);
    // Frames are weighed by the real rate: 12 frames last 0.5 s at 24 but 0.5005 s at 23.976.
    EXPECT_DOUBLE_EQ(sumFields({0, 0, 0, 12}, at(k23976)), 12 * 1001.0 / 24000.0);
}

TEST(FormatTimecode, PadsToTwoDigitsKeepsWideFieldsAndMarksDropFrame) {
    EXPECT_EQ(formatTimecode(1, 2, 3, 4), "01 : 02 : 03 : 04");
    EXPECT_EQ(formatTimecode(1, 2, 3, 4, true), "01 : 02 : 03 ; 04");
    EXPECT_EQ(formatTimecode(125, 0, 0, 0), "125 : 00 : 00 : 00");
    // The hours here exceed 32 bits, so the formatter has to take them as a 64-bit number and must
    // not cut them to two digits.
    EXPECT_EQ(formatTimecode(12345678901LL, 59, 59, 29), "12345678901 : 59 : 59 : 29");
    for (const FrameRate& rate : frameRates()) {
        const std::string text = formatTimecode({1, 2, 3, 4}, rate);
        // The text ends in separator, blank and two frame digits, which puts the separator four
        // characters from the end.
        EXPECT_EQ(text[text.size() - 4], rate.dropFrame ? ';' : ':') << rate.title;
    }
}

// The reader takes whatever a user can type or paste; no input may crash it,
// hang it, or give anything but "not a time" or a time of zero or more.
TEST(StringToSeconds, IsTotalOverArbitraryBytes) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20261214);
    const std::string alphabet = "0123456789:;.eE+- \t\nabxnaif\x80\xff";
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 200000; ++i) {
        std::string text(static_cast<std::size_t>(length(rng)), '\0');
        for (char& ch : text) {
            const int b = byte(rng);
            // Draws below 200 of the 256 pick from the alphabet, so that many texts come close to
            // a time and reach the number parsing; the rest go in as raw bytes from 200 to 255. A
            // length of 0 also tests empty text.
            ch = b < 200 ? alphabet[static_cast<std::size_t>(b) % alphabet.size()]
                         : static_cast<char>(b);
        }
        for (std::int32_t tag : {k23976, k25, k2997df}) {
            const double seconds = stringToSeconds(text, at(tag));
            ASSERT_FALSE(std::isnan(seconds)) << text;
            // Infinity passes as a time of zero or more, in line with the "1e400" row of the
            // table.
            ASSERT_TRUE(seconds == -1.0 || seconds >= 0.0) << text;
            const TypedTime typed = readTypedTime(text, at(tag));
            ASSERT_TRUE(typed.problem != TypedTimeProblem::None || typed.seconds >= 0.0) << text;
        }
    }
}

}  // namespace
}  // namespace vq
