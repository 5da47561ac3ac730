#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/Chase.h"

namespace vq::chase {

// Reads MIDI Time Code as it arrives, one message at a time with the steady
// instant it came in at, into frames for the lock logic. Plain logic.
//
// Quarter frames: piece 0 goes out as a frame begins and the eight pieces
// span two frames, carrying the label of the frame piece 0 began; once piece
// 7 is in, that frame (begun at piece 0) and the next (begun at piece 4) are
// known. Pieces out of order (a gap, played backwards) drop the cycle. A
// full-frame message places a label at its own arrival.
class MtcReader {
  public:
    // The frames a message completes, in order (none, one or two).
    struct Read {
        std::array<engine::SourceFrame, 2> frames{};
        int count = 0;
    };
    Read feed(std::span<const std::uint8_t> message, std::int64_t steadyNs);

  private:
    Read quarterFrame(std::uint8_t data, std::int64_t steadyNs);
    Read fullFrame(std::span<const std::uint8_t> message, std::int64_t steadyNs);

    int expected_ = 0;  // the piece due next
    std::array<std::uint8_t, 8> nibbles_{};
    std::int64_t pieceZeroNs_ = 0;
    std::int64_t pieceFourNs_ = 0;
};

// The rate an MTC rate code counts at: 24, 25, 29.97 drop-frame or 30 (the
// lock logic takes 29.97 and 23.976 for them when the transport runs there).
const FrameRate& mtcRate(int rateCode);

}  // namespace vq::chase
