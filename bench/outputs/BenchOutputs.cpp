// All four outputs at once through one engine, each frame's instant against
// the transport's: LTC (decoded from ltc_out) and MTC (piece 0 on mtc_out) by
// their JACK frame times, Art-Net and NTC by the kernel's receive time stamps
// on loopback. Beside them, in the same run: a bare sleeping thread's lateness
// and the JACK server's xruns. Then each output alone, so that its figures
// together can be read against its figures by itself.
//
// Starts its own real-time JACK server (dummy driver, 64 frames at 48 kHz) and
// sends datagrams: run it inside scripts/test -- bench_outputs [SECONDS].
#include <arpa/inet.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <ltc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ArtNetSends.h"
#include "BenchClock.h"
#include "ErrorFigures.h"
#include "PacingFigures.h"
#include "PlayedFrames.h"
#include "RealtimeJack.h"
#include "RunSeconds.h"
#include "StampedSocket.h"
#include "TimedMidiOutput.h"
#include "artnet/ArtNetEncoderObject.h"
#include "core/FrameRate.h"
#include "core/TimecodeText.h"
#include "engine/Engine.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/JackMidiOutput.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"
#include "ntc/NTCMaster.h"
#include "ntc/NTCPacket.h"

namespace {

using namespace std::chrono_literals;
using vq::bench::ArtNetSends;
using vq::bench::clockNs;
using vq::bench::figures;
using vq::bench::Figures;
using vq::bench::kMisreadMs;
using vq::bench::percentile;
using vq::bench::print;
using vq::bench::StampedSocket;
using vq::bench::steadyNs;
using vq::bench::TimedMidiOutput;

constexpr const char* kServer = "vq-bench-outputs";
constexpr jack_nframes_t kSampleRate = 48000;
constexpr jack_nframes_t kPeriod = 64;

std::string tag(const vq::FrameRate& r) {
    return r.rate == r.nominal ? std::to_string(r.nominal) : "2997df";
}

// The capture of ltc_out and mtc_out, whose cycles also render a second LTC
// encoder of the same rate, timed on the capture's thread: no hook reaches the
// render inside the output's own callback, and this one runs in the same
// graph, at the same priority, beside every output.
class Capture final : private vq::bench::OutputCapture::CycleHook {
  public:
    Capture(double seconds, const vq::FrameRate& rate)
        : twin_(nullptr),
          renderNs_(static_cast<std::size_t>(seconds * kSampleRate / kPeriod) + 64),
          scratch_(8192),
          capture_("vq-bench-capture", seconds + 1, kSampleRate, this) {
        twin_.setVolume(1.0f);
        twin_.setFrameRate(rate);
    }
    vq::bench::OutputCapture& recorded() { return capture_; }
    const vq::bench::OutputCapture& recorded() const { return capture_; }
    std::vector<double> renderShares() const {
        std::vector<double> share;
        const double periodNs = 1e9 * kPeriod / kSampleRate;
        for (std::size_t i = 0; i < renderCount_.load(); ++i) {
            share.push_back(100.0 * double(renderNs_[i]) / periodNs);
        }
        return share;
    }
    // CPU time of the client's thread while recording, its waking and
    // sleeping through JACK included, not only the callback.
    double threadCpuSeconds() const {
        return 1e-9 * double(lastThreadCpuNs_.load() - firstThreadCpuNs_.load());
    }

  private:
    void cycle(jack_nframes_t n) override {
        if (firstThreadCpuNs_.load(std::memory_order_relaxed) == 0) {
            firstThreadCpuNs_.store(clockNs(CLOCK_THREAD_CPUTIME_ID));
        }
        const std::int64_t render0 = clockNs(CLOCK_THREAD_CPUTIME_ID);
        twin_.renderAudioForList(scratch_.data(), std::min<std::uint32_t>(n, 8192));
        const std::int64_t render1 = clockNs(CLOCK_THREAD_CPUTIME_ID);
        if (const std::size_t r = renderCount_.load(std::memory_order_relaxed);
            r < renderNs_.size() && n == kPeriod) {
            renderNs_[r] = render1 - render0;
            renderCount_.store(r + 1);
        }
        lastThreadCpuNs_.store(clockNs(CLOCK_THREAD_CPUTIME_ID));
    }

