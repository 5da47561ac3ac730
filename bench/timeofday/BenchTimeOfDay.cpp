// LTC and MTC on the sandbox's JACK server in time-of-day mode (UTC), both at
// once, captured by clients of their own. For every decoded LTC frame: when
// its first sample plays (JACK's frame-to-time mapping of the capture cycle,
// plus the output port's playback latency, moved onto CLOCK_REALTIME) minus
// when its label's frame of the day begins. The same for piece 0 of every
// MTC cycle. The control is the server's xruns over the same run: a fault is
// set against them when one was reported within 100 ms of it. VQ_TOD_TRACE=FILE
// writes every judged LTC frame (label, JACK time, error, near an xrun) there.
//   scripts/test -- build/release/bin/bench_time_of_day [--seconds 60] [--fps 25]
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JackCapture.h"
#include "JackMidiCapture.h"
#include "LtcTestSupport.h"
#include "MtcDecoder.h"
#include "core/TimeSource.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"

namespace {

constexpr std::int64_t kDayNs = vq::TimeSource::kDayNs;

struct Figures {
    std::vector<double> errorsUs;
    std::vector<double> errorsAwayFromXrunsUs;
    long long missing = 0;
    long long repeated = 0;
    long long corrupt = 0;  // a label far from the last (a frame cut by a re-alignment or xrun)
    // The same faults, counting only those with no xrun near them.
    long long missingUnexplained = 0;
    long long repeatedUnexplained = 0;
    long long corruptUnexplained = 0;
};

// More than this from the last label is not a frame that went missing but a
// corrupt one; it is counted apart and not judged.
constexpr long long kPlausibleJump = 50;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

void print(const char* name, const Figures& f, const char* unit) {
    std::vector<double> magnitudes;
    for (const double e : f.errorsUs) {
        magnitudes.push_back(std::abs(e));
    }
    std::printf("%s_count: %zu %s\n", name, f.errorsUs.size(), unit);
    std::printf("%s_missing: %lld %s\n", name, f.missing, unit);
    std::printf("%s_repeated: %lld %s\n", name, f.repeated, unit);
    std::printf("%s_corrupt: %lld %s\n", name, f.corrupt, unit);
    std::printf("%s_missing_without_xrun: %lld %s\n", name, f.missingUnexplained, unit);
    std::printf("%s_repeated_without_xrun: %lld %s\n", name, f.repeatedUnexplained, unit);
    std::printf("%s_corrupt_without_xrun: %lld %s\n", name, f.corruptUnexplained, unit);
    std::printf("%s_error_median: %.1f us\n", name, percentile(f.errorsUs, 0.5));
    std::printf("%s_abs_error_p50: %.1f us\n", name, percentile(magnitudes, 0.5));
    std::printf("%s_abs_error_p99: %.1f us\n", name, percentile(magnitudes, 0.99));
    std::printf("%s_abs_error_max: %.1f us\n", name,
                magnitudes.empty() ? NAN : *std::max_element(magnitudes.begin(), magnitudes.end()));
    std::vector<double> away;
    for (const double e : f.errorsAwayFromXrunsUs) {
        away.push_back(std::abs(e));
    }
    std::printf("%s_away_from_xruns: %zu %s\n", name, away.size(), unit);
    std::printf("%s_abs_error_p99_away_from_xruns: %.1f us\n", name, percentile(away, 0.99));
}

// Start − the beginning of the label's frame of the (UTC) day, in µs, taken
// within half a day of the start so that midnight does not count as an error.
double errorUs(std::int64_t startWallNs, long long labelFrame, double fps) {
    const std::int64_t since = ((startWallNs % kDayNs) + kDayNs) % kDayNs;
    double error = static_cast<double>(since) - static_cast<double>(labelFrame) * 1e9 / fps;
    const auto day = static_cast<double>(kDayNs);
    if (error > day / 2) {
        error -= day;
    } else if (error < -day / 2) {
        error += day;
    }
    return error / 1e3;
}

// An xrun explains what plays this close to it: the signal queued ahead of it
// (up to two buffers and a frame) and the frame it may start again at.
constexpr double kXrunWindowUs = 100'000;

// The server's xruns, by when they were reported (JACK time, us).
class Xruns {
  public:
    explicit Xruns(std::vector<jack_time_t> times) : times_(std::move(times)) {
        std::sort(times_.begin(), times_.end());
    }
    // Whether one was reported within the window of [fromUs, toUs].
    bool near(double fromUs, double toUs) const {
        const auto it = std::lower_bound(times_.begin(), times_.end(), fromUs - kXrunWindowUs,
                                         [](jack_time_t t, double us) { return double(t) < us; });
        return it != times_.end() && double(*it) <= toUs + kXrunWindowUs;
    }

