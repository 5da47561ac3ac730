#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "OutputCapture.h"
#include "core/FrameRate.h"
#include "core/TimecodeText.h"

namespace vq::bench {

// One frame an output played: its label as a frame count, and its instant.
struct PlayedFrame {
    std::int64_t frame;
    std::int64_t steadyNs;
};

// LTC as libltc decodes the captured audio: each frame's first transition at
// its sample's instant.
std::vector<PlayedFrame> decodeLtc(const OutputCapture& capture, const FrameRate& rate,
                                   jack_nframes_t sampleRate);

// MTC: piece 0 of each whole cycle of eight quarter frames, labelled by the cycle.
std::vector<PlayedFrame> readMtc(const std::vector<OutputCapture::Piece>& pieces,
                                 const FrameRate& rate);

// The label of an ArtTimeCode packet; none for any other datagram.
std::optional<TimecodeFields> artnetLabel(const std::vector<unsigned char>& bytes);

}  // namespace vq::bench
