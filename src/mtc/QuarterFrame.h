#pragma once

#include <cstdint>

#include "core/TimecodeText.h"

namespace vq::mtc {

// MIDI Time Code rate code of a frame rate: 0 = 24, 1 = 25, 2 = 30 drop-frame,
// 3 = 30 non-drop.
int rateCode(double fps);

// How many frame numbers a second holds at a rate: 24 at 23.98, 30 at 29.97.
int framesPerSecondLabel(double fps);

// The frame after `fields` at a rate: drop-frame counting at rate code 2 (frames
// 0 and 1 skipped at each minute not divisible by ten), hours wrap at 24.
TimecodeFields nextFrame(TimecodeFields fields, double fps);

// A drop-frame label that does not exist (frame 0 or 1 of a dropped minute)
// moved to the first frame of its minute that does; others unchanged.
TimecodeFields validLabel(TimecodeFields fields, double fps);

// Data byte of quarter-frame piece `piece` (0..7) carrying `cycle`.
std::uint8_t pieceData(const TimecodeFields& cycle, int piece, int rateCode);

// Where the quarter-frame stream stands: the frame that the current cycle
// carries, the piece to send next, and whether the position has already moved
// into the cycle's second frame (after piece 3 went out). Packs into one word
// so that it can live in a single atomic.
struct QuarterFramePosition {
    TimecodeFields cycle;
    std::uint8_t piece = 0;
    bool secondFrame = false;

    // The frame the position is in.
    TimecodeFields current(double fps) const;
    // The position after the piece `piece` went out. Four pieces per frame;
    // paused, the frame holds and the next cycle repeats the held frame.
    QuarterFramePosition afterPiece(bool paused, double fps) const;
    // A seek: the new frame is carried from the next piece on.
    QuarterFramePosition seekedTo(const TimecodeFields& frame) const;

    std::uint64_t pack() const;
    static QuarterFramePosition unpack(std::uint64_t word);
};

}  // namespace vq::mtc
