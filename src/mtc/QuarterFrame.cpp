#include "mtc/QuarterFrame.h"

#include <algorithm>
#include <cmath>

namespace vq::mtc {

int rateCode(double fps) {
    if (fps < 25.0) {
        return 0;
    }
    if (fps < 29.0) {
        return 1;
    }
    return fps < 30.0 ? 2 : 3;
}

int framesPerSecondLabel(double fps) {
    if (!(fps >= 1.0)) {
        return 1;
    }
    return static_cast<int>(std::min(std::ceil(fps), 255.0));
}

namespace {

bool droppedMinute(const TimecodeFields& f) {
    return f.seconds == 0 && f.minutes % 10 != 0;
}

}  // namespace

TimecodeFields nextFrame(TimecodeFields f, double fps) {
    if (++f.frames >= framesPerSecondLabel(fps)) {
        f.frames = 0;
        if (++f.seconds >= 60) {
            f.seconds = 0;
            if (++f.minutes >= 60) {
                f.minutes = 0;
                ++f.hours;
            }
        }
    }
    // Also catches hours above 23 left by a seek: the stream only carries a day.
    if (f.hours >= 24) {
        f.hours = 0;
    }
    return validLabel(f, fps);
}

TimecodeFields validLabel(TimecodeFields f, double fps) {
    if (rateCode(fps) == 2 && droppedMinute(f) && f.frames < 2) {
        f.frames = 2;
    }
    return f;
}

std::uint8_t pieceData(const TimecodeFields& cycle, int piece, int code) {
    // Hours above 23 (only a seek makes them) go out reduced to the day, so the
    // extra bits never spill into the rate code.
    const int hours = cycle.hours % 24;
    // Pieces 0 to 7 carry the low then high nibble of frames, seconds, minutes
    // and hours; piece 7 keeps one bit of the hours and the rate code above it.
    const int p = piece & 0x07;
    const int fields[] = {cycle.frames, cycle.seconds, cycle.minutes, hours};
    int nibble = (fields[p / 2] >> (4 * (p % 2))) & 0x0F;
    if (p == 7) {
        nibble = (nibble & 0x01) | ((code & 0x03) << 1);
    }
    return static_cast<std::uint8_t>((p << 4) | nibble);
}

TimecodeFields QuarterFramePosition::current(double fps) const {
    return secondFrame ? nextFrame(cycle, fps) : cycle;
}

QuarterFramePosition QuarterFramePosition::afterPiece(bool paused, double fps) const {
    QuarterFramePosition next = *this;
    next.piece = static_cast<std::uint8_t>((piece + 1) % 8);
    if (next.piece == 4 && !paused) {
        next.secondFrame = true;
    } else if (next.piece == 0) {
        const TimecodeFields now = current(fps);
        next.cycle = paused ? now : nextFrame(now, fps);
        next.secondFrame = false;
    }
    return next;
}

QuarterFramePosition QuarterFramePosition::seekedTo(const TimecodeFields& frame) const {
    QuarterFramePosition next = *this;
    next.cycle = frame;
    next.secondFrame = false;
    return next;
}

std::uint64_t QuarterFramePosition::pack() const {
    return std::uint64_t{cycle.frames} | std::uint64_t{cycle.seconds} << 8 |
           std::uint64_t{cycle.minutes} << 16 | std::uint64_t{cycle.hours} << 24 |
           std::uint64_t{piece} << 32 | std::uint64_t{secondFrame} << 40;
}

QuarterFramePosition QuarterFramePosition::unpack(std::uint64_t w) {
    QuarterFramePosition p;
    p.cycle.frames = static_cast<std::uint8_t>(w);
    p.cycle.seconds = static_cast<std::uint8_t>(w >> 8);
    p.cycle.minutes = static_cast<std::uint8_t>(w >> 16);
    p.cycle.hours = static_cast<std::uint8_t>(w >> 24);
    p.piece = static_cast<std::uint8_t>((w >> 32) & 0x07);
    p.secondFrame = ((w >> 40) & 1) != 0;
    return p;
}

}  // namespace vq::mtc