  private:
    std::vector<jack_time_t> times_;
};

// One judged frame (or MTC cycle): its label's frame number and when it began
// to play, in JACK time (us).
struct Played {
    long long index = 0;
    double jackUs = 0;
};

// Judges a run of played frames in order; `step` is how far labels advance
// from one to the next (1 for LTC frames, 2 for MTC cycles).
Figures judge(const std::vector<Played>& played, std::int64_t wallMinusJackNs, double fps,
              long long step, const Xruns& xruns) {
    Figures f;
    const Played* previous = nullptr;
    for (const Played& p : played) {
        const bool nearXrun = xruns.near(previous ? previous->jackUs : p.jackUs, p.jackUs);
        if (previous != nullptr && std::llabs(p.index - previous->index) > kPlausibleJump) {
            ++f.corrupt;
            f.corruptUnexplained += nearXrun ? 0 : 1;
            continue;
        }
        const double error = errorUs(std::llround(p.jackUs * 1e3) + wallMinusJackNs, p.index, fps);
        f.errorsUs.push_back(error);
        if (!xruns.near(p.jackUs, p.jackUs)) {
            f.errorsAwayFromXrunsUs.push_back(error);
        }
        if (previous != nullptr && p.index == previous->index) {
            ++f.repeated;
            f.repeatedUnexplained += nearXrun ? 0 : 1;
        } else if (previous != nullptr && p.index > previous->index + step) {
            const long long lost = (p.index - previous->index - step) / step;
            f.missing += lost;
            f.missingUnexplained += nearXrun ? 0 : lost;
        }
        previous = &p;
    }
    return f;
}

jack_nframes_t playbackLatency(const char* portName) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("tod-probe", JackNoStartServer, &status);
    if (probe == nullptr) {
        return 0;
    }
    jack_latency_range_t range{};
    if (jack_port_t* port = jack_port_by_name(probe, portName)) {
        jack_port_get_latency_range(port, JackPlaybackLatency, &range);
    }
    jack_client_close(probe);
    return range.max;
}

// When sample `index` of the capture plays, in JACK time (us); 0 before the
// first cycle.
double jackUsOfSample(const std::vector<vq::testing::JackCapture::Cycle>& cycles,
                      std::uint64_t index, jack_nframes_t latency) {
    auto it = std::upper_bound(cycles.begin(), cycles.end(), index,
                               [](std::uint64_t i, const auto& c) { return i < c.firstSample; });
    if (it == cycles.begin()) {
        return 0;
    }
    --it;
    const double usPerFrame = static_cast<double>(it->nextUsecs - it->firstUsecs) / it->frames;
    return static_cast<double>(it->firstUsecs) +
           (static_cast<double>(index - it->firstSample) + latency) * usPerFrame;
}

