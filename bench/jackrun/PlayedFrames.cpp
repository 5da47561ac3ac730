/*
 * Turns what was captured from each output into frame counts with steady-clock instants, so that
 * the outputs can be compared. LTC goes through libltc and the capture's cycle log, MTC is put
 * together from eight pieces, and Art-Net yields only its label.
 */
#include "PlayedFrames.h"

#include <ltc.h>

#include <algorithm>
#include <cstring>

namespace vq::bench {

std::vector<PlayedFrame> decodeLtc(const OutputCapture& capture, const FrameRate& rate,
                                   jack_nframes_t sampleRate) {
    std::vector<PlayedFrame> played;
    const std::vector<float> audio = capture.audio();
    // libltc wants the samples per frame, 1920 at 48000 Hz and 25 fps, and a queue length, here 64
    // frames.
    LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(sampleRate / rate.rate), 64);
    std::vector<float> piece;
    for (std::size_t at = 0; at < audio.size(); at += 1024) {
        piece.assign(
            audio.begin() + static_cast<std::ptrdiff_t>(at),
            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 1024)));
        // Passing the position in the capture makes off_start come back as a sample count that the
        // cycle log can look up.
        ltc_decoder_write_float(decoder, piece.data(), piece.size(), static_cast<ltc_off_t>(at));
        LTCFrameExt frame{};
        while (ltc_decoder_read(decoder, &frame) != 0) {
            SMPTETimecode t{};
            ltc_frame_to_time(&t, &frame.ltc, 0);
            const auto start =
                capture.cycles().steadyNsOf(static_cast<std::uint64_t>(frame.off_start));
            if (start) {
                played.push_back({frameOfLabel({t.hours, t.mins, t.secs, t.frame}, rate), *start});
            }
        }
    }
    ltc_decoder_free(decoder);
    return played;
}

std::vector<PlayedFrame> readMtc(const std::vector<OutputCapture::Piece>& pieces,
                                 const FrameRate& rate) {
    std::vector<PlayedFrame> played;
    for (std::size_t i = 0; i + 8 <= pieces.size(); ++i) {
        bool whole = true;
        for (int k = 0; k < 8; ++k) {
            // The high nibble is the piece number, so a lost piece or a cycle played backwards
            // fails here.
            whole = whole && (pieces[i + k].data >> 4) == k;
        }
        if (!whole) {
            continue;
        }
        auto nib = [&](int k) { return pieces[i + k].data & 0x0F; };
        // Data 0x67 and 0x77 give 7 | 1 << 4, hour 23; the mask on piece 7 drops its rate bits.
        const TimecodeFields label{static_cast<std::uint8_t>(nib(6) | ((nib(7) & 1) << 4)),
                                   static_cast<std::uint8_t>(nib(4) | ((nib(5) & 3) << 4)),
                                   static_cast<std::uint8_t>(nib(2) | ((nib(3) & 3) << 4)),
                                   static_cast<std::uint8_t>(nib(0) | ((nib(1) & 1) << 4))};
        played.push_back({frameOfLabel(label, rate), pieces[i].steadyNs});
        // With the loop's own step this moves on eight pieces; after a failed match it moves only
        // one.
        i += 7;
    }
    return played;
}

std::optional<TimecodeFields> artnetLabel(const std::vector<unsigned char>& b) {
    // Eight bytes take in the null that ends the ID; the opcode 0x9700 comes low byte first.
    if (b.size() < 19 || std::memcmp(b.data(), "Art-Net", 8) != 0 || b[8] != 0x00 || b[9] != 0x97) {
        return std::nullopt;
    }
    // The packet holds frames, seconds, minutes, hours in that order, the reverse of the fields.
    return TimecodeFields{b[17], b[16], b[15], b[14]};
}

}  // namespace vq::bench
