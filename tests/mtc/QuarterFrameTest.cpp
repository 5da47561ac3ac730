#include <gtest/gtest.h>

#include <vector>

#include "mtc/QuarterFrame.h"

namespace vq::mtc {
namespace {

TEST(QuarterFrame, RateCodeFollowsTheRateBands) {
    const struct {
        double fps;
        int code;
    } cases[] = {{kFps2398, 0}, {24.0, 0},     {24.999, 0}, {25.0, 1}, {28.99, 1},
                 {29.0, 2},     {kFps2997, 2}, {30.0, 3},   {60.0, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(rateCode(c.fps), c.code) << c.fps;
    }
}

TEST(QuarterFrame, PieceBytesCarryTheFieldsAndRateCode) {
    const TimecodeFields t{17, 0x2B, 0x3A, 0x1D};  // 17:43:58:29
    const std::uint8_t at30[8] = {0x0D, 0x11, 0x2A, 0x33, 0x4B, 0x52, 0x61, 0x77};
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(pieceData(t, p, 3), at30[p]) << "piece " << p;
    }
    EXPECT_EQ(pieceData({1, 0, 0, 0}, 7, 0), 0x70);
    EXPECT_EQ(pieceData({1, 0, 0, 0}, 7, 1), 0x72);
    EXPECT_EQ(pieceData({1, 0, 0, 0}, 7, 2), 0x74);
    // Hours beyond a day go out reduced to it and never spill into the rate code.
    EXPECT_EQ(pieceData({40, 0, 0, 0}, 6, 1), 0x60);  // 40 % 24 = 16
    EXPECT_EQ(pieceData({40, 0, 0, 0}, 7, 1), 0x73);
}

struct Step {
    TimecodeFields from;
    double fps;
    TimecodeFields to;
};

TEST(QuarterFrame, NextFrameCountsEachRate) {
    const Step steps[] = {
        {{0, 0, 0, 22}, kFps2398, {0, 0, 0, 23}},  // 23.98 numbers 0..23
        {{0, 0, 0, 23}, kFps2398, {0, 0, 1, 0}},
        {{0, 0, 0, 23}, 24.0, {0, 0, 1, 0}},
        {{0, 0, 0, 24}, 25.0, {0, 0, 1, 0}},
        {{0, 0, 0, 28}, kFps2997, {0, 0, 0, 29}},   // 29.97 numbers 0..29
        {{0, 0, 59, 29}, kFps2997, {0, 1, 0, 2}},   // drop at minute 1
        {{0, 9, 59, 29}, kFps2997, {0, 10, 0, 0}},  // no drop at minute 10
        {{0, 19, 59, 29}, kFps2997, {0, 20, 0, 0}},
        {{1, 59, 59, 29}, kFps2997, {2, 0, 0, 0}},
        {{0, 0, 59, 29}, 30.0, {0, 1, 0, 0}},    // non-drop at 30
        {{23, 59, 59, 29}, 30.0, {0, 0, 0, 0}},  // a day wraps
        {{23, 59, 59, 29}, kFps2997, {0, 0, 0, 0}},
        {{30, 0, 0, 5}, 25.0, {0, 0, 0, 6}},  // hours past a day (a seek) wrap on the next frame
        {{0, 0, 0, 29}, 25.0, {0, 0, 1, 0}},  // a frame beyond a new, lower rate carries
    };
    for (const Step& s : steps) {
        EXPECT_EQ(nextFrame(s.from, s.fps), s.to)
            << int(s.from.hours) << ":" << int(s.from.minutes) << ":" << int(s.from.seconds) << ":"
            << int(s.from.frames) << " at " << s.fps;
    }
}

TEST(QuarterFrame, DroppedLabelsMoveToTheFirstExistingFrame) {
    EXPECT_EQ(validLabel({0, 1, 0, 0}, kFps2997), (TimecodeFields{0, 1, 0, 2}));
    EXPECT_EQ(validLabel({0, 1, 0, 1}, kFps2997), (TimecodeFields{0, 1, 0, 2}));
    EXPECT_EQ(validLabel({0, 10, 0, 0}, kFps2997), (TimecodeFields{0, 10, 0, 0}));
    EXPECT_EQ(validLabel({0, 1, 1, 0}, kFps2997), (TimecodeFields{0, 1, 1, 0}));
    EXPECT_EQ(validLabel({0, 1, 0, 0}, 30.0), (TimecodeFields{0, 1, 0, 0}));
}

// Walks the position piece by piece and collects the frame each piece carries
// and the frame the position shows after it.
std::vector<std::pair<int, int>> walk(QuarterFramePosition pos, int pieces, bool paused) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < pieces; ++i) {
        const int carried = pos.cycle.frames;
        pos = pos.afterPiece(paused, 30.0);
        out.emplace_back(carried, pos.current(30.0).frames);
    }
    return out;
}

TEST(QuarterFrame, FourPiecesPerFrameAndACycleCarriesItsFirstFrame) {
    const auto seen = walk({}, 16, false);
    const std::vector<std::pair<int, int>> expected = {
        {0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 2},
        {2, 2}, {2, 2}, {2, 2}, {2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 4}};
    EXPECT_EQ(seen, expected);
}

TEST(QuarterFrame, PausedInTheSecondFrameFinishesTheCycleThenRepeatsTheHeldFrame) {
    QuarterFramePosition pos;
    for (int i = 0; i < 5; ++i) {
        pos = pos.afterPiece(false, 30.0);  // pieces 0..4 out: in frame 1, cycle carries 0
    }
    const auto seen = walk(pos, 11, true);
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 1}, {0, 1},  // rest of the cycle
                                                       {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                                       {1, 1}, {1, 1}, {1, 1}};  // held frame
    EXPECT_EQ(seen, expected);
}

TEST(QuarterFrame, SeekKeepsThePieceAndShowsTheNewFrame) {
    QuarterFramePosition pos;
    for (int i = 0; i < 6; ++i) {
        pos = pos.afterPiece(false, 30.0);
    }
    const QuarterFramePosition seeked = pos.seekedTo({1, 2, 3, 4});
    EXPECT_EQ(seeked.piece, 6);
    EXPECT_EQ(seeked.current(30.0), (TimecodeFields{1, 2, 3, 4}));
    EXPECT_EQ(pieceData(seeked.cycle, seeked.piece, 3), 0x61);
}

TEST(QuarterFrame, PackRoundTrips) {
    QuarterFramePosition pos;
    pos.cycle = {255, 59, 58, 29};
    pos.piece = 7;
    pos.secondFrame = true;
    const QuarterFramePosition back = QuarterFramePosition::unpack(pos.pack());
    EXPECT_EQ(back.cycle, pos.cycle);
    EXPECT_EQ(back.piece, 7);
    EXPECT_TRUE(back.secondFrame);
}

}  // namespace
}  // namespace vq::mtc
