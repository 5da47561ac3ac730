// LTC and MTC on the sandbox's JACK server in time-of-day mode (UTC), both at
// once, captured by clients of their own. For every decoded LTC frame: when
// its first sample plays (JACK's frame-to-time mapping of the capture cycle,
// plus the output port's playback latency, moved onto CLOCK_REALTIME) minus
// when its label's frame of the day begins. The same for piece 0 of every
// MTC cycle. The control is the server's xrun count over the same run.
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
    long long missing = 0;
    long long repeated = 0;
    long long corrupt = 0;  // a label far from the last (a frame cut by a re-alignment or xrun)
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
    std::printf("%s_error_median: %.1f us\n", name, percentile(f.errorsUs, 0.5));
    std::printf("%s_abs_error_p50: %.1f us\n", name, percentile(magnitudes, 0.5));
    std::printf("%s_abs_error_p99: %.1f us\n", name, percentile(magnitudes, 0.99));
    std::printf("%s_abs_error_max: %.1f us\n", name,
                magnitudes.empty() ? NAN : *std::max_element(magnitudes.begin(), magnitudes.end()));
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

// Where sample `index` of the capture plays on the wall clock.
std::int64_t wallOfSample(const std::vector<vq::testing::JackCapture::Cycle>& cycles,
                          std::uint64_t index, jack_nframes_t latency) {
    auto it = std::upper_bound(cycles.begin(), cycles.end(), index,
                               [](std::uint64_t i, const auto& c) { return i < c.firstSample; });
    if (it == cycles.begin()) {
        return 0;
    }
    --it;
    const double usPerFrame = static_cast<double>(it->nextUsecs - it->firstUsecs) / it->frames;
    const double us = static_cast<double>(it->firstUsecs) +
                      (static_cast<double>(index - it->firstSample) + latency) * usPerFrame;
    return std::llround(us * 1e3) + it->wallMinusJackNs;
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
    Figures ltcFigures;
    long long previous = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        capture.take(samples);
        capture.takeCycles(cycles);
        decoder.write(samples.data(), samples.size());
        samples.clear();
        for (const vq::testing::DecodedFrame& frame : decoder.take()) {
            const long long index =
                vq::testing::frameIndex(frame.time, rate->nominal, rate->dropFrame);
            if (previous >= 0 && std::llabs(index - previous) > kPlausibleJump) {
                ++ltcFigures.corrupt;
                continue;
            }
            const std::int64_t wall = wallOfSample(
                cycles, skipped + static_cast<std::uint64_t>(frame.startSample), ltcLatency);
            ltcFigures.errorsUs.push_back(errorUs(wall, index, rate->rate));
            if (previous >= 0 && index == previous) {
                ++ltcFigures.repeated;
            } else if (previous >= 0 && index > previous + 1) {
                ltcFigures.missing += index - previous - 1;
            }
            previous = index;
        }
    }
    const unsigned long long xruns = capture.xruns() - xrunsAtStart;

    // MTC: piece 0 of each cycle, as the capture client received it.
    const auto events = midi.events();
    const std::int64_t wallMinusJack =
        cycles.empty() ? 0 : cycles[cycles.size() / 2].wallMinusJackNs;
    vq::mtc::testkit::MtcDecoder mtcDecoder;
    Figures mtcFigures;
    long previousCycle = -1;
    std::vector<std::size_t> quarterEvents;
    for (std::size_t i = midiFrom; i < events.size(); ++i) {
        if (events[i].status != 0xF1) {
            continue;
        }
        quarterEvents.push_back(i);
        const auto cycle = mtcDecoder.feed(events[i].data, quarterEvents.size() - 1);
        if (!cycle) {
            continue;
        }
        const auto& first = events[quarterEvents[cycle->firstPiece]];
        const double usPerFrame = 1e6 / capture.sampleRate();
        const std::int64_t wall =
            std::llround((first.usecs + mtcLatency * usPerFrame) * 1e3) + wallMinusJack;
        const long n = vq::mtc::testkit::frameNumber(*cycle);
        if (previousCycle >= 0 && std::labs(n - previousCycle) > kPlausibleJump) {
            ++mtcFigures.corrupt;
            continue;
        }
        mtcFigures.errorsUs.push_back(errorUs(wall, n, rate->rate));
        if (previousCycle >= 0 && n == previousCycle) {
            ++mtcFigures.repeated;
        } else if (previousCycle >= 0 && n > previousCycle + 2) {
            mtcFigures.missing += (n - previousCycle - 2) / 2;
        }
        previousCycle = n;
    }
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
    return 0;
}
