#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/FrameRate.h"
#include "core/TimecodeText.h"

namespace vq::artnet {

inline constexpr std::uint16_t kPort = 6454;
inline constexpr std::size_t kArtTimeCodeSize = 19;
inline constexpr std::uint16_t kOpTimeCode = 0x9700;
inline constexpr std::uint16_t kProtocolVersion = 14;

// The Type field of ArtTimeCode: it names how frames are counted, not their pace.
enum class TimecodeType : std::uint8_t { Film = 0, Ebu = 1, DropFrame = 2, Smpte = 3 };

// The type a rate goes out as (the frame-rate table's).
inline TimecodeType timecodeType(const FrameRate& rate) {
    return static_cast<TimecodeType>(rate.artNetType);
}

// Whether the type sent for a rate names that rate's pace exactly (false at
// 23.976 and 29.97 non-drop, which the pane says).
bool typeNamesPace(const FrameRate& rate);

using ArtTimeCodePacket = std::array<std::uint8_t, kArtTimeCodeSize>;

// "Art-Net\0", OpCode low byte first, ProtVer high byte first, two filler bytes
// (the second is the stream id), then frames, seconds, minutes, hours, type.
ArtTimeCodePacket artTimeCodePacket(const TimecodeFields& time, TimecodeType type,
                                    std::uint8_t streamId = 0);

// An ArtTimeCode as a receiver takes it.
struct ReceivedTimeCode {
    TimecodeFields time;
    TimecodeType type = TimecodeType::Smpte;
    std::uint8_t streamId = 0;
};

// The datagram read as ArtTimeCode, or nothing when any field is off: shorter
// than the packet, another ID or opcode, a protocol version before 14, a type
// beyond 3, or a label its type cannot count (frames past the type's count,
// 24:00:00:00, a frame that drop-frame counting skips). Longer datagrams are
// taken, as later versions of the protocol may append fields.
std::optional<ReceivedTimeCode> readArtTimeCode(std::span<const std::uint8_t> datagram);

// The rate a type names: 24, 25, 29.97 drop-frame or 30 (the lock logic takes
// 23.976 and 29.97 for them when the transport runs there).
const FrameRate& typeRate(TimecodeType type);

}  // namespace vq::artnet
