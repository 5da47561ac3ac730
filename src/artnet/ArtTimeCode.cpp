/*
 * Converts between timecode labels and the 19-byte ArtTimeCode packet, and between frame rates and
 * the four types a packet can name. Writing and reading share one byte layout, so a change to
 * either side must be made in both. Reading checks the header first, then judges the label by the
 * rate that typeRate() finds for the received type.
 */
#include "artnet/ArtTimeCode.h"

#include <algorithm>
#include <cmath>

namespace vq::artnet {

bool typeNamesPace(const FrameRate& rate) {
    const TimecodeType type = timecodeType(rate);
    const double pace =
        type == TimecodeType::DropFrame ? 30000.0 / 1001.0 : static_cast<double>(rate.nominal);
    // The tolerance only absorbs rounding: 24000/1001 against a nominal 24 is off by about 0.024
    // and fails.
    return std::abs(rate.rate - pace) < 1e-6;
}

ArtTimeCodePacket artTimeCodePacket(const TimecodeFields& time, TimecodeType type,
                                    std::uint8_t streamId) {
    return {'A',
            'r',
            't',
            '-',
            'N',
            'e',
            't',
            '\0',
            static_cast<std::uint8_t>(kOpTimeCode & 0xFF),
            static_cast<std::uint8_t>(kOpTimeCode >> 8),
            static_cast<std::uint8_t>(kProtocolVersion >> 8),
            static_cast<std::uint8_t>(kProtocolVersion & 0xFF),
            0,
            streamId,
            time.frames,
            time.seconds,
            time.minutes,
            time.hours,
            static_cast<std::uint8_t>(type)};
}

}  // namespace vq::artnet

namespace vq::artnet {

// The result depends on table order when several rates share a type; if none matches, the default
// rate is returned.
const FrameRate& typeRate(TimecodeType type) {
    for (const FrameRate& rate : frameRates()) {
        // Each type's first rate in the table that runs at the pace it names.
        if (timecodeType(rate) == type && typeNamesPace(rate)) {
            return rate;
        }
    }
    return frameRateForTag(kDefaultFrameRateTag);
}

std::optional<ReceivedTimeCode> readArtTimeCode(std::span<const std::uint8_t> datagram) {
    static constexpr std::array<std::uint8_t, 8> kId = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
    // The size test must come first: it covers the ID comparison and the fixed indexes below, up
    // to 18.
    if (datagram.size() < kArtTimeCodeSize ||
        !std::equal(kId.begin(), kId.end(), datagram.begin())) {
        return std::nullopt;
    }
    // Low byte first: 0x00 then 0x97 gives 0x9700.
    const auto opcode = static_cast<std::uint16_t>(datagram[8] | (datagram[9] << 8));
    const auto version = static_cast<std::uint16_t>((datagram[10] << 8) | datagram[11]);
    if (opcode != kOpTimeCode || version < kProtocolVersion || datagram[18] > 3) {
        return std::nullopt;
    }
    ReceivedTimeCode read;
    read.streamId = datagram[13];
    read.time = {datagram[17], datagram[16], datagram[15], datagram[14]};
    read.type = static_cast<TimecodeType>(datagram[18]);
    const FrameRate& rate = typeRate(read.type);
    const TimecodeFields& t = read.time;
    // The frame bound is exclusive, so at a nominal 25 frame 24 passes and 25 is refused. A label
    // that validLabel() would alter is refused, not corrected.
    if (t.hours > 23 || t.minutes > 59 || t.seconds > 59 || t.frames >= rate.nominal ||
        validLabel(t, rate) != t) {
        return std::nullopt;
    }
    return read;
}

}  // namespace vq::artnet
