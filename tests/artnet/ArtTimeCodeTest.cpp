#include <gtest/gtest.h>

#include "artnet/ArtTimeCode.h"
#include "core/FrameRate.h"

namespace vq::artnet {
namespace {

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
    EXPECT_EQ(sizeof(ArtTimeCodePacket), 19u);
}

TEST(ArtTimeCode, EveryRateHasATypeAndThoseWithoutTheirOwnAreNamed) {
    struct RateCase {
        std::int32_t tag;
        TimecodeType type;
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
    ASSERT_EQ(std::size(table), frameRates().size());
    for (const RateCase& c : table) {
        const FrameRate& rate = frameRateForTag(c.tag);
        EXPECT_EQ(timecodeType(rate), c.type) << rate.title;
        EXPECT_EQ(typeNamesPace(rate), c.namesPace) << rate.title;
    }
}

}  // namespace
}  // namespace vq::artnet
