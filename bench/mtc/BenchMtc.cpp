// Timing of the MTC output: (a) each hand-over against its due moment with a
// recording output, beside a bare sleeping thread at the same cadence (the
// machine's own wake-up lateness); (b) the spacing of pieces captured through
// JACK (in the test sandbox); (c) the timing loop's CPU time. One figure a line.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "JackMidiCapture.h"
#include "PacingFigures.h"
#include "RecordingOutput.h"
#include "core/TimecodeText.h"
#include "jackio/JackSession.h"
#include "mtc/MTCEncoderObject.h"
#include "pacing/TimingThread.h"

namespace {

using namespace std::chrono_literals;
using vq::bench::bareSleepLatenessUs;
using vq::bench::percentile;
constexpr auto kRun = 10s;

std::string tag(const vq::FrameRate& r) {
    return r.rate == r.nominal ? std::to_string(r.nominal) : "2997";
}

// The machine's own wake-up lateness at the same cadence, with the loop's
// thread settings but without its early wake-up: what any sleeping thread gets
// here, so the encoder's figures can be read against it.
void bareSleep(const vq::FrameRate& r) {
    const std::vector<double> lateUs =
        bareSleepLatenessUs(1e9 / (4.0 * r.rate), std::chrono::nanoseconds(kRun));
    const std::string t = tag(r);
    std::printf("bare_sleep_error_p50_%s: %.1f us\n", t.c_str(), percentile(lateUs, 0.5));
    std::printf("bare_sleep_error_p99_%s: %.1f us\n", t.c_str(), percentile(lateUs, 0.99));
    std::printf("bare_sleep_error_max_%s: %.1f us\n", t.c_str(), percentile(lateUs, 1.0));
}

void recorded(const vq::FrameRate& r) {
    auto recording = std::make_shared<vq::mtc::testkit::Recording>();
    vq::MTCEncoderObject encoder(std::make_unique<vq::mtc::testkit::RecordingOutput>(recording));
    encoder.setFrameRate(r);
    const vq::bench::RunCost cost = vq::bench::runEncoder(encoder, kRun);
    std::vector<double> lateUs;
    for (const auto& s : recording->quarterFrames()) {
        lateUs.push_back(1e-3 * double(s.sentNs - s.message.dueNs));
    }
    const std::string t = tag(r);
    std::printf("send_error_p50_%s: %.1f us\n", t.c_str(), percentile(lateUs, 0.5));
    std::printf("send_error_p99_%s: %.1f us\n", t.c_str(), percentile(lateUs, 0.99));
    std::printf("send_error_max_%s: %.1f us\n", t.c_str(), percentile(lateUs, 1.0));
    std::printf("pieces_sent_%s: %zu count\n", t.c_str(), lateUs.size());
    std::printf("loop_cpu_%s: %.3f %% of one core\n", t.c_str(), cost.cpuPercentOfOneCore);
}

void throughJack(const vq::FrameRate& r) {
    const double fps = r.rate;
    const std::string t = tag(r);
    auto session = std::make_shared<vq::jackio::JackSession>();
    vq::MTCEncoderObject encoder(session);
    std::string error;
    vq::mtc::testkit::JackMidiCapture capture("mtc_bench_capture", error);
    if (encoder.midiPortDescription().rfind("JACK", 0) != 0 || !capture.ok() ||
        !capture.connectFrom("Velloquarnite:mtc_out")) {
        std::printf("jack_%s: unavailable (%s%s)\n", t.c_str(), encoder.statusText().c_str(),
                    error.c_str());
        return;
    }
    encoder.setFrameRate(r);
    encoder.start();
    std::this_thread::sleep_for(kRun);
    encoder.stop();
    std::this_thread::sleep_for(100ms);
    const auto events = capture.events();
    const double rate = capture.sampleRate();
    const double ideal = rate / (4.0 * fps);
    std::vector<double> timeErr;
    std::vector<double> frameErr;
    for (std::size_t i = 1; i < events.size(); ++i) {
        timeErr.push_back(std::fabs((events[i].usecs - events[i - 1].usecs) * rate / 1e6 - ideal));
        frameErr.push_back(std::fabs(double(events[i].frame - events[i - 1].frame) - ideal));
    }
    const auto within =
        std::count_if(timeErr.begin(), timeErr.end(), [](double e) { return e <= 1.0; });
    // A piece more than a sample off that no server xrun explains: the dummy
    // driver's late cycles shift its frame clock against real time, which no
    // client can place around. An xrun is told after the fact, so half a second
    // either side counts.
    const auto xruns = capture.xruns();
    const auto halfSecond = static_cast<std::int64_t>(rate / 2);
    std::size_t unexplained = 0;
    for (std::size_t i = 0; i < timeErr.size(); ++i) {
        const auto at = static_cast<std::int64_t>(events[i + 1].frame);
        const bool nearXrun = std::any_of(xruns.begin(), xruns.end(), [&](jack_nframes_t x) {
            return std::llabs(static_cast<std::int64_t>(x) - at) <= halfSecond;
        });
        unexplained += timeErr[i] > 1.0 && !nearXrun ? 1 : 0;
    }
    std::printf("jack_pieces_%s: %zu count\n", t.c_str(), events.size());
    std::printf("jack_spacing_error_p50_%s: %.2f samples\n", t.c_str(), percentile(timeErr, 0.5));
    std::printf("jack_spacing_error_p99_%s: %.2f samples\n", t.c_str(), percentile(timeErr, 0.99));
    std::printf("jack_spacing_error_max_%s: %.2f samples\n", t.c_str(), percentile(timeErr, 1.0));
    std::printf("jack_spacing_within_1_sample_%s: %.2f %%\n", t.c_str(),
                100.0 * double(within) / double(std::max<std::size_t>(timeErr.size(), 1)));
    std::printf("jack_xruns_%s: %zu count\n", t.c_str(), xruns.size());
    std::printf("jack_spacing_errors_without_xrun_%s: %zu count\n", t.c_str(), unexplained);
    // Against the frame count alone, which carries the dummy driver's drift.
    std::printf("jack_frame_spacing_error_p50_%s: %.2f samples\n", t.c_str(),
                percentile(frameErr, 0.5));
    std::printf("jack_frame_spacing_error_max_%s: %.2f samples\n", t.c_str(),
                percentile(frameErr, 1.0));
    if (events.size() > 1) {
        std::printf("jack_frames_per_second_%s: %.1f Hz\n", t.c_str(),
                    double(events.back().frame - events.front().frame) * 1e6 /
                        (events.back().usecs - events.front().usecs));
    }
}

}  // namespace

int main() {
    const vq::FrameRate& at25 = vq::frameRateForTag(2);
    const vq::FrameRate& at2997 = vq::frameRateForTag(3);  // drop-frame
    for (const vq::FrameRate* r : {&at25, &at2997}) {
        bareSleep(*r);
        recorded(*r);
    }
    if (std::getenv("VQ_SANDBOX") == nullptr) {
        std::printf("jack: skipped (run inside scripts/test)\n");
        return 0;
    }
    for (const vq::FrameRate* r : {&at25, &at2997}) {
        throughJack(*r);
    }
    return 0;
}
