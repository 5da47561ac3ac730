/*
 * Tests the TXT record codec on raw bytes, where each string is preceded by a length byte:
 * decoding of regular and malformed input, encoding, and the round trip between them.
 */
#include <gtest/gtest.h>

#include <string>

#include "dnssd/TxtRecord.h"

namespace vq {
namespace {

TxtRecord decode(const std::string& wire) {
    return decodeTxtRecord(reinterpret_cast<const unsigned char*>(wire.data()),
                           static_cast<std::uint16_t>(wire.size()));
}

struct DecodeCase {
    const char* what;
    std::string wire;
    TxtRecord expected;
};

TEST(TxtRecordTest, DecodesResolvedRecords) {
    using namespace std::string_literals;
    // Literals are split after a length byte when a hex digit follows: "\x03a" would read as the
    // single byte 0x3a. The s suffix keeps embedded zero bytes. In the last case the length 9
    // exceeds the 3 bytes left, so decoding ends with a=1 kept.
    const DecodeCase cases[] = {
        {"no bytes", ""s, {}},
        {"Avahi's empty record, one zero byte", "\0"s, {}},
        {"first key wins, bare key skipped",
         "\x03"
         "a=1\x01"
         "b\x03"
         "a=2\x02"
         "c="s,
         {{"a", "1"}, {"c", ""}}},
        {"value holding '='", "\x05k=v=w"s, {{"k", "v=w"}}},
        {"value holding a zero byte", "\x04k=\0x"s, {{"k", "\0x"s}}},
        {"empty key", "\x02=x"s, {}},
        {"length past the end",
         "\x03"
         "a=1\x09"
         "b=2"s,
         {{"a", "1"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.wire), c.expected) << c.what;
    }
}

TEST(TxtRecordTest, NullBytesDecodeEmpty) {
    EXPECT_TRUE(decodeTxtRecord(nullptr, 4).empty());
}

TEST(TxtRecordTest, EncodesInKeyOrderAndRoundTrips) {
    using namespace std::string_literals;
    // Given out of order, the entries come out as a, b, z with lengths 3, 2 and 5.
    const TxtRecord record{{"b", ""}, {"a", "1"}, {"z", "x=y"}};
    const std::string wire = encodeTxtRecord(record);
    EXPECT_EQ(wire,
              "\x03"
              "a=1\x02"
              "b=\x05z=x=y"s);
    EXPECT_EQ(decode(wire), record);
    EXPECT_EQ(encodeTxtRecord({}), "");
}

TEST(TxtRecordTest, LeavesOutEntriesLongerThanATxtString) {
    // "k=" plus 253 bytes is exactly 255, the most a TXT string holds.
    const TxtRecord record{{"k", std::string(253, 'v')}, {"l", std::string(254, 'w')}, {"m", "1"}};
    // The capture has to span the encoding, which reports the dropped key. "l=" plus 254 bytes
    // makes 256, one too many; "m" after it is still encoded.
    testing::internal::CaptureStderr();
    const TxtRecord decoded = decode(encodeTxtRecord(record));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(decoded, (TxtRecord{{"k", std::string(253, 'v')}, {"m", "1"}}));
    EXPECT_NE(errors.find("\"l\""), std::string::npos) << errors;
}

}  // namespace
}  // namespace vq
