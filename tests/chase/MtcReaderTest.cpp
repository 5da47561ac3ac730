/*
 * Feeds MtcReader hand-built MIDI messages with made-up arrival times and checks the frames that
 * feed() returns, with no JACK involved. pieces() makes the data bytes for a label, and the tests
 * choose their order and timing. A whole cycle must give two frames, a broken or impossible one
 * none, and a full-frame message one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chase/MtcReader.h"
#include "core/TimecodeText.h"

namespace vq::chase {
namespace {

// Quarter-frame messages as the MIDI standard lays them out: F1 0nnn dddd,
// piece n of the label, piece 7 carrying the hours' high bit and the rate code.
std::vector<std::uint8_t> pieces(int h, int m, int s, int f, int rateCode) {
    // Nothing is checked here, so labels that cannot exist can be built too. Hour 17 with rate
    // code 3 gives 1 | 6 = 7 for the last piece, which makes the byte 0x77.
    const int values[8] = {f & 0x0F, f >> 4, s & 0x0F, s >> 4,
                           m & 0x0F, m >> 4, h & 0x0F, (h >> 4) | (rateCode << 1)};
    std::vector<std::uint8_t> data;
    for (int n = 0; n < 8; ++n) {
        data.push_back(static_cast<std::uint8_t>((n << 4) | values[n]));
    }
    return data;
}

constexpr std::int64_t kQuarterNs = 10'000'000;  // a quarter frame at 25

TEST(MtcReader, AWholeCycleGivesTheFrameItBeganAndTheNextAtTheirPieces) {
    struct Case {
        int rateCode;
        TimecodeFields label;
        const char* rate;
        TimecodeFields next;
    };
    // Some labels carry into the next minute or day. At 29.97 drop-frame, minute one starts at
    // frame 02, so 00:00:59:29 is followed by 00:01:00:02.
    const Case cases[] = {
        {1, {10, 0, 0, 0}, "25", {10, 0, 0, 1}},      {1, {23, 59, 59, 24}, "25", {0, 0, 0, 0}},
        {0, {1, 2, 3, 22}, "24", {1, 2, 3, 23}},      {3, {17, 30, 59, 29}, "30", {17, 31, 0, 0}},
        {2, {0, 0, 59, 29}, "29.97df", {0, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        MtcReader reader;
        const auto data =
            pieces(c.label.hours, c.label.minutes, c.label.seconds, c.label.frames, c.rateCode);
        MtcReader::Read read;
        for (int n = 0; n < 8; ++n) {
            const std::uint8_t message[] = {0xF1, data[static_cast<std::size_t>(n)]};
            read = reader.feed(message, 1'000'000'000 + n * kQuarterNs);
            if (n < 7) {
                EXPECT_EQ(read.count, 0) << n;
            }
        }
        ASSERT_EQ(read.count, 2) << c.rate;
        EXPECT_EQ(read.frames[0].label, c.label) << c.rate;
        EXPECT_EQ(read.frames[0].beginNs, 1'000'000'000) << c.rate;
        EXPECT_EQ(read.frames[1].label, c.next) << c.rate;
        // Pieces arrive 10 ms apart at every rate here, so the second frame must take its time
        // from the fifth piece, 40 ms on. A nominal frame at 24 would give about 41.7 ms.
        EXPECT_EQ(read.frames[1].beginNs, 1'000'000'000 + 4 * kQuarterNs) << c.rate;
        ASSERT_NE(read.frames[0].rate, nullptr);
        EXPECT_EQ(read.frames[0].rate->name, c.rate);
    }
}

TEST(MtcReader, PiecesOutOfOrderOrALabelThatCannotBeGiveNothing) {
    struct Case {
        const char* what;
        std::vector<int> order;  // pieces fed, by index
        TimecodeFields label;
        int rateCode;
    };
    // The first three cases break the run of pieces; the others are complete cycles whose label
    // does not exist at their rate.
    const Case cases[] = {
        {"a piece lost", {0, 1, 2, 4, 5, 6, 7}, {10, 0, 0, 0}, 1},
        {"backwards", {7, 6, 5, 4, 3, 2, 1, 0}, {10, 0, 0, 0}, 1},
        {"joined mid-cycle", {4, 5, 6, 7}, {10, 0, 0, 0}, 1},
        {"frame 25 at 25", {0, 1, 2, 3, 4, 5, 6, 7}, {10, 0, 0, 25}, 1},
        {"a dropped label", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 0, 0}, 2},
        {"hour 24", {0, 1, 2, 3, 4, 5, 6, 7}, {24, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        MtcReader reader;
        const auto data =
            pieces(c.label.hours, c.label.minutes, c.label.seconds, c.label.frames, c.rateCode);
        int frames = 0;
        for (int n : c.order) {
            const std::uint8_t message[] = {0xF1, data[static_cast<std::size_t>(n)]};
            // Summed over all the messages, so a frame given too early is caught as well.
            frames += reader.feed(message, 0).count;
        }
        EXPECT_EQ(frames, 0) << c.what;
    }
}

TEST(MtcReader, AFullFrameMessagePlacesItsLabelAtItsArrival) {
    MtcReader reader;
    // Rate code 1 (25) in bits 5-6 of the hours byte.
    const std::uint8_t full[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, (1 << 5) | 13, 14, 15, 16, 0xF7};
    // The hours byte is 32 + 13 = 45, from which the reader must separate rate code 1 and hour 13.
    const MtcReader::Read read = reader.feed(full, 42);
    ASSERT_EQ(read.count, 1);
    EXPECT_EQ(read.frames[0].label, (TimecodeFields{13, 14, 15, 16}));
    EXPECT_EQ(read.frames[0].beginNs, 42);
    EXPECT_EQ(read.frames[0].rate->name, "25");
    // The second byte is 0x7E, the non-real-time kind, in place of 0x7F.
    const std::uint8_t other[] = {0xF0, 0x7E, 0x7F, 0x01, 0x01, 13, 14, 15, 16, 0xF7};
    EXPECT_EQ(reader.feed(other, 42).count, 0) << "not a real-time time code message";
}

}  // namespace
}  // namespace vq::chase