// CLOCK_REALTIME − JACK time over the run: the median of the cycles' readings,
// since a reading taken while its thread was preempted is off by the pause.
std::int64_t wallMinusJackNs(const std::vector<vq::testing::JackCapture::Cycle>& cycles) {
    std::vector<std::int64_t> readings;
    for (const auto& c : cycles) {
        readings.push_back(c.wallMinusJackNs);
    }
    if (readings.empty()) {
        return 0;
    }
    std::nth_element(readings.begin(), readings.begin() + readings.size() / 2, readings.end());
    return readings[readings.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60.0;
    const vq::FrameRate* rate = vq::frameRateNamed("25");
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--fps") == 0 &&
                   (rate = vq::frameRateNamed(argv[i + 1])) == nullptr) {
            std::fprintf(stderr, "bench_time_of_day: unknown rate %s\n", argv[i + 1]);
            return 2;
        }
    }
    vq::testing::isolatePreferences();
    auto source = std::make_shared<vq::TimeSource>();
    source->setMode(vq::TimeMode::Utc);
    auto jack = std::make_shared<vq::jackio::JackSession>();

    vq::LTCEncoderObject ltc(jack);
    ltc.setTimeSource(source);
    ltc.setVolume(1.0f);
    ltc.setFrameRate(*rate);
    ltc.setAudioDeviceID(vq::audioDeviceIdentifier(vq::AudioBackend::Jack, vq::kJackDeviceName));
    vq::MTCEncoderObject mtc(jack);
    mtc.setTimeSource(source);
    mtc.setFrameRate(*rate);
    mtc.start();
    if (!ltc.isPlaying() || mtc.midiPortDescription().empty()) {
        std::fprintf(stderr, "bench_time_of_day: %s %s\n", ltc.statusText().c_str(),
                     mtc.statusText().c_str());
        return 2;
    }
    vq::testing::JackCapture capture(seconds + 10.0);
    std::string midiError;
    vq::mtc::testkit::JackMidiCapture midi("tod-mtc-capture", midiError);
    if (!capture.ok() || !capture.connectFrom("Velloquarnite:ltc_out") || !midi.ok() ||
        !midi.connectFrom("Velloquarnite:mtc_out")) {
        std::fprintf(stderr, "bench_time_of_day: capture: %s %s\n", capture.error().c_str(),
                     midiError.c_str());
        return 2;
    }
    const jack_nframes_t ltcLatency = playbackLatency("Velloquarnite:ltc_out");
    const jack_nframes_t mtcLatency = playbackLatency("Velloquarnite:mtc_out");
    // Settle: connections made, the signal aligned.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<float> samples;
    std::vector<vq::testing::JackCapture::Cycle> cycles;
    capture.take(samples);
    capture.takeCycles(cycles);
    const std::uint64_t skipped = samples.size();
    samples.clear();
    const std::uint64_t xrunsAtStart = capture.xruns();
    const std::size_t midiFrom = midi.events().size();

    vq::testing::Decoder decoder(capture.sampleRate(), rate->rate);
    std::vector<Played> ltcPlayed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        capture.take(samples);
        capture.takeCycles(cycles);
        decoder.write(samples.data(), samples.size());
        samples.clear();
        for (const vq::testing::DecodedFrame& frame : decoder.take()) {
            const double jackUs = jackUsOfSample(
                cycles, skipped + static_cast<std::uint64_t>(frame.startSample), ltcLatency);
            if (jackUs == 0) {
                continue;  // began before the first recorded cycle: no time to judge it by
            }
            ltcPlayed.push_back(
                {vq::testing::frameIndex(frame.time, rate->nominal, rate->dropFrame), jackUs});
        }
    }
    const unsigned long long xruns = capture.xruns() - xrunsAtStart;
    const Xruns xrunTimes(capture.xrunTimes());
    const std::int64_t wallMinusJack = wallMinusJackNs(cycles);

    // MTC: piece 0 of each cycle, as the capture client received it.
    const auto events = midi.events();
    const double usPerFrame = 1e6 / capture.sampleRate();
    vq::mtc::testkit::MtcDecoder mtcDecoder;
    std::vector<Played> mtcPlayed;
    std::vector<std::size_t> quarterEvents;
    for (std::size_t i = midiFrom; i < events.size(); ++i) {
        if (events[i].status != 0xF1) {
            continue;
        }
        quarterEvents.push_back(i);
        if (const auto cycle = mtcDecoder.feed(events[i].data, quarterEvents.size() - 1)) {
            const auto& first = events[quarterEvents[cycle->firstPiece]];
            mtcPlayed.push_back({vq::mtc::testkit::frameNumber(*cycle),
                                 static_cast<double>(first.usecs) + mtcLatency * usPerFrame});
        }
    }
    const Figures ltcFigures = judge(ltcPlayed, wallMinusJack, rate->rate, 1, xrunTimes);
    if (const char* trace = std::getenv("VQ_TOD_TRACE")) {
        FILE* out = std::fopen(trace, "w");
        for (const Played& p : ltcPlayed) {
            std::fprintf(out, "ltc %lld %.0f %.1f %d\n", p.index, p.jackUs,
                         errorUs(std::llround(p.jackUs * 1e3) + wallMinusJack, p.index, rate->rate),
                         xrunTimes.near(p.jackUs, p.jackUs) ? 1 : 0);
        }
        for (const jack_time_t t : capture.xrunTimes()) {
            std::fprintf(out, "xrun %llu\n", static_cast<unsigned long long>(t));
        }
        std::fclose(out);
    }
    const Figures mtcFigures = judge(mtcPlayed, wallMinusJack, rate->rate, 2, xrunTimes);
    mtc.stop();
    ltc.stop();

    std::printf("tod_seconds: %.0f s\n", seconds);
    std::printf("tod_fps: %.3f fps\n", rate->rate);
    std::printf("tod_sample_rate: %.0f Hz\n", capture.sampleRate());
    std::printf("ltc_port_playback_latency: %u frames\n", ltcLatency);
    std::printf("mtc_port_playback_latency: %u frames\n", mtcLatency);
    print("ltc_frames", ltcFigures, "frames");
    print("mtc_cycles", mtcFigures, "cycles");
    std::printf("ltc_silent_buffers: %llu buffers\n",
                static_cast<unsigned long long>(ltc.silentBuffers()));
    // The control: cycles the server itself reported late over the same run.
    std::printf("control_jack_xruns: %llu xruns\n", xruns);
    std::printf("xrun_window: %.0f ms\n", kXrunWindowUs / 1e3);
    return 0;
}
