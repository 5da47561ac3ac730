/*
 * Turns recorded float samples into timecode frames through libltc, and sets up a preferences
 * folder for each test program. Samples pass through the decoder in pieces; finished frames
 * collect in a list until taken, each with its start counted over all writes so far.
 */
#include "LtcTestSupport.h"

#include <QSettings>
#include <QString>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace vq::testing {

void isolatePreferences() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder =
        std::string(runtime != nullptr ? runtime : "/tmp") + "/vq-ltc-prefs-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on the string holds the real path.
    if (mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary preferences folder");
    }
    // Test programs run side by side in the sandbox, where they share one home:
    // each keeps the preferences it stores (the chosen device) to itself.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder));
    if (std::getenv("VQ_SANDBOX") == nullptr) {
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
    }
}

// Samples per frame are cut to a whole number: 48000 at 25 fps gives 1920. The queue holds 32
// frames.
Decoder::Decoder(double sampleRate, double fps)
    : decoder_(ltc_decoder_create(static_cast<int>(sampleRate / fps), 32)) {}

Decoder::~Decoder() {
    ltc_decoder_free(decoder_);
}

void Decoder::write(const float* samples, std::size_t count) {
    // The decoder's writer takes a non-const buffer; hand it a copy in pieces.
    std::vector<float> piece;
    constexpr std::size_t kPiece = 1024;
    for (std::size_t done = 0; done < count; done += kPiece) {
        const std::size_t n = std::min(kPiece, count - done);
        piece.assign(samples + done, samples + done + n);
        ltc_decoder_write_float(decoder_, piece.data(), n, position_);
        position_ += static_cast<long long>(n);
        // Emptying the queue after each piece keeps a long recording from overrunning it.
        drain();
    }
}

std::vector<DecodedFrame> Decoder::take() {
    drain();
    // Leaves the list empty, so each frame is handed out once; the stream position runs on.
    return std::exchange(frames_, {});
}

void Decoder::drain() {
    LTCFrameExt ext{};
    while (ltc_decoder_read(decoder_, &ext) != 0) {
        DecodedFrame decoded;
        decoded.frame = ext.ltc;
        decoded.startSample = ext.off_start;
        ltc_frame_to_time(&decoded.time, &ext.ltc, 0);
        frames_.push_back(decoded);
    }
}

std::vector<DecodedFrame> decodeAll(const std::vector<float>& samples, double sampleRate,
                                    double fps) {
    Decoder decoder(sampleRate, fps);
    decoder.write(samples.data(), samples.size());
    return decoder.take();
}

long long frameIndex(const SMPTETimecode& t, int nominalFps, bool dropFrame) {
    const long long minutes = t.hours * 60LL + t.mins;
    long long index = (minutes * 60 + t.secs) * nominalFps + t.frame;
    if (dropFrame) {
        // At 00:10:00:00 and nominal 30, 18000 less 2 * (10 - 1) gives 17982.
        index -= 2 * (minutes - minutes / 10);
    }
    return index;
}

}  // namespace vq::testing
