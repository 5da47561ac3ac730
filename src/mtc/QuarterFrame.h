#pragma once

#include <cstdint>

#include "core/FrameRate.h"
#include "core/TimecodeText.h"
#include "mtc/MidiOutput.h"

namespace vq::mtc {

// MIDI Time Code rate code of a frame rate (the frame-rate table's).
inline int rateCode(const FrameRate& rate) {
    return rate.mtcRateCode;
}

// Data byte of quarter-frame piece `piece` (0..7) carrying `cycle`.
std::uint8_t pieceData(const TimecodeFields& cycle, int piece, int rateCode);

// The quarter-frame message 0xF1 `data`.
MidiMessage quarterFrameMessage(std::int64_t dueNs, std::uint8_t data);

// The full-frame message (F0 7F 7F 01 01 hh mm ss ff F7, the rate code in bits
// 5 and 6 of hh), which makes a receiver locate at once, also while stopped.
MidiMessage fullFrameMessage(std::int64_t dueNs, const TimecodeFields& frame, int rateCode);

// Where the quarter-frame stream stands: the frame that the current cycle
// carries, the piece to send next, and whether the position has already moved
// into the cycle's second frame (after piece 3 went out). Packs into one word
// so that it can live in a single atomic.
struct QuarterFramePosition {
    TimecodeFields cycle;
    std::uint8_t piece = 0;
    bool secondFrame = false;

    // The frame the position is in.
    TimecodeFields current(const FrameRate& rate) const;
    // The position after the piece `piece` went out. Four pieces per frame;
    // paused, the frame holds and the next cycle repeats the held frame.
    QuarterFramePosition afterPiece(bool paused, const FrameRate& rate) const;
    // A seek: the next piece starts a cycle of the new frame. Were the rest of
    // the current cycle to carry the new fields, a receiver would assemble one
    // time from pieces of two.
    QuarterFramePosition seekedTo(const TimecodeFields& frame) const;

    std::uint64_t pack() const;
    static QuarterFramePosition unpack(std::uint64_t word);
};

}  // namespace vq::mtc
