/*
 * Rebuilds a time from eight quarter-frame pieces, each holding its number in the high nibble and
 * four bits of the time in the low one, and converts it to a running frame count. feed() keeps the
 * partial cycle between calls and returns a time only at piece 7.
 */
#include "MtcDecoder.h"

namespace vq::mtc::testkit {

std::optional<DecodedCycle> MtcDecoder::feed(std::uint8_t data, std::size_t index) {
    const int piece = data >> 4;
    if (piece > 7) {
        collecting_ = false;
        return std::nullopt;
    }
    // Piece 0 starts afresh even in mid-cycle, so a seek loses only the broken cycle.
    if (piece == 0) {
        collecting_ = true;
        first_ = index;
    } else if (!collecting_ || piece != expected_) {
        collecting_ = false;
        return std::nullopt;
    }
    nibbles_[piece] = data & 0x0F;
    expected_ = (piece + 1) % 8;
    if (piece != 7) {
        return std::nullopt;
    }
    collecting_ = false;
    DecodedCycle c;
    c.frames = nibbles_[0] | (nibbles_[1] & 0x1) << 4;
    // 59 seconds arrives as 0xB in piece 2 and 3 in piece 3: 11 + 48.
    c.seconds = nibbles_[2] | (nibbles_[3] & 0x3) << 4;
    c.minutes = nibbles_[4] | (nibbles_[5] & 0x3) << 4;
    c.hours = nibbles_[6] | (nibbles_[7] & 0x1) << 4;
    c.rateCode = (nibbles_[7] >> 1) & 0x3;
    c.firstPiece = first_;
    return c;
}

int nominalFps(int rateCode) {
    static constexpr int kFps[4] = {24, 25, 30, 30};
    return kFps[rateCode & 3];
}

long framesPerDay(int rateCode) {
    const long nominal = 24L * 3600 * nominalFps(rateCode);
    // 2 frames in each of 54 minutes of every hour.
    return rateCode == 2 ? nominal - 24L * 54 * 2 : nominal;
}

long frameNumber(const DecodedCycle& c) {
    const int fps = nominalFps(c.rateCode);
    if (c.hours > 23 || c.minutes > 59 || c.seconds > 59 || c.frames >= fps) {
        return -1;
    }
    const long totalMinutes = 60L * c.hours + c.minutes;
    long n = (3600L * c.hours + 60L * c.minutes + c.seconds) * fps + c.frames;
    if (c.rateCode == 2) {
        if (c.seconds == 0 && c.minutes % 10 != 0 && c.frames < 2) {
            return -1;
        }
        // 00:01:00:02 counts as 1802 - 2 = 1800, directly after 00:00:59:29.
        n -= 2 * (totalMinutes - totalMinutes / 10);
    }
    return n;
}

}  // namespace vq::mtc::testkit
