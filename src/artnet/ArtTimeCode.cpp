#include "artnet/ArtTimeCode.h"

#include <cmath>

namespace vq::artnet {

bool typeNamesPace(const FrameRate& rate) {
    const TimecodeType type = timecodeType(rate);
    const double pace =
        type == TimecodeType::DropFrame ? 30000.0 / 1001.0 : static_cast<double>(rate.nominal);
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
