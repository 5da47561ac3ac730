#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vq::mtc::testkit {

// A receiver of MIDI Time Code quarter frames written from the MIDI standard,
// independent of the encoder's code: it takes pieces only in order 0..7, drops
// a partial cycle on any break, and assembles the time that piece 0 carried.
struct DecodedCycle {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    int rateCode = 0;
    std::size_t firstPiece = 0;  // index (in the fed stream) of the cycle's piece 0
};

class MtcDecoder {
  public:
    // Feeds the data byte of one 0xF1 message; returns the cycle it completes.
    std::optional<DecodedCycle> feed(std::uint8_t data, std::size_t index);

  private:
    int expected_ = 0;
    bool collecting_ = false;
    std::size_t first_ = 0;
    int nibbles_[8] = {};
};

// Frames per second of a rate code as the standard counts them: 24, 25, 30, 30.
int nominalFps(int rateCode);

// The frame count since 00:00:00:00 of a decoded time; drop-frame (rate code 2)
// skips frame labels 0 and 1 of every minute not divisible by ten. Returns -1
// for a label the rate does not have.
long frameNumber(const DecodedCycle& cycle);

// Frames in a day at a rate code.
long framesPerDay(int rateCode);

}  // namespace vq::mtc::testkit