    vq::LTCEncoderObject twin_;
    std::vector<std::int64_t> renderNs_;
    std::atomic<std::size_t> renderCount_{0};
    std::vector<float> scratch_;
    std::atomic<std::int64_t> firstThreadCpuNs_{0};
    std::atomic<std::int64_t> lastThreadCpuNs_{0};
    // Last: its client stops before what its cycles use goes.
    vq::bench::OutputCapture capture_;
};

// When the engine's start reached an output and when the output's own start
// returned: outputs start one after another, each from its own moment.
struct StartTimes {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> at;  // kind → begin, end
};

template <typename Encoder>
class TimedStart : public Encoder {
  public:
    template <typename... Args>
    TimedStart(StartTimes& times, std::string kind, Args&&... args)
        : Encoder(std::forward<Args>(args)...), times_(times), kind_(std::move(kind)) {}
    void start() override {
        const std::int64_t begin = steadyNs();
        Encoder::start();
        times_.at[kind_] = {begin, steadyNs()};
    }

  private:
    StartTimes& times_;
    std::string kind_;
};

// What one run of a set of outputs measured: each output's error (ms) per
// transport frame, and what ran beside it.
struct RunResult {
    std::map<std::string, std::map<std::int64_t, double>> errorMs;  // kind → frame → error
    // Labels read wrong (a frame torn by a dropout that still passed the
    // decoder's checks): they would place a frame seconds or days away.
    std::map<std::string, std::size_t> misreads;
    std::vector<std::int64_t> xrunSteadyNs;
    std::size_t xruns = 0;
    std::vector<double> bareLateUs;
    std::vector<double> renderShares;
    std::vector<double> mtcSendLateUs;
    std::vector<double> artnetSendLateUs;
    double cpuPercent = NAN;
    double benchCpuPercent = NAN;
    // The master's clock counts from its own start: each probe's receive time
    // less the clock it carries, above the least of them (what a slave here
    // takes as the offset).
    std::vector<double> ntcTransitSpreadUs;
    // Play and sync: the moment each names, mapped to the steady clock, less
    // its kernel receive time (positive: it arrived ahead of the moment).
    std::vector<double> ntcLeadMs;
    double engineStartMs = NAN;
    // Per kind: the start's beginning after the transport's, and its length (ms).
    std::map<std::string, std::pair<double, double>> startMs;
    std::map<std::string, std::string> statuses;
    std::int64_t t0 = 0;
    double p0 = 0;
    double rate = 0;

