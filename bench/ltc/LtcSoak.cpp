// Plays LTC for a given time and decodes it without pause from an outside
// capture, counting lost, repeated and out-of-order frames and under-runs:
//   jack   through the JACK server, captured by a JACK client of its own;
//   pulse  through PulseAudio, captured from the sink's monitor by parec;
//   alsa   through ALSA's default PCM (the pulse plugin in the sandbox), the same.
// Faults are set against what the server reports in the same run: JACK xruns,
// under-runs of our stream, and the faults the audio server wrote to its own
// log (PulseAudio's under-runs, PipeWire's graph cycles that did not finish,
// which neither reaches the program). What is expected is every frame
// from the first one decoded to the last one the signal had handed out when the
// time was up; the output keeps playing for a drain time after that, so that
// what the server and the capture still held arrives, and a frame handed out
// that never arrives counts as lost. Run inside the sandbox:
//   scripts/test -- build/release/bin/ltc_soak --seconds 600 [--backend jack|pulse|alsa]
//       [--fps 25|29.97df|...] [--monitor vq_null.monitor] [--device "PulseAudio: ..."]
// and against PipeWire's layers (scripts/lib/pipewire starts a server):
//   scripts/test -- scripts/lib/pipewire ltc_soak --backend pulse
//       --device "PulseAudio: PipeWire-Null" --monitor vq_pw_null.monitor
//   scripts/test -- scripts/lib/pipewire pw-jack ltc_soak --device "JACK: PipeWire-Null"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "JackCapture.h"
#include "LtcTestSupport.h"
#include "ParecCapture.h"
#include "ServerFaultLog.h"
#include "core/TimecodeText.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"

namespace {

constexpr long long kPlausibleJump = 50;  // frames; more is a corrupt frame
// A fault counts as caused by an xrun or under-run when it is this close to
// the frame the signal was at when the report came (the report comes at render
// time; through PulseAudio the capture hears it a second or more later).
constexpr long long kXrunFrames = 10;
// Longer than what a server and the capture hold (a PulseAudio stream with the
// server's default buffering holds about 2 s).
constexpr double kDrainSeconds = 4.0;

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

// The frame the signal encodes next, as an index from 00:00:00:00.
long long nextFrameIndex(const vq::LTCEncoderObject& encoder, bool dropFrame) {
    const vq::TimecodeFields f =
        vq::splitSeconds(encoder.currentTimeSeconds(), encoder.frameRate());
    const SMPTETimecode t{{}, 0, 0, 0, f.hours, f.minutes, f.seconds, f.frames};
    return vq::testing::frameIndex(t, encoder.frameRate().nominal, dropFrame);
}

// Everything reported so far that can cut the signal: xruns told to the
// capture's JACK client, under-runs RtAudio counted, faults the server logged.
class Reports {
  public:
    Reports(const Capture& capture, const vq::LTCEncoderObject& encoder,
            vq::testing::ServerFaultLog log)
        : capture_(capture), encoder_(encoder), log_(std::move(log)) {}
    std::uint64_t total() {
        logged_ += log_.take();
        return capture_.xruns() + encoder_.outputUnderruns() + logged_;
    }
    std::uint64_t logged() const { return logged_; }

  private:
    const Capture& capture_;
    const vq::LTCEncoderObject& encoder_;
    vq::testing::ServerFaultLog log_;
    std::uint64_t logged_ = 0;
};

// Counts the frames decoded, poll by poll, setting each fault against the
// under-runs and xruns reported meanwhile.
class Tally {
  public:
    // `xruns`: the under-runs and xruns reported before counting began.
    Tally(int nominal, bool dropFrame, std::uint64_t xruns)
        : nominal_(nominal), dropFrame_(dropFrame), xrunsSeen_(xruns) {}

    // Takes what arrived; frames after `last` (when not negative) are not counted.
    void poll(Capture& capture, const vq::LTCEncoderObject& encoder, Reports& reports,
              vq::testing::Decoder& decoder, long long last) {
        capture.take(samples_);
        decoder.write(samples_.data(), samples_.size());
        samples_.clear();
        const std::uint64_t xruns = reports.total();
        if (xruns != xrunsSeen_) {
            xrunFrames_.push_back(nextFrameIndex(encoder, dropFrame_));
            xrunsSeen_ = xruns;
        }
        for (const vq::testing::DecodedFrame& frame : decoder.take()) {
            count(vq::testing::frameIndex(frame.time, nominal_, dropFrame_),
                  frame.time.frame >= nominal_, last);
        }
    }

    // Frames from the first decoded one to `last` that never arrived.
    void closeAt(long long last) {
        if (previous_ >= 0 && last > previous_) {
            lost += static_cast<unsigned long long>(last - previous_);
            previous_ = last;
        }
    }

    long long first() const { return first_; }

    unsigned long long decoded = 0, lost = 0, repeated = 0, outOfOrder = 0;
    unsigned long long faultsBesideXrun = 0;  // faults not near an xrun or under-run

