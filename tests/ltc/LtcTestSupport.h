#pragma once

#include <ltc.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vq::testing {

// Gives the test program preferences of its own: off the user's own outside
// the sandbox, off the other test programs' inside it. Call it before any
// preference is read.
void isolatePreferences();

struct DecodedFrame {
    SMPTETimecode time{};
    LTCFrame frame{};
    long long startSample = 0;  // where the frame began in the decoded stream
};

// libltc's decoder over float samples.
class Decoder {
  public:
    Decoder(double sampleRate, double fps);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void write(const float* samples, std::size_t count);
    std::vector<DecodedFrame> take();

  private:
    void drain();

    LTCDecoder* decoder_;
    std::vector<DecodedFrame> frames_;
    long long position_ = 0;
};

// Decodes a whole recording.
std::vector<DecodedFrame> decodeAll(const std::vector<float>& samples, double sampleRate,
                                    double fps);

// Frame number counted from 00:00:00:00 at a nominal rate, with the drop-frame
// rule (frames 0 and 1 left out of every minute but each tenth) when asked.
long long frameIndex(const SMPTETimecode& t, int nominalFps, bool dropFrame);

}  // namespace vq::testing
