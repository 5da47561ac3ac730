/*
 * Turns MIDI Time Code messages into labelled frames: feed sorts a message by its size and fixed
 * bytes, and the quarter-frame or full-frame path decodes it. Quarter frames build up state across
 * calls, so they must reach the same reader in arrival order; a full frame is decoded on its own
 * and restarts that cycle. Both paths look up the rate by its code and pass on a label only if it
 * exists at that rate.
 */
#include "chase/MtcReader.h"

namespace vq::chase {
namespace {

// F0 7F <device> 01 01 hr mn sc fr F7
constexpr std::size_t kFullFrameSize = 10;

bool valid(const TimecodeFields& label, const FrameRate& rate) {
    return label.hours < 24 && label.minutes < 60 && label.seconds < 60 &&
           label.frames < rate.nominal && validLabel(label, rate) == label;
}

}  // namespace

const FrameRate& mtcRate(int rateCode) {
    for (const FrameRate& rate : frameRates()) {
        // Each code's first rate in the table that counts as the code does and
        // runs at a whole rate, but 29.97 drop-frame (no whole rate drops frames).
        if (rate.mtcRateCode == rateCode &&
            (rate.rate == static_cast<double>(rate.nominal) || rateCode == 2)) {
            return rate;
        }
    }
    return frameRateForTag(kDefaultFrameRateTag);
}

MtcReader::Read MtcReader::feed(std::span<const std::uint8_t> message, std::int64_t steadyNs) {
    if (message.size() == 2 && message[0] == 0xF1) {
        return quarterFrame(message[1], steadyNs);
    }
    if (message.size() == kFullFrameSize && message[0] == 0xF0 && message[1] == 0x7F &&
        message[3] == 0x01 && message[4] == 0x01 && message[9] == 0xF7) {
        return fullFrame(message, steadyNs);
    }
    return {};
}

MtcReader::Read MtcReader::quarterFrame(std::uint8_t data, std::int64_t steadyNs) {
    // Bits 4 to 6 number the piece and the low four bits are its value: 0x35 is piece 3 with value
    // 5.
    const int piece = (data >> 4) & 0x07;
    if (piece != expected_) {
        expected_ = 0;  // a gap or reverse play: wait for the next piece 0
        // A piece 0 out of turn is kept, as it starts a new cycle itself.
        if (piece != 0) {
            return {};
        }
    }
    nibbles_[static_cast<std::size_t>(piece)] = data & 0x0F;
    if (piece == 0) {
        pieceZeroNs_ = steadyNs;
    } else if (piece == 4) {
        pieceFourNs_ = steadyNs;
    }
    expected_ = (piece + 1) % 8;
    if (piece != 7) {
        return {};
    }
    const auto& n = nibbles_;
    // Piece 7 holds the rate code in bits 1 and 2 and the hours' top bit in bit 0: pieces 6 and 7
    // of 7 and 5 give hour 23 at code 2.
    const FrameRate& rate = mtcRate((n[7] >> 1) & 0x03);
    engine::SourceFrame first;
    first.label = {static_cast<std::uint8_t>(n[6] | ((n[7] & 0x01) << 4)),
                   static_cast<std::uint8_t>(n[4] | ((n[5] & 0x03) << 4)),
                   static_cast<std::uint8_t>(n[2] | ((n[3] & 0x03) << 4)),
                   static_cast<std::uint8_t>(n[0] | ((n[1] & 0x01) << 4))};
    if (!valid(first.label, rate)) {
        return {};
    }
    first.beginNs = pieceZeroNs_;
    // The pointer outlives this call because mtcRate returns an entry of the static rate table.
    first.rate = &rate;
    first.dropFrame = rate.dropFrame;
    engine::SourceFrame second = first;
    second.label = nextLabel(first.label, rate);
    second.beginNs = pieceFourNs_;
    return {{first, second}, 2};
}

MtcReader::Read MtcReader::fullFrame(std::span<const std::uint8_t> message, std::int64_t steadyNs) {
    // Pieces gathered before a full frame may belong to another position, so collecting starts
    // over even if the label below is refused.
    expected_ = 0;
    const FrameRate& rate = mtcRate((message[5] >> 5) & 0x03);
    engine::SourceFrame frame;
    frame.label = {static_cast<std::uint8_t>(message[5] & 0x1F), message[6], message[7],
                   message[8]};
    if (!valid(frame.label, rate)) {
        return {};
    }
    frame.beginNs = steadyNs;
    frame.rate = &rate;
    frame.dropFrame = rate.dropFrame;
    return {{frame, {}}, 1};
}

}  // namespace vq::chase