    std::int64_t frameStartNs(std::int64_t n) const {
        return t0 + std::llround((double(n) / rate - p0) * 1e9);
    }
};

RunResult runOnce(const std::shared_ptr<vq::jackio::JackSession>& jack, const vq::FrameRate& rate,
                  const std::set<std::string>& kinds, double seconds, bool control) {
    RunResult result;
    result.rate = rate.rate;
    Capture capture(seconds + 5, rate);
    if (!capture.recorded().ok()) {
        std::fprintf(stderr, "bench_outputs: no capture client on the JACK server\n");
        std::exit(1);
    }

    // Receivers, in place before anything sends.
    struct Stamped {
        std::int64_t steadyNs;
        vq::TimecodeFields label;
    };
    std::vector<Stamped> artnet;
    artnet.reserve(static_cast<std::size_t>(seconds * 40) + 100);
    std::atomic<bool> recording{false};
    StampedSocket artnetIn(6454, [&](StampedSocket&, const StampedSocket::Datagram& d) {
        if (const auto label = vq::bench::artnetLabel(d.bytes); label && recording.load()) {
            artnet.push_back({d.steadyNs, *label});
        }
    });
    struct Sync {
        std::int64_t steadyNs;
        double clock;
        double timecode;
    };
    std::vector<Sync> syncs;
    std::vector<double> probeOffsetsNs;
    std::atomic<bool> ntcProbed{false};
    StampedSocket ntcIn(
        vq::NTCMaster::kSlavePort, [&](StampedSocket& s, const StampedSocket::Datagram& d) {
            if (d.bytes.size() != vq::NTC_PACKET_SIZE) {
                return;
            }
            vq::ntc_packet_t packet;
            std::memcpy(static_cast<void*>(&packet), d.bytes.data(), sizeof packet);
            const double clock = vq::ntc_pkt_clock_seconds(packet);
            switch (packet.data.kind) {
                case vq::NTC_KIND_PROBE: {
                    // Answered as a slave does, so that the master counts this one in.
                    ntcProbed.store(true);
                    probeOffsetsNs.push_back(double(d.steadyNs) - clock * 1e9);
                    vq::ntc_packet_t answer = packet;
                    vq::ntc_pkt_fill(answer, vq::NTC_KIND_PROBE, false, clock, -1);
                    s.sendTo(&answer, sizeof answer, vq::NTCMaster::kListenPort);
                    break;
                }
                case vq::NTC_KIND_SYNC:
                    syncs.push_back({d.steadyNs, clock, vq::ntc_pkt_timecode_seconds(packet)});
                    break;
                case vq::NTC_KIND_PLAY:
                    syncs.push_back({d.steadyNs, clock, -1});
                    break;
                default:
                    break;
            }
        });
    if (!artnetIn.bound() || !ntcIn.bound()) {
        std::fprintf(stderr, "bench_outputs: cannot bind the loopback receivers\n");
        std::exit(1);
    }

    ArtNetSends artnetSends;
    TimedMidiOutput* timedMidi = nullptr;
    StartTimes starts;
    std::vector<vq::engine::OutputKind> table;
    table.push_back({.value = 0,
                     .name = "ltc",
                     .label = "LTC",
                     .title = "LTC",
                     .keys = {},
                     .create =
                         [jack, &starts](const vq::engine::OutputConfig&) {
                             auto ltc = std::make_shared<TimedStart<vq::LTCEncoderObject>>(
                                 starts, "ltc", jack);
                             ltc->setVolume(1.0f);
                             return std::shared_ptr<vq::TimecodeEncoder>(ltc);
                         },
                     .check = {},
                     // As the program runs it: its frames on the transport.
                     .followsTransport = true});
    table.push_back({.value = 1,
                     .name = "mtc",
                     .label = "MTC",
                     .title = "MTC",
                     .keys = {},
                     .create = [jack, &timedMidi, &starts](const vq::engine::OutputConfig&)
                         -> std::shared_ptr<vq::TimecodeEncoder> {
                         auto timed = TimedMidiOutput::openJack(*jack, "bench_outputs");
                         if (!timed) {
                             return nullptr;
                         }
                         timedMidi = timed.get();
                         return std::make_shared<TimedStart<vq::MTCEncoderObject>>(
                             starts, "mtc", std::move(timed));
                     },
                     .check = {},
                     // As the program runs it: its frames on the transport.
                     .followsTransport = true});
    table.push_back({.value = 2,
                     .name = "ntc",
                     .label = "NTC",
                     .title = "NTC",
                     .keys = {},
                     .onePerHost = true,
                     .create =
                         [&starts](const vq::engine::OutputConfig&) {
                             return std::make_shared<TimedStart<vq::NTCEncoderObject>>(starts,
                                                                                       "ntc");
                         },
                     .check = {}});
    table.push_back({.value = 3,
                     .name = "artnet",
                     .label = "Art-Net",
                     .title = "Art-Net",
                     .keys = {},
                     .create =
                         [&artnetSends, &starts](const vq::engine::OutputConfig&) {
                             return std::make_shared<TimedStart<vq::ArtNetEncoderObject>>(
                                 starts, "artnet", vq::artnet::ArtNetSettings{"lo", {"127.0.0.1"}},
                                 &artnetSends);
                         },
                     .check = {},
                     // As the program runs it: its frames on the transport.
                     .followsTransport = true});

    auto engine = std::make_unique<vq::engine::Engine>(
        vq::engine::OutputKindTable(std::move(table)), std::make_shared<vq::TimeSource>());
    engine->setRate(rate);
    for (const char* kind : {"ltc", "mtc", "ntc", "artnet"}) {
        if (kinds.count(kind) != 0) {
            vq::engine::OutputConfig config;
            config.kind = kind;
            engine->addOutput(config);
        }
    }
    const std::string client = jack->clientName();
    if (kinds.count("ltc") != 0 && !capture.recorded().connect(client + ":ltc_out", true)) {
        std::fprintf(stderr, "bench_outputs: cannot connect %s:ltc_out\n", client.c_str());
    }
    if (kinds.count("mtc") != 0 && !capture.recorded().connect(client + ":mtc_out", false)) {
        std::fprintf(stderr, "bench_outputs: cannot connect %s:mtc_out\n", client.c_str());
    }
    std::this_thread::sleep_for(500ms);

    std::vector<double> bareLate;
    double bareCpu = 0;
    std::atomic<bool> runDone{false};
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double receiversCpu0 = artnetIn.cpuSeconds() + ntcIn.cpuSeconds();
    const std::int64_t wall0 = steadyNs();
    capture.recorded().record(true);
    recording.store(true);
    const std::int64_t starting = steadyNs();
    engine->start();
    result.t0 = steadyNs();
    result.engineStartMs = 1e-6 * double(result.t0 - starting);
    result.p0 = engine->transport().positionAt(result.t0);
    const std::int64_t transportStart = result.frameStartNs(0);
    std::thread bare;
    if (control) {
        // At MTC's cadence, the densest of the outputs' own loops.
        bare = std::thread([&] {
            bareLate = vq::bench::bareSleepLatenessUs(
                1e9 / (4.0 * rate.rate), std::chrono::nanoseconds(std::llround(seconds * 1e9)),
                &bareCpu);
        });
    }
    // The slave asks until the master probes it (the master exists from the start).
    std::int64_t lastAsk = 0;
    const std::int64_t end = result.t0 + std::llround(seconds * 1e9);
    while (steadyNs() < end) {
        if (kinds.count("ntc") != 0 && !ntcProbed.load() && steadyNs() - lastAsk > 250'000'000) {
            vq::ntc_packet_t ask{};
            vq::ntc_pkt_init(&ask, "vq-bench-slave");
            vq::ntc_pkt_fill(ask, vq::NTC_KIND_PROBE, false, 0.0, -1);
            vq::ntc_pkt_set_addr(ask, "127.0.0.1");
            ntcIn.sendTo(&ask, sizeof ask, vq::NTCMaster::kListenPort);
            lastAsk = steadyNs();
        }
        engine->tick();
        std::this_thread::sleep_for(33ms);
    }
    for (const auto& entry : engine->outputs()) {
        if (!entry.status.reason.empty()) {
            result.statuses[entry.label] = entry.status.reason;
        }
    }
    if (bare.joinable()) {
        bare.join();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double receiversCpu = artnetIn.cpuSeconds() + ntcIn.cpuSeconds() - receiversCpu0;
    const double wall = 1e-9 * double(steadyNs() - wall0);
    engine->stop();
    recording.store(false);
    capture.recorded().record(false);
    auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    for (const auto& [kind, at] : starts.at) {
        result.startMs[kind] = {1e-6 * double(at.first - transportStart),
                                1e-6 * double(at.second - at.first)};
    }
    if (timedMidi != nullptr) {
        result.mtcSendLateUs = timedMidi->lateUs();
    }
    result.artnetSendLateUs = artnetSends.lateUs();
    engine.reset();
    const double benchCpu = capture.threadCpuSeconds() + bareCpu + receiversCpu;
    result.cpuPercent = 100.0 * (cpu(after) - cpu(before)) / wall;
    result.benchCpuPercent = 100.0 * benchCpu / wall;
    result.bareLateUs = bareLate;
    result.renderShares = capture.renderShares();
    result.xruns = capture.recorded().xruns();
    result.xrunSteadyNs = capture.recorded().xrunSteadyNs();

    const std::int64_t lastFrame = static_cast<std::int64_t>((result.p0 + seconds) * rate.rate) + 1;
    auto note = [&](const char* kind, std::int64_t n, std::int64_t atNs) {
        const double errorMs =
            1e-6 * double(atNs - result.frameStartNs(std::clamp<std::int64_t>(n, 0, lastFrame)));
        if (n < 0 || n > lastFrame || std::fabs(errorMs) > kMisreadMs) {
            ++result.misreads[kind];
            return;
        }
        result.errorMs[kind][n] = errorMs;
    };

    // LTC: each decoded frame's first transition, at its sample's JACK time.
    if (kinds.count("ltc") != 0) {
        for (const auto& p : vq::bench::decodeLtc(capture.recorded(), rate, kSampleRate)) {
            note("ltc", p.frame, p.steadyNs);
        }
    }
    if (kinds.count("mtc") != 0) {
        for (const auto& p : vq::bench::readMtc(capture.recorded().pieces(), rate)) {
            note("mtc", p.frame, p.steadyNs);
        }
    }

    if (kinds.count("artnet") != 0) {
        for (const Stamped& s : artnet) {
            note("artnet", vq::frameOfLabel(s.label, rate), s.steadyNs);
        }
    }

    // NTC: where a slave here would place each frame from the last sync it had,
    // its clock mapped through the probe that arrived soonest after leaving.
    if (kinds.count("ntc") != 0 && !probeOffsetsNs.empty()) {
        const double offsetNs = *std::min_element(probeOffsetsNs.begin(), probeOffsetsNs.end());
        for (double o : probeOffsetsNs) {
            result.ntcTransitSpreadUs.push_back(1e-3 * (o - offsetNs));
        }
        std::optional<Sync> last;
        std::size_t next = 0;
        std::vector<Sync> timed;
        for (const Sync& s : syncs) {
            result.ntcLeadMs.push_back(1e-6 * (s.clock * 1e9 + offsetNs - double(s.steadyNs)));
            if (s.timecode >= 0) {
                timed.push_back(s);
            }
        }
        const std::int64_t lastNtcFrame =
            static_cast<std::int64_t>(std::floor((result.p0 + seconds) * rate.rate)) - 1;
        for (std::int64_t n = static_cast<std::int64_t>(std::ceil(result.p0 * rate.rate));
             n <= lastNtcFrame; ++n) {
            const std::int64_t ideal = result.frameStartNs(n);
            while (next < timed.size() && timed[next].steadyNs <= ideal) {
                last = timed[next++];
            }
            if (!last) {
                continue;
            }
            const double at =
                last->clock * 1e9 + offsetNs + (double(n) / rate.rate - last->timecode) * 1e9;
            note("ntc", n, std::llround(at));
        }
    }
    return result;
}

bool nearXrun(const RunResult& r, std::int64_t n) {
    return vq::bench::nearXrun(r.xrunSteadyNs, r.frameStartNs(n));
}

std::vector<double> values(const std::map<std::int64_t, double>& m) {
    std::vector<double> v;
    for (const auto& [n, e] : m) {
        v.push_back(e);
    }
    return v;
}

void report(const vq::FrameRate& rate, const RunResult& all,
            const std::map<std::string, RunResult>& alone) {
    const std::string t = tag(rate);
    const char* kinds[] = {"ltc", "mtc", "artnet", "ntc"};
    for (const auto& [label, status] : all.statuses) {
        std::printf("status_%s_%s: %s\n", label.c_str(), t.c_str(), status.c_str());
    }
    std::printf("xruns_%s: %zu count\n", t.c_str(), all.xruns);
    print("bare_sleep_lateness_" + t, figures(all.bareLateUs), "us");
    for (const char* k : kinds) {
        const auto it = all.errorMs.find(k);
        const std::vector<double> v =
            it == all.errorMs.end() ? std::vector<double>{} : values(it->second);
        print(std::string(k) + "_error_" + t, figures(v), "ms");
        std::printf("%s_misread_frames_%s: %zu count\n", k, t.c_str(),
                    all.misreads.count(k) ? all.misreads.at(k) : 0);
        // Over the first and the last second: an error set at the start stays,
        // a clock that runs apart from the steady one moves it.
        const auto perSecond = static_cast<std::ptrdiff_t>(std::ceil(rate.rate));
        if (static_cast<std::ptrdiff_t>(v.size()) >= 2 * perSecond) {
            std::printf("%s_error_first_second_p50_%s: %.3f ms\n", k, t.c_str(),
                        percentile({v.begin(), v.begin() + perSecond}, 0.5));
            std::printf("%s_error_last_second_p50_%s: %.3f ms\n", k, t.c_str(),
                        percentile({v.end() - perSecond, v.end()}, 0.5));
        }
    }
    // Each against LTC, frame by frame, and apart from frames near an xrun.
    const auto& ltc =
        all.errorMs.count("ltc") ? all.errorMs.at("ltc") : std::map<std::int64_t, double>{};
    std::vector<double> worstOutside;
    for (const char* k : {"mtc", "artnet", "ntc"}) {
        if (all.errorMs.count(k) == 0) {
            continue;
        }
        std::vector<double> skew;
        std::vector<double> outside;
        for (const auto& [n, e] : all.errorMs.at(k)) {
            if (const auto l = ltc.find(n); l != ltc.end()) {
                skew.push_back(e - l->second);
                if (!nearXrun(all, n)) {
                    outside.push_back(e - l->second);
                }
            }
        }
        print(std::string("skew_") + k + "_minus_ltc_" + t, figures(skew), "ms");
        print(std::string("skew_") + k + "_minus_ltc_outside_xruns_" + t, figures(outside), "ms");
        worstOutside.push_back(figures(outside).p99);
    }
    std::printf("skew_worst_p99_outside_xruns_%s: %.3f ms\n", t.c_str(),
                *std::max_element(worstOutside.begin(), worstOutside.end()));
    // Pairwise between the non-audio outputs as well.
    const std::pair<const char*, const char*> pairs[] = {
        {"artnet", "mtc"}, {"ntc", "mtc"}, {"ntc", "artnet"}};
    for (const auto& [a, b] : pairs) {
        if (all.errorMs.count(a) == 0 || all.errorMs.count(b) == 0) {
            continue;
        }
        std::vector<double> skew;
        for (const auto& [n, e] : all.errorMs.at(a)) {
            if (const auto o = all.errorMs.at(b).find(n);
                o != all.errorMs.at(b).end() && !nearXrun(all, n)) {
                skew.push_back(e - o->second);
            }
        }
        print(std::string("skew_") + a + "_minus_" + b + "_outside_xruns_" + t, figures(skew),
              "ms");
    }
    std::printf("ltc_render_p50_%s: %.4f %%_of_64_frame_period\n", t.c_str(),
                percentile(all.renderShares, 0.5));
    std::printf("ltc_render_p999_%s: %.4f %%_of_64_frame_period\n", t.c_str(),
                percentile(all.renderShares, 0.999));
    std::printf("ltc_render_max_%s: %.4f %%_of_64_frame_period\n", t.c_str(),
                percentile(all.renderShares, 1.0));
    std::printf("cpu_process_%s: %.3f %% of one core\n", t.c_str(), all.cpuPercent);
    std::printf("cpu_bench_own_threads_%s: %.3f %% of one core\n", t.c_str(), all.benchCpuPercent);
    std::printf("cpu_process_less_bench_threads_%s: %.3f %% of one core\n", t.c_str(),
                all.cpuPercent - all.benchCpuPercent);
    print("mtc_send_lateness_" + t, figures(all.mtcSendLateUs), "us");
    print("artnet_send_lateness_" + t, figures(all.artnetSendLateUs), "us");
    std::printf("engine_start_call_%s: %.3f ms\n", t.c_str(), all.engineStartMs);
    for (const auto& [kind, ms] : all.startMs) {
        std::printf("%s_start_begins_after_transport_%s: %.3f ms\n", kind.c_str(), t.c_str(),
                    ms.first);
        std::printf("%s_start_call_%s: %.3f ms\n", kind.c_str(), t.c_str(), ms.second);
    }
    print("ntc_probe_transit_above_least_" + t, figures(all.ntcTransitSpreadUs), "us");
    print("ntc_stated_clock_minus_receive_" + t, figures(all.ntcLeadMs), "ms");
    for (const char* k : kinds) {
        const auto r = alone.find(k);
        if (r == alone.end()) {
            continue;
        }
        const auto e = r->second.errorMs.find(k);
        print(std::string(k) + "_alone_error_" + t,
              figures(e == r->second.errorMs.end() ? std::vector<double>{} : values(e->second)),
              "ms");
        std::printf("%s_alone_xruns_%s: %zu count\n", k, t.c_str(), r->second.xruns);
        std::printf("%s_alone_misread_frames_%s: %zu count\n", k, t.c_str(),
                    r->second.misreads.count(k) ? r->second.misreads.at(k) : 0);
    }
    if (const auto r = alone.find("mtc"); r != alone.end()) {
        print("mtc_alone_send_lateness_" + t, figures(r->second.mtcSendLateUs), "us");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::optional<double> run = vq::bench::runSeconds(argc, argv, "bench_outputs", 60, 5);
    if (!run) {
        return 2;
    }
    const double seconds = *run;
    // The LTC encoder stores its level as a preference.
    setenv("XDG_CONFIG_HOME", "/tmp/vq-bench-outputs-prefs", 1);
    vq::bench::RealtimeJack server(kServer, kSampleRate, kPeriod);
    if (!server.ready()) {
        std::fprintf(stderr, "bench_outputs: jackd -R did not come up\n");
        return 1;
    }
    auto jack = std::make_shared<vq::jackio::JackSession>();
    std::printf("run_seconds: %.0f s\n", seconds);
    std::printf("jack_period: %u frames\n", kPeriod);
    std::printf("jack_sample_rate: %u Hz\n", kSampleRate);
    for (const std::int32_t rateTag : {2, 3}) {  // 25, 29.97 drop-frame
        const vq::FrameRate& rate = vq::frameRateForTag(rateTag);
        const RunResult all = runOnce(jack, rate, {"ltc", "mtc", "ntc", "artnet"}, seconds, true);
        std::map<std::string, RunResult> alone;
        for (const char* k : {"ltc", "mtc", "artnet", "ntc"}) {
            alone.emplace(k, runOnce(jack, rate, {k}, seconds, false));
        }
        report(rate, all, alone);
    }
    return 0;
}
