/*
 * Builds the MIDI Time Code bytes and steps the position of the quarter-frame stream. The stepping
 * methods return a changed copy and leave the original alone, so a position can be loaded, stepped
 * and stored as one packed word. While running, a cycle of eight pieces spans two frames.
 */
#include "mtc/QuarterFrame.h"

namespace vq::mtc {

std::uint8_t pieceData(const TimecodeFields& cycle, int piece, int code) {
    // Hours above 23 (only a seek makes them) go out reduced to the day, so the
    // extra bits never spill into the rate code.
    const int hours = cycle.hours % 24;
    // Pieces 0 to 7 carry the low then high nibble of frames, seconds, minutes
    // and hours; piece 7 keeps one bit of the hours and the rate code above it.
    const int p = piece & 0x07;
    // Indexed by p / 2, with p % 2 choosing the nibble: 25 seconds is 0x19, so piece 2 goes out as
    // 0x29 and piece 3 as 0x31.
    const int fields[] = {cycle.frames, cycle.seconds, cycle.minutes, hours};
    int nibble = (fields[p / 2] >> (4 * (p % 2))) & 0x0F;
    if (p == 7) {
        // Hours up to 23 need one bit here: 20 hours (0x14) with code 3 gives 1 | 6 = 7, so the
        // byte is 0x77.
        nibble = (nibble & 0x01) | ((code & 0x03) << 1);
    }
    return static_cast<std::uint8_t>((p << 4) | nibble);
}

MidiMessage quarterFrameMessage(std::int64_t dueNs, std::uint8_t data) {
    MidiMessage m;
    m.dueNs = dueNs;
    m.bytes[0] = 0xF1;
    m.bytes[1] = data;
    m.size = 2;
    return m;
}

MidiMessage fullFrameMessage(std::int64_t dueNs, const TimecodeFields& frame, int code) {
    MidiMessage m;
    m.dueNs = dueNs;
    // Code 3 at 10 hours gives 0x60 | 0x0A = 0x6A.
    const auto hours = static_cast<std::uint8_t>(((code & 0x03) << 5) | (frame.hours % 24));
    m.bytes = {0xF0,
               0x7F,
               0x7F,
               0x01,
               0x01,
               hours,
               static_cast<std::uint8_t>(frame.minutes & 0x3F),
               static_cast<std::uint8_t>(frame.seconds & 0x3F),
               static_cast<std::uint8_t>(frame.frames & 0x1F),
               0xF7};
    m.size = 10;
    return m;
}

TimecodeFields QuarterFramePosition::current(const FrameRate& rate) const {
    return secondFrame ? nextLabel(cycle, rate) : cycle;
}

QuarterFramePosition QuarterFramePosition::afterPiece(bool paused, const FrameRate& rate) const {
    QuarterFramePosition next = *this;
    next.piece = static_cast<std::uint8_t>((piece + 1) % 8);
    if (next.piece == 4 && !paused) {
        next.secondFrame = true;
    } else if (next.piece == 0) {
        // Uses the old secondFrame, not next's. Running, a cycle of frame 10 has moved on to 11,
        // so the next carries 12; paused by now, it carries 11.
        const TimecodeFields now = current(rate);
        next.cycle = paused ? now : nextLabel(now, rate);
        next.secondFrame = false;
    }
    return next;
}

QuarterFramePosition QuarterFramePosition::seekedTo(const TimecodeFields& frame) const {
    QuarterFramePosition next = *this;
    next.cycle = frame;
    next.piece = 0;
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
    // The mask keeps piece within 0 to 7 for any word.
    p.piece = static_cast<std::uint8_t>((w >> 32) & 0x07);
    p.secondFrame = ((w >> 40) & 1) != 0;
    return p;
}

}  // namespace vq::mtc
