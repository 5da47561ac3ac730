#include <gtest/gtest.h>

#include <vector>

#include "mtc/QuarterFrame.h"

namespace vq::mtc {
namespace {

const FrameRate& k30 = frameRateForTag(6);

// MTC codes how frames are counted, not their pace: 29.97 non-drop goes out as
// 30 non-drop, 23.976 as 24.
TEST(QuarterFrame, RateCodeFollowsTheCounting) {
    const int codes[] = {0, 0, 1, 2, 3, 2, 3};  // in tag order
    for (const FrameRate& rate : frameRates()) {
        EXPECT_EQ(rateCode(rate), codes[rate.tag]) << rate.title;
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

// Walks the position piece by piece and collects the frame each piece carries
// and the frame the position shows after it.
std::vector<std::pair<int, int>> walk(QuarterFramePosition pos, int pieces, bool paused) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < pieces; ++i) {
        const int carried = pos.cycle.frames;
        pos = pos.afterPiece(paused, k30);
        out.emplace_back(carried, pos.current(k30).frames);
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
        pos = pos.afterPiece(false, k30);  // pieces 0..4 out: in frame 1, cycle carries 0
    }
    const auto seen = walk(pos, 11, true);
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 1}, {0, 1},  // rest of the cycle
                                                       {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                                       {1, 1}, {1, 1}, {1, 1}};  // held frame
    EXPECT_EQ(seen, expected);
}

// Mid-cycle, the rest of the cycle would mix the old time with the new one.
TEST(QuarterFrame, SeekStartsANewCycleAndShowsTheNewFrame) {
    QuarterFramePosition pos;
    for (int i = 0; i < 6; ++i) {
        pos = pos.afterPiece(false, k30);
    }
    const QuarterFramePosition seeked = pos.seekedTo({1, 2, 3, 4});
    EXPECT_EQ(seeked.piece, 0);
    EXPECT_EQ(seeked.current(k30), (TimecodeFields{1, 2, 3, 4}));
    EXPECT_EQ(pieceData(seeked.cycle, seeked.piece, 3), 0x04);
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