  private:
    void count(long long index, bool impossible, long long last) {
        if (last >= 0 && index > last) {
            return;  // handed out after the time was up
        }
        ++decoded;
        bool fault = true;
        if (previous_ < 0 || index == previous_ + 1) {
            fault = false;
            first_ = previous_ < 0 ? index : first_;
            previous_ = index;
        } else if (index == previous_) {
            ++repeated;
        } else if (index < previous_ || index > previous_ + kPlausibleJump || impossible) {
            // Backwards, or a frame spliced from two by a cut: it does not
            // become the reference for the next one.
            ++outOfOrder;
        } else {
            lost += static_cast<unsigned long long>(index - previous_ - 1);
            previous_ = index;
        }
        if (fault && !nearAnXrun(index)) {
            ++faultsBesideXrun;
            // Where to look in the servers' logs.
            std::fprintf(stderr, "ltc_soak: a fault at frame %lld, nothing reported near it\n",
                         index);
        }
    }

    int nominal_;
    bool dropFrame_;
    std::vector<float> samples_;
    long long first_ = -1;
    long long previous_ = -1;
    std::uint64_t xrunsSeen_;
    std::vector<long long> xrunFrames_;  // where the signal was at each report

    bool nearAnXrun(long long index) const {
        return std::any_of(xrunFrames_.begin(), xrunFrames_.end(),
                           [&](long long at) { return std::llabs(index - at) <= kXrunFrames; });
    }
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600.0;
    const vq::FrameRate* rate = vq::frameRateNamed("25");
    std::string backend = "jack";
    std::string monitor = "vq_null.monitor";
    std::string device;  // the back end's usual device when empty
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--backend") == 0) {
            backend = argv[i + 1];
            if (backend != "jack" && backend != "pulse" && backend != "alsa") {
                std::fprintf(stderr, "ltc_soak: the back end is jack, pulse or alsa\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--device") == 0) {
            device = argv[i + 1];
        } else if (std::strcmp(argv[i], "--monitor") == 0) {
            monitor = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--fps") == 0) {
            rate = vq::frameRateNamed(argv[i + 1]);
            if (rate == nullptr) {
                std::fprintf(stderr, "ltc_soak: unknown rate %s (takes %s)\n", argv[i + 1],
                             vq::frameRateNames().c_str());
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
    const std::string wanted = !device.empty()      ? device
                               : backend == "jack"  ? "JACK: system"
                               : backend == "pulse" ? "PulseAudio: Null Output"
                                                    : "ALSA: default";
    std::uint32_t identifier = 0;
    for (const vq::AudioDeviceEntry& entry :
         vq::LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get())) {
        identifier = entry.name == wanted ? entry.identifier : identifier;
    }
    Capture capture(backend, monitor);
    encoder.setAudioDeviceID(identifier);
    if (identifier == 0 || !encoder.statusText().empty()) {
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
    Reports reports(capture, encoder,
                    backend == "jack" ? vq::testing::ServerFaultLog::pipeWireGraph()
                                      : vq::testing::ServerFaultLog::pulseServer());
    const std::uint64_t xrunsAtStart = reports.total();
    const std::uint64_t loggedAtStart = reports.logged();

    vq::testing::Decoder decoder(capture.sampleRate(), fps);
    Tally counts(nominal, dropFrame, xrunsAtStart);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        counts.poll(capture, encoder, reports, decoder, -1);
    }
    // Every frame before this one has left the signal for the output.
    const long long last = nextFrameIndex(encoder, dropFrame) - 1;

    const auto drained =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kDrainSeconds);
    while (std::chrono::steady_clock::now() < drained) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        counts.poll(capture, encoder, reports, decoder, last);
    }
    counts.closeAt(last);
    const unsigned long long expected =
        counts.first() < 0 ? 0 : static_cast<unsigned long long>(last - counts.first() + 1);
    const unsigned long long underruns = encoder.silentBuffers() - silentAtStart;
    const unsigned long long serverFaults = reports.total() - xrunsAtStart;
    const unsigned long long logged = reports.logged() - loggedAtStart;
    std::printf("soak_seconds: %.0f s\n", seconds);
    std::printf("drain_seconds: %.0f s\n", kDrainSeconds);
    std::printf("soak_sample_rate: %.0f Hz\n", encoder.samplerate());
    std::printf("soak_fps: %.3f fps\n", fps);
    std::printf("frames_decoded: %llu frames\n", counts.decoded);
    std::printf("frames_expected: %llu frames\n", expected);
    std::printf("frames_in_wall_time: %.0f frames\n", seconds * fps);
    std::printf("frames_lost: %llu frames\n", counts.lost);
    std::printf("frames_repeated: %llu frames\n", counts.repeated);
    std::printf("frames_out_of_order: %llu frames\n", counts.outOfOrder);
    std::printf("faults_without_xrun: %llu count\n", counts.faultsBesideXrun);
    std::printf("queue_underruns: %llu buffers\n", underruns);
    // Reported to the program (xruns, RtAudio's under-runs), then logged by the server.
    std::printf("%s: %llu count\n", backend == "jack" ? "jack_xruns" : "server_underruns",
                serverFaults - logged);
    std::printf("server_logged_faults: %llu count\n", logged);
    std::printf("capture_overflows: %llu samples\n",
                static_cast<unsigned long long>(capture.overflows()));
    std::printf("output_alive: %d bool\n", encoder.statusText().empty() ? 1 : 0);
    const bool clean = expected > 0 && counts.decoded == expected && counts.lost == 0 &&
                       counts.repeated == 0 && counts.outOfOrder == 0 && underruns == 0 &&
                       serverFaults == 0 && capture.overflows() == 0;
    return clean ? 0 : 1;
}
