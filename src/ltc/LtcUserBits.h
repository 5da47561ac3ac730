#pragma once

#include <ltc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/FrameRate.h"
#include "core/TimecodeText.h"

namespace vq {

// What the 32 user bits of each LTC frame carry. Stored values: never renumber.
enum class UserBitsKind : std::int32_t {
    None = 0,         // all zero, no format flagged
    DateAndZone = 1,  // the date and the zone as SMPTE 309M lays them out (libltc)
    Hex = 2,          // eight hex digits the user typed, no format flagged
};

struct UserBits {
    UserBitsKind kind = UserBitsKind::None;
    std::uint32_t hex = 0;  // the first typed digit in user bits 8, the last in 1

    std::uint64_t pack() const;
    static UserBits unpack(std::uint64_t word);
    friend bool operator==(const UserBits&, const UserBits&) = default;
};

UserBitsKind userBitsKindForValue(std::int32_t stored);
// Exactly eight hex digits (either case, spaces between them allowed).
std::optional<std::uint32_t> readUserBitsHex(std::string_view text);
std::string userBitsHexText(std::uint32_t hex);

// Everything a frame carries besides its edges, for one frame.
struct FrameContent {
    TimecodeFields label;
    bool dropFrame = false;
    bool wallClock = false;  // the time is the time of day (binary-group flag 1)
    UserBits userBits;
    std::int64_t wallNs = 0;       // when the frame plays, for the date
    std::int32_t zoneSeconds = 0;  // the zone the date is in and names
};

// libltc's name for a layout, which its encoder and frame helpers take.
LTC_TV_STANDARD tvStandard(LtcLayout layout);

// Writes label, user bits and binary-group flags into `frame` and sets its
// parity, on the bits `layout` puts them. Real-time safe (no allocation, no
// locale, no zone lookup).
void composeFrame(LTCFrame& frame, const FrameContent& content, LtcLayout layout);

}  // namespace vq
