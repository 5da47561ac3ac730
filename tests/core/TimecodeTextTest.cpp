#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "core/TimecodeText.h"

namespace vq {
namespace {

struct ReadCase {
    std::string text;
    double fps;
    double seconds;
};

class StringToSeconds : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StringToSeconds, Reads) {
    const ReadCase& c = GetParam();
    EXPECT_DOUBLE_EQ(stringToSeconds(c.text, c.fps), c.seconds) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringToSeconds,
    ::testing::Values(ReadCase{"", 25, -1.0}, ReadCase{"1:2:3", 25, -1.0},
                      ReadCase{"1:2:3:4:5", 25, 3723.16}, ReadCase{"1:2:3:4", 25, 3723.16},
                      ReadCase{"01 : 02 : 03 : 04", 25, 3723.16}, ReadCase{"a:b:c:d", 25, 0.0},
                      ReadCase{"0:90:0:0", 25, 5400.0}, ReadCase{"0:0:1.5:0", 25, 1.5},
                      ReadCase{"-1:0:0:0", 25, 0.0}, ReadCase{"0:0:0:-5", 25, 0.0},
                      ReadCase{"0:0:0:99", 25, 0.96},
                      ReadCase{"0:0:0:99", kFps2997, 28.969999313354492 / kFps2997},
                      ReadCase{"  7xyz:+1e1:.5s:2", 25, 7 * 3600 + 600 + 0.5 + 0.08},
                      ReadCase{"125:0:0:0", 30, 450000.0}, ReadCase{"0:0:0:nan", 25, 0.0},
                      ReadCase{"0:0:0:inf", 25, 0.0}, ReadCase{"1e400:0:0:0", 25, INFINITY},
                      ReadCase{"1e-400:0:0:0", 25, 0.0}, ReadCase{"::1e999999999:", 25, INFINITY}));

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
    const TypedTime read = readTypedTime(c.text, 25.0);
    EXPECT_EQ(read.problem, c.problem) << '"' << c.text << '"';
    if (c.problem == TypedTimeProblem::None) {
        EXPECT_DOUBLE_EQ(read.seconds, c.seconds) << '"' << c.text << '"';
    }
}

constexpr auto kOk = TypedTimeProblem::None;
constexpr auto kNot = TypedTimeProblem::NotATime;

INSTANTIATE_TEST_SUITE_P(
    Table, ReadTypedTime,
    ::testing::Values(
        TypedCase{"01:02:03:04", 3723.16, kOk}, TypedCase{" 01 : 02 : 03 : 04 ", 3723.16, kOk},
        TypedCase{"01:02:03;04", 3723.16, kOk}, TypedCase{"00:10:00", 600.0, kOk},
        TypedCase{"10", 10.0, kOk}, TypedCase{"12.5", 12.5, kOk}, TypedCase{".5", 0.5, kOk},
        TypedCase{"300:00:00:00", 1080000.0, kOk},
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

TEST(ReadTypedTime, FramesAreBoundedByTheRate) {
    EXPECT_EQ(readTypedTime("00:00:00:29", kFps2997).problem, TypedTimeProblem::None);
    EXPECT_EQ(readTypedTime("00:00:00:30", kFps2997).problem, TypedTimeProblem::Frames);
    EXPECT_EQ(readTypedTime("00:00:00:23", kFps2398).problem, TypedTimeProblem::None);
    EXPECT_EQ(readTypedTime("00:00:00:24", kFps2398).problem, TypedTimeProblem::Frames);
}

TEST(SecondsToString, WritesTheFrameThatHasBegun) {
    EXPECT_EQ(secondsToString(300.0, 25), "00 : 05 : 00 : 00");
    EXPECT_EQ(secondsToString(300.0, kFps2398), "00 : 05 : 00 : 00");
    EXPECT_EQ(secondsToString(0.0, 30), "00 : 00 : 00 : 00");
    EXPECT_EQ(secondsToString(10.5, 25), "00 : 00 : 10 : 12");
    EXPECT_EQ(secondsToString(10.999, 25), "00 : 00 : 10 : 24");
    EXPECT_EQ(secondsToString(3723.16, 25), "01 : 02 : 03 : 04");
    // Beyond the 8-bit hours of the encoders the text keeps every hour.
    EXPECT_EQ(secondsToString(300.0 * 3600.0 + 1.0, 25), "300 : 00 : 01 : 00");
    EXPECT_DOUBLE_EQ(stringToSeconds(secondsToString(10.5, 25), 25), 10.48);
    EXPECT_DOUBLE_EQ(stringToSeconds(secondsToString(300.0 * 3600.0 + 1.0, 25), 25),
                     300.0 * 3600.0 + 1.0);
}

TEST(TimecodeFields, SplitAndSumFollowTheFieldRules) {
    EXPECT_EQ(splitSeconds(3723.16, 25), (TimecodeFields{1, 2, 3, 4}));
    EXPECT_EQ(splitSeconds(10.999, 25), (TimecodeFields{0, 0, 10, 24}));
    EXPECT_EQ(splitSeconds(10.99999999, 25), (TimecodeFields{0, 0, 10, 24}));
    EXPECT_EQ(splitSeconds(10.99999999, kFps2398), (TimecodeFields{0, 0, 10, 23}));
    EXPECT_EQ(splitSeconds(125 * 3600.0, 30), (TimecodeFields{125, 0, 0, 0}));
    EXPECT_EQ(splitSeconds(257 * 3600.0 + 61.0, 30), (TimecodeFields{1, 1, 1, 0}));  // 8-bit hours
    EXPECT_EQ(splitSeconds(NAN, 30), (TimecodeFields{}));
    EXPECT_EQ(splitSeconds(INFINITY, 30), (TimecodeFields{}));
    EXPECT_DOUBLE_EQ(sumFields({1, 2, 3, 4}, 25), 3723.16);
    EXPECT_DOUBLE_EQ(sumFields({0, 0, 0, 12}, 24), 0.5);
}

TEST(FormatTimecode, PadsToTwoDigitsAndKeepsWideFields) {
    EXPECT_EQ(formatTimecode(1, 2, 3, 4), "01 : 02 : 03 : 04");
    EXPECT_EQ(formatTimecode(125, 0, 0, 0), "125 : 00 : 00 : 00");
    EXPECT_EQ(formatTimecode(12345678901LL, 59, 59, 29), "12345678901 : 59 : 59 : 29");
}

// The reader takes whatever a user can type or paste; no input may crash it,
// hang it, or give anything but "not a time" or a time of zero or more.
TEST(StringToSeconds, IsTotalOverArbitraryBytes) {
    std::mt19937 rng(20261214);
    const std::string alphabet = "0123456789:.eE+- \t\nabxnaif\x80\xff";
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 200000; ++i) {
        std::string text(static_cast<std::size_t>(length(rng)), '\0');
        for (char& ch : text) {
            const int b = byte(rng);
            ch = b < 200 ? alphabet[static_cast<std::size_t>(b) % alphabet.size()]
                         : static_cast<char>(b);
        }
        for (double fps : {kFps2398, 25.0, kFps2997}) {
            const double seconds = stringToSeconds(text, fps);
            ASSERT_FALSE(std::isnan(seconds)) << text;
            ASSERT_TRUE(seconds == -1.0 || seconds >= 0.0) << text;
            const TypedTime typed = readTypedTime(text, fps);
            ASSERT_TRUE(typed.problem != TypedTimeProblem::None || typed.seconds >= 0.0) << text;
        }
    }
}

}  // namespace
}  // namespace vq
