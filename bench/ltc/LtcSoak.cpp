// Plays LTC for a given time and decodes it without pause from an outside
// capture, counting lost, repeated and out-of-order frames and under-runs:
//   jack   through the JACK server, captured by a JACK client of its own;
//   pulse  through PulseAudio, captured from the sink's monitor by parec;
//   alsa   through ALSA's default PCM (the pulse plugin in the sandbox), the same.
// Faults are set against what the server reports in the same run (JACK xruns,
// PulseAudio or ALSA under-runs of our stream). Run inside the sandbox:
//   scripts/test -- build/release/bin/ltc_soak --seconds 600 [--backend jack|pulse|alsa]
//       [--fps 25|29.97df|...] [--monitor vq_null.monitor]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "JackCapture.h"
#include "LtcTestSupport.h"
#include "ParecCapture.h"
#include "core/TimecodeText.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"

namespace {

constexpr long long kPlausibleJump = 50;  // frames; more is a corrupt frame
constexpr int kXrunPolls = 10;            // 200 ms

// Where the soak listens: a JACK capture client or parec on a sink's monitor.
class Capture {
  public:
    explicit Capture(const std::string& backend, const std::string& monitor) {
        if (backend == "jack") {
            jack_ = std::make_unique<vq::testing::JackCapture>(30.0);
        } else {
            parec_ = std::make_unique<vq::testing::ParecCapture>(monitor, 48000);
        }
    }
    bool connect() {
        return jack_ ? jack_->ok() && jack_->connectFrom("Velloquarnite:ltc_out") : parec_->ok();
    }
    double sampleRate() const { return jack_ ? jack_->sampleRate() : parec_->sampleRate(); }
    void take(std::vector<float>& out) { jack_ ? jack_->take(out) : parec_->take(out); }
    std::uint64_t xruns() const { return jack_ ? jack_->xruns() : 0; }
    std::uint64_t overflows() const { return jack_ ? jack_->overflows() : 0; }

  private:
    std::unique_ptr<vq::testing::JackCapture> jack_;
    std::unique_ptr<vq::testing::ParecCapture> parec_;
};

struct Counts {
    unsigned long long decoded = 0, lost = 0, repeated = 0, outOfOrder = 0;
    unsigned long long faultsBesideXrun = 0;  // faults with no xrun in the 200 ms before
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600.0;
    const vq::FrameRate* rate = vq::frameRateNamed("25");
    std::string backend = "jack";
    std::string monitor = "vq_null.monitor";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--backend") == 0) {
            backend = argv[i + 1];
            if (backend != "jack" && backend != "pulse" && backend != "alsa") {
                std::fprintf(stderr, "ltc_soak: the back end is jack, pulse or alsa\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--monitor") == 0) {
            monitor = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--fps") == 0) {
            rate = vq::frameRateNamed(argv[i + 1]);
            if (rate == nullptr) {
                std::fprintf(stderr, "ltc_soak: unknown rate %s\n", argv[i + 1]);
                return 2;
            }
        }
    }
    vq::testing::isolatePreferences();
    const double fps = rate->rate;
    const int nominal = rate->nominal;
    const bool dropFrame = rate->dropFrame;

    auto jack = backend == "jack" ? std::make_shared<vq::jackio::JackSession>() : nullptr;
    vq::LTCEncoderObject encoder(jack);
    encoder.setVolume(1.0f);
    encoder.setFrameRate(*rate);
    const std::string wanted = backend == "jack"    ? "JACK: system"
                               : backend == "pulse" ? "PulseAudio: Null Output"
                                                    : "ALSA: default";
    std::uint32_t device = 0;
    for (const vq::AudioDeviceEntry& entry :
         vq::LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get())) {
        device = entry.name == wanted ? entry.identifier : device;
    }
    Capture capture(backend, monitor);
    encoder.setAudioDeviceID(device);
    if (device == 0 || !encoder.statusText().empty()) {
        std::fprintf(stderr, "ltc_soak: %s: %s\n", wanted.c_str(), encoder.statusText().c_str());
        return 2;
    }
    if (!capture.connect()) {
        std::fprintf(stderr, "ltc_soak: the capture did not start\n");
        return 2;
    }
    // Let the connection settle and the first frames through before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<float> samples;
    capture.take(samples);
    samples.clear();
    const std::uint64_t silentAtStart = encoder.silentBuffers();
    const std::uint64_t xrunsAtStart = capture.xruns() + encoder.outputUnderruns();

    vq::testing::Decoder decoder(capture.sampleRate(), fps);
    Counts counts;
    long long previous = -1;
    std::uint64_t xrunsSeen = xrunsAtStart;
    int xrunPolls = 0;  // polls left in which a fault counts as caused by an xrun
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        capture.take(samples);
        decoder.write(samples.data(), samples.size());
        samples.clear();
        const std::uint64_t xruns = capture.xruns() + encoder.outputUnderruns();
        // A cut reaches the decoder a frame or two after the server reports it.
        xrunPolls = xruns != xrunsSeen ? kXrunPolls : std::max(0, xrunPolls - 1);
        xrunsSeen = xruns;
        for (const vq::testing::DecodedFrame& frame : decoder.take()) {
            const long long index = vq::testing::frameIndex(frame.time, nominal, dropFrame);
            ++counts.decoded;
            bool fault = true;
            if (previous < 0 || index == previous + 1) {
                fault = false;
                previous = index;
            } else if (index == previous) {
                ++counts.repeated;
            } else if (index < previous || index > previous + kPlausibleJump ||
                       frame.time.frame >= nominal) {
                // Backwards, or a frame spliced from two by a cut: it does not
                // become the reference for the next one.
                ++counts.outOfOrder;
            } else {
                counts.lost += static_cast<unsigned long long>(index - previous - 1);
                previous = index;
            }
            if (fault && xrunPolls == 0) {
                ++counts.faultsBesideXrun;
            }
        }
    }
    const unsigned long long underruns = encoder.silentBuffers() - silentAtStart;
    const unsigned long long serverFaults =
        capture.xruns() + encoder.outputUnderruns() - xrunsAtStart;
    std::printf("soak_seconds: %.0f s\n", seconds);
    std::printf("soak_sample_rate: %.0f Hz\n", encoder.samplerate());
    std::printf("soak_fps: %.3f fps\n", fps);
    std::printf("frames_decoded: %llu frames\n", counts.decoded);
    std::printf("frames_expected: %.0f frames\n", seconds * fps);
    std::printf("frames_lost: %llu frames\n", counts.lost);
    std::printf("frames_repeated: %llu frames\n", counts.repeated);
    std::printf("frames_out_of_order: %llu frames\n", counts.outOfOrder);
    std::printf("faults_without_xrun: %llu count\n", counts.faultsBesideXrun);
    std::printf("queue_underruns: %llu buffers\n", underruns);
    std::printf("%s: %llu count\n", backend == "jack" ? "jack_xruns" : "server_underruns",
                serverFaults);
    std::printf("capture_overflows: %llu samples\n",
                static_cast<unsigned long long>(capture.overflows()));
    std::printf("output_alive: %d bool\n", encoder.statusText().empty() ? 1 : 0);
    const bool clean = counts.lost == 0 && counts.repeated == 0 && counts.outOfOrder == 0 &&
                       underruns == 0 && serverFaults == 0 && capture.overflows() == 0;
    return clean ? 0 : 1;
}
