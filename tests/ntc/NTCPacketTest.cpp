/*
 * Checks the wire layout of a packet and the helpers that build, read and judge it. The tests look
 * at one packet in two ways, through its named fields and as raw bytes at fixed offsets, so a
 * moved field or a changed byte order fails even where writer and reader still agree with each
 * other. The build order is init, then optionally the address, then fill: init clears the whole
 * packet, so whatever was set before it is lost. Judging is split in two, the identifier by
 * validation and the ranges of the other fields by the field check.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "ntc/NTCPacket.h"

namespace vq {
namespace {

const unsigned char* bytesOf(const ntc_packet_t& packet) {
    return reinterpret_cast<const unsigned char*>(&packet);
}

// Bytes in [from, to) may hold anything, and the identifier at 17 to 23 is passed over because
// init always writes it. With from equal to to, the range is empty and all other bytes must be
// zero.
bool zeroOutside(const ntc_packet_t& packet, std::size_t from, std::size_t to) {
    for (std::size_t i = 0; i < sizeof(packet); ++i) {
        if ((i < from || i >= to) && i >= 17 && i < 24) {
            continue;  // the identifier
        }
        if ((i < from || i >= to) && bytesOf(packet)[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(NTCPacket, InitWritesIdentifierAndNameOnly) {
    ntc_packet_t packet;
    // A non-zero fill exposes any byte that init leaves unwritten; on fresh memory that happened
    // to be zero, the check below could pass by luck.
    std::memset(static_cast<void*>(&packet), 0xAA, sizeof(packet));
    ASSERT_EQ(ntc_pkt_init(&packet, "ABC"), 0);
    const unsigned char* b = bytesOf(packet);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 17), 7), "NTCv0.1");
    EXPECT_EQ(b[24], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 25), 3), "ABC");
    // 24 is the length byte and 25 to 27 are the three letters, so the unused rest of the name
    // field has to be zero too.
    EXPECT_TRUE(zeroOutside(packet, 24, 28));
    EXPECT_EQ(ntc_pkt_validate(&packet), NTC_PKT_SUCCESS);

    // The packet still holds "ABC" here, so this also shows that a second init wipes the earlier
    // name and its length.
    ASSERT_EQ(ntc_pkt_init(&packet, ""), 0);
    EXPECT_TRUE(zeroOutside(packet, 0, 0));
}

TEST(NTCPacket, InitWithoutPacketFailsWithEinval) {
    // Cleared first, so that EINVAL can only come from this call.
    errno = 0;
    EXPECT_EQ(ntc_pkt_init(nullptr, "ABC"), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(NTCPacket, TextsLongerThanTheirFieldsAreCut) {
    ntc_packet_t packet;
    const std::string longName(100, 'n');
    ASSERT_EQ(ntc_pkt_init(&packet, longName), 0);
    EXPECT_EQ(packet.source_len, 64);
    EXPECT_EQ(packet.data.kind, 0) << "the name ran past its field";
    ntc_pkt_set_addr(packet, "255.255.255.255:65535");
    // The text has 21 characters; the first 16 fill the field up to and including the colon, with
    // no terminator, which is why the string is read back with an explicit length.
    EXPECT_EQ(packet.addr_len, 16);
    EXPECT_EQ(std::string(packet.addr, 16), "255.255.255.255:");
    EXPECT_EQ(std::string(packet.acn_pid, 7), "NTCv0.1") << "the address ran past its field";

    // A shorter address over a longer one: 11 characters are written, and the last 5 bytes must
    // lose the ".255:" left by the previous text.
    ntc_pkt_set_addr(packet, "224.0.0.123");
    EXPECT_EQ(packet.addr_len, 11);
    EXPECT_EQ(std::string(packet.addr, 16), std::string("224.0.0.123") + std::string(5, '\0'));
}

TEST(NTCPacket, ValidationLooksAtTheIdentifierOnly) {
    ntc_packet_t packet;
    ntc_pkt_init(&packet, "ABC");
    for (std::size_t i = 17; i < 24; ++i) {
        // A fresh copy each round keeps exactly one byte wrong, so no byte can hide behind
        // another's mismatch.
        ntc_packet_t broken = packet;
        reinterpret_cast<unsigned char*>(&broken)[i] ^= 0x01;
        EXPECT_EQ(ntc_pkt_validate(&broken), NTC_PKT_INVALID_ACN_PID) << "byte " << i;
    }
    ntc_packet_t other = packet;
    // The field check refuses this kind, yet validation passes it: success here says nothing about
    // the other fields.
    other.data.kind = 'x';
    other.source_len = 0;
    EXPECT_EQ(ntc_pkt_validate(&other), NTC_PKT_SUCCESS);
    EXPECT_EQ(ntc_pkt_validate(nullptr), NTC_PKT_UNKNOWN_ERROR);
}

TEST(NTCPacket, ResultTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Success"},           {1, "Unknown error"}, {2, "Invalid ACN Packet Identifier"},
        {3, "Wrong Source Name"}, {4, "Unknown error"}, {255, "Unknown error"},
        {-1, "Unknown error"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(ntc_pkt_strerror(c.code), c.text) << c.code;
    }
}

TEST(NTCPacket, TimesAreWrittenLittleEndianAndTruncatedToMilliseconds) {
    const struct {
        double seconds;
        unsigned hours, minutes, secs, millis;
        double readBack;
    } cases[] = {
        {3725.5, 1, 2, 5, 500, 3725.5},
        {90000.0, 25, 0, 0, 0, 90000.0},
        {1.9999, 0, 0, 1, 999, 1.999},
        // 1.001 × 1000 is 1000.999… in binary: a whole millisecond by intent.
        {1.001, 0, 0, 1, 1, 1.001},
        {0.0, 0, 0, 0, 0, 0.0},
        {65535 * 3600.0 + 3599.5, 65535, 59, 59, 500, 65535 * 3600.0 + 3599.5},
    };
    for (const auto& c : cases) {
        ntc_packet_t packet;
        ntc_pkt_init(&packet, "ABC");
        // Only a sync carries a timecode, so this kind puts the same time into both places. 3725.5
        // splits into 1 h (3600), 2 min (120), 5 s and 500 ms.
        ntc_pkt_fill(packet, NTC_KIND_SYNC, false, c.seconds, c.seconds);
        // The clock starts at byte 97 and the timecode at 103, six bytes each: hours in two,
        // minutes, seconds, milliseconds in two. 500 ms is stored as F4 01, read back as 244 +
        // 256.
        for (std::size_t at : {97u, 103u}) {
            const unsigned char* b = bytesOf(packet) + at;
            EXPECT_EQ(b[0] | (b[1] << 8), static_cast<int>(c.hours)) << c.seconds;
            EXPECT_EQ(b[2], c.minutes) << c.seconds;
            EXPECT_EQ(b[3], c.secs) << c.seconds;
            EXPECT_EQ(b[4] | (b[5] << 8), static_cast<int>(c.millis)) << c.seconds;
        }
        EXPECT_DOUBLE_EQ(ntc_pkt_clock_seconds(packet), c.readBack);
        EXPECT_DOUBLE_EQ(ntc_pkt_timecode_seconds(packet), c.readBack);
    }
}

// A typed go-to time can be enormous or not finite; the write must stay
// defined (the sanitizer build checks the float-to-integer conversion).
TEST(NTCPacket, HugeOrNonFiniteTimesAreWrittenWithinTheField) {
    for (double seconds : {double(NAN), double(INFINITY), 1e300, 3.6e303}) {
        ntc_packet_t packet;
        ntc_pkt_init(&packet, "ABC");
        ntc_pkt_fill(packet, NTC_KIND_SYNC, false, seconds, seconds);
        const double read = ntc_pkt_clock_seconds(packet);
        EXPECT_GE(read, 0.0) << seconds;
        // 65536 hours is the first value the 16-bit hours cannot hold.
        EXPECT_LT(read, 65536.0 * 3600.0) << seconds;
        if (std::isnan(seconds)) {
            EXPECT_EQ(read, 0.0);
        }
    }
}

TEST(NTCPacket, TimecodeIsWrittenOnlyForSyncWithATime) {
    // A negative timecode means there is none, while 0.0 is a real time and must be written.
    const struct {
        char kind;
        double timecode;
        bool written;
    } cases[] = {{'p', 12.0, false}, {'f', 12.0, false}, {'t', 12.0, false},
                 {'k', -1.0, false}, {'k', 12.0, true},  {'k', 0.0, true}};
    for (const auto& c : cases) {
        ntc_packet_t packet;
        ntc_pkt_init(&packet, "ABC");
        // A known earlier value shows the difference between a timecode left alone and one
        // overwritten with zero.
        ntc_time_write(packet.data.timecode, 7.25);
        ntc_pkt_fill(packet, c.kind, false, 3.0, c.timecode);
        EXPECT_EQ(packet.data.kind, c.kind);
        EXPECT_DOUBLE_EQ(ntc_pkt_clock_seconds(packet), 3.0);
        EXPECT_DOUBLE_EQ(ntc_pkt_timecode_seconds(packet), c.written ? c.timecode : 7.25)
            << c.kind << " " << c.timecode;
    }
}

TEST(NTCPacket, SequenceCountsUpLittleEndianAndWraps) {
    ntc_packet_t packet;
    ntc_pkt_init(&packet, "ABC");
    ntc_pkt_fill(packet, 't', true, 0, -1);
    const unsigned char* seq = bytesOf(packet) + 93;
    EXPECT_EQ(std::memcmp(seq, "\x01\x00\x00\x00", 4), 0);
    ntc_pkt_fill(packet, 't', false, 0, -1);
    EXPECT_EQ(packet.data.seq, 1u);
    // From 1, 256 more steps give 257, which is 0x0101: the carry must reach the second byte.
    for (int i = 0; i < 256; ++i) {
        ntc_pkt_fill(packet, 'f', true, 0, -1);
    }
    EXPECT_EQ(std::memcmp(seq, "\x01\x01\x00\x00", 4), 0);
    packet.data.seq = 0xFFFFFFFFu;
    ntc_pkt_fill(packet, 't', true, 0, -1);
    EXPECT_EQ(packet.data.seq, 0u);
}

// What a receiver checks before using a packet: each field it uses, one
// fault at a time, and the packets our endpoints and the design's build pass.
TEST(NTCPacket, FieldChecksFindEachFieldOutOfItsRange) {
    using Change = void (*)(ntc_packet_t&);
    const struct {
        const char* name;
        Change change;
        NtcFieldFault fault;
    } cases[] = {
        {"as built", [](ntc_packet_t&) {}, NtcFieldFault::None},
        {"whole fields",
         [](ntc_packet_t& p) {
             // Lengths equal to the field sizes are the largest accepted; the next two cases go
             // one past them.
             p.addr_len = 16;
             p.source_len = 64;
         },
         NtcFieldFault::None},
        {"address length 17", [](ntc_packet_t& p) { p.addr_len = 17; },
         NtcFieldFault::AddressLength},
        {"source length 65", [](ntc_packet_t& p) { p.source_len = 65; },
         NtcFieldFault::SourceLength},
        {"kind x", [](ntc_packet_t& p) { p.data.kind = 'x'; }, NtcFieldFault::Kind},
        {"kind 0", [](ntc_packet_t& p) { p.data.kind = 0; }, NtcFieldFault::Kind},
        {"clock minutes 60", [](ntc_packet_t& p) { p.data.clock.minutes = 60; },
         NtcFieldFault::Clock},
        {"clock seconds 60", [](ntc_packet_t& p) { p.data.clock.seconds = 60; },
         NtcFieldFault::Clock},
        {"clock millis 1000", [](ntc_packet_t& p) { p.data.clock.millis = 1000; },
         NtcFieldFault::Clock},
        {"sync timecode millis 1000",
         [](ntc_packet_t& p) {
             // The base packet is a play, whose timecode is not checked, so the kind has to change
             // for this fault to be seen.
             p.data.kind = NTC_KIND_SYNC;
             p.data.timecode.millis = 1000;
         },
         NtcFieldFault::Timecode},
        {"a play's unused timecode", [](ntc_packet_t& p) { p.data.timecode.minutes = 99; },
         NtcFieldFault::None},
        {"hours at their largest", [](ntc_packet_t& p) { p.data.clock.hours = 0xFFFF; },
         NtcFieldFault::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ntc_packet_t packet;
        ntc_pkt_init(&packet, "Velloquarnite");
        ntc_pkt_set_addr(packet, "224.0.0.123");
        ntc_pkt_fill(packet, NTC_KIND_PLAY, true, 3725.5, -1);
        // The change comes last, on an otherwise valid play packet, because fill would overwrite a
        // kind or clock altered earlier.
        c.change(packet);
        EXPECT_EQ(ntc_pkt_check_fields(packet), c.fault) << ntc_field_fault_text(c.fault);
    }
}

// A record's first seq: never the ask's 0, never close to wrapping to it, and
// not the same from one record to the next.
TEST(NTCPacket, RandomSequenceStartsAreUnguessableAndNeverZero) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t seq = ntc_random_seq();
        EXPECT_NE(seq, 0u);
        // Starting below 2^31 leaves more than two billion increments before the number wraps to
        // 0.
        EXPECT_LT(seq, 0x80000000u);
        seen.insert(seq);
    }
    // Leaves room for three chance repeats in 64 draws, while a constant or barely varying start
    // still fails.
    EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace vq
