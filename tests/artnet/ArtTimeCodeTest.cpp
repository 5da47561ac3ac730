/*
 * Checks the conversion between time fields and ArtTimeCode bytes in both directions, without a
 * network. The writing side is compared with a packet spelled out in place, and the reading side
 * is fed packets from the hand-made builder, so neither direction vouches for the other. Between
 * them, a table fixes which type each frame rate is sent as and whether that type is enough to
 * recover the rate.
 */
#include <gtest/gtest.h>

#include "HandMadeTimeCode.h"
#include "artnet/ArtTimeCode.h"
#include "core/FrameRate.h"

namespace vq::artnet {
namespace {

// Time fields are listed as hours, minutes, seconds, frames, the reverse of their order in the
// packet.
struct PacketCase {
    TimecodeFields time;
    TimecodeType type;
    std::uint8_t stream;
};

TEST(ArtTimeCode, PacketCarriesHeaderThenFramesSecondsMinutesHoursType) {
    const PacketCase table[] = {
        {{0, 0, 0, 0}, TimecodeType::Film, 0},      {{23, 59, 59, 23}, TimecodeType::Film, 0},
        {{1, 2, 3, 4}, TimecodeType::Ebu, 0},       {{10, 0, 0, 2}, TimecodeType::DropFrame, 0},
        {{12, 34, 56, 29}, TimecodeType::Smpte, 7},
    };
    for (const PacketCase& c : table) {
        const ArtTimeCodePacket packet = artTimeCodePacket(c.time, c.type, c.stream);
        const ArtTimeCodePacket expected = {'A',
                                            'r',
                                            't',
                                            '-',
                                            'N',
                                            'e',
                                            't',
                                            0,
                                            0x00,
                                            0x97,  // OpCode 0x9700, low byte first
                                            0x00,
                                            0x0E,  // ProtVer 14, high byte first
                                            0x00,
                                            c.stream,
                                            c.time.frames,
                                            c.time.seconds,
                                            c.time.minutes,
                                            c.time.hours,
                                            static_cast<std::uint8_t>(c.type)};
        EXPECT_EQ(packet, expected) << int(c.time.hours) << ":" << int(c.time.frames);
    }
    // 8 bytes of ID, 2 of OpCode, 2 of version, 1 zero, 1 stream, 4 of time and 1 type make 19.
    EXPECT_EQ(sizeof(ArtTimeCodePacket), 19u);
}

TEST(ArtTimeCode, EveryRateHasATypeAndThoseWithoutTheirOwnAreNamed) {
    struct RateCase {
        std::int32_t tag;
        TimecodeType type;
        // True when a reader that knows only the type gets this very rate back. 24 is sent as Film
        // and Film reads as 24, so it is true; 23.976 is also sent as Film but would come back as
        // 24, so it is false.
        bool namesPace;
    };
    const RateCase table[] = {
        {0, TimecodeType::Film, false},       // 23.976: no type of its own
        {1, TimecodeType::Film, true},        // 24
        {2, TimecodeType::Ebu, true},         // 25
        {3, TimecodeType::DropFrame, true},   // 29.97 DF
        {4, TimecodeType::Smpte, false},      // 29.97 ND: counted as 30, as MTC's code 3
        {5, TimecodeType::DropFrame, false},  // 30 DF: drop-frame counting at the 30 pace
        {6, TimecodeType::Smpte, true},       // 30
    };
    // A rate added to the program fails here until it gets a row of its own.
    ASSERT_EQ(std::size(table), frameRates().size());
    for (const RateCase& c : table) {
        const FrameRate& rate = frameRateForTag(c.tag);
        EXPECT_EQ(timecodeType(rate), c.type) << rate.title;
        EXPECT_EQ(typeNamesPace(rate), c.namesPace) << rate.title;
    }
}

TEST(ArtTimeCode, ReaderTakesEveryWellFormedPacketWithItsTypesRate) {
    struct Good {
        std::vector<std::uint8_t> bytes;
        TimecodeFields time;
        TimecodeType type;
        const char* rate;
    };
    // Extra bytes at the end must not make the reader refuse a packet, whereas a missing byte
    // must.
    auto longer = test::handMade(1, 2, 3, 4, 1);
    longer.push_back(0xAA);  // a field a later version may add
    auto newer = test::handMade(1, 2, 3, 4, 1);
    // Byte 11 is the low byte of the version. 15 is above the 14 this program sends and is
    // accepted; 13 is among the malformed cases.
    newer[11] = 15;
    auto streamed = test::handMade(10, 0, 0, 0, 3);
    // Byte 13 is the stream number, which the builder leaves at 0.
    streamed[13] = 9;
    // The two drop-frame rows sit on either side of the counting rule: 10:01:00 starts at frame 2,
    // while 10:10:00 keeps frame 0 because every tenth minute drops nothing.
    const Good table[] = {
        {test::handMade(0, 0, 0, 0, 0), {0, 0, 0, 0}, TimecodeType::Film, "24"},
        {test::handMade(23, 59, 59, 23, 0), {23, 59, 59, 23}, TimecodeType::Film, "24"},
        {test::handMade(10, 0, 0, 24, 1), {10, 0, 0, 24}, TimecodeType::Ebu, "25"},
        {test::handMade(10, 1, 0, 2, 2), {10, 1, 0, 2}, TimecodeType::DropFrame, "29.97df"},
        {test::handMade(10, 10, 0, 0, 2), {10, 10, 0, 0}, TimecodeType::DropFrame, "29.97df"},
        {test::handMade(12, 34, 56, 29, 3), {12, 34, 56, 29}, TimecodeType::Smpte, "30"},
        {longer, {1, 2, 3, 4}, TimecodeType::Ebu, "25"},
        {newer, {1, 2, 3, 4}, TimecodeType::Ebu, "25"},
        {streamed, {10, 0, 0, 0}, TimecodeType::Smpte, "30"},
    };
    for (const Good& c : table) {
        const auto read = readArtTimeCode(c.bytes);
        // Must be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(read.has_value()) << c.rate << " " << int(c.time.hours);
        EXPECT_EQ(read->time, c.time);
        EXPECT_EQ(read->type, c.type);
        EXPECT_EQ(typeRate(read->type), *frameRateNamed(c.rate));
    }
    // The loop has already shown that this packet is accepted, so the result holds a value here.
    EXPECT_EQ(readArtTimeCode(streamed)->streamId, 9);
}

TEST(ArtTimeCode, ReaderRefusesEveryMalformedPacket) {
    // The label is printed on failure, because the bytes alone would not tell which rule was
    // missed.
    for (const auto& [what, bytes] : test::malformedTimeCodes()) {
        EXPECT_FALSE(readArtTimeCode(bytes).has_value()) << what;
    }
}

}  // namespace
}  // namespace vq::artnet
