/*
 * Checks how audio devices get their identifiers, first the hash itself and then the repair of
 * clashes in a list, and how the sample ring behaves as it wraps, fills up and empties.
 */
#include <gtest/gtest.h>

#include "ltc/AudioDevices.h"
#include "ltc/SampleRing.h"

namespace vq {
namespace {

TEST(AudioDeviceIdentifier, IsAFixedHashOfBackendAndName) {
    // Stored in the preferences: the value must never change between releases.
    EXPECT_EQ(audioDeviceIdentifier(AudioBackend::Jack, "system"), 0xe7a61aa1u);
    EXPECT_NE(audioDeviceIdentifier(AudioBackend::Pulse, "system"),
              audioDeviceIdentifier(AudioBackend::Alsa, "system"));
    EXPECT_NE(audioDeviceIdentifier(AudioBackend::Alsa, "hw:0,0"),
              audioDeviceIdentifier(AudioBackend::Alsa, "hw:0,1"));
}

TEST(AudioDeviceIdentifier, CollisionsAndZeroMoveOnInOrder) {
    auto device = [](std::uint32_t id) {
        return AudioDeviceInfo{{id, ""}, AudioBackend::Alsa, ""};
    };
    // Worked in list order: the second 5 moves to 6, 0 moves to 1, and the real 6 finds its number
    // taken and moves to 7. The second 0xFFFFFFFF wraps round, passes over 0 and the taken 1, and
    // ends at 2.
    std::vector<AudioDeviceInfo> devices{device(5), device(5),          device(0),
                                         device(6), device(0xFFFFFFFF), device(0xFFFFFFFF)};
    makeIdentifiersUnique(devices);
    std::vector<std::uint32_t> ids;
    for (const auto& d : devices) {
        ids.push_back(d.entry.identifier);
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 6, 1, 7, 0xFFFFFFFF, 2}));
}

TEST(SampleRing, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
    SampleRing ring(5);
    float out[5] = {};
    // Four rounds of three put twelve samples through room for five, so the positions wrap while
    // the order must hold.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(ring.push(static_cast<float>(round * 10 + i)));
        }
        ring.pop(out, 3);
        EXPECT_EQ(out[0], round * 10.0f);
        EXPECT_EQ(out[2], round * 10.0f + 2);
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ring.push(static_cast<float>(i)));
    }
    // The refused sample must not displace a queued one: the last value popped is still 4.
    EXPECT_FALSE(ring.push(99.0f));
    EXPECT_EQ(ring.space(), 0u);
    ring.pop(out, 5);
    EXPECT_EQ(out[4], 4.0f);
    EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
}  // namespace vq
