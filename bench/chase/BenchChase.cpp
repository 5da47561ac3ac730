// The program following an LTC input and playing LTC, MTC and Art-Net from
// it. The input is made by libltc's encoder on a JACK client of the bench's,
// 0.05 % fast, with a 500 ms dropout every minute; each output frame's instant
// is set against the start of the input frame of the same label: LTC (decoded
// by libltc from ltc_out) and MTC (piece 0 on mtc_out) by their JACK frame
// times, Art-Net by the kernel's receive time stamps on loopback, all on the
// steady clock. Beside them, in the same run: a bare sleeping thread's
// lateness and the JACK server's xruns.
//
// Starts its own real-time JACK server (dummy driver, 64 frames at 48 kHz) and
// sends datagrams: run it inside scripts/test -- bench_chase [SECONDS].
#include <jack/jack.h>
#include <ltc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "ErrorFigures.h"
#include "LtcGenerator.h"
#include "OutputCapture.h"
#include "PacingFigures.h"
#include "PlayedFrames.h"
#include "RealtimeJack.h"
#include "RunSeconds.h"
#include "StampedSocket.h"
#include "artnet/ArtNetEncoderObject.h"
#include "chase/ChaseSources.h"
#include "core/FrameRate.h"
#include "core/TimecodeText.h"
#include "engine/Engine.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/JackMidiOutput.h"
#include "mtc/MTCEncoderObject.h"

namespace {

using namespace std::chrono_literals;
using vq::bench::figures;
using vq::bench::kMisreadMs;
using vq::bench::LtcGenerator;
using vq::bench::OutputCapture;
using vq::bench::PlayedFrame;
using vq::bench::print;
using vq::bench::StampedSocket;
using vq::bench::steadyNs;

constexpr const char* kServer = "vq-bench-chase";
constexpr jack_nframes_t kSampleRate = 48000;
constexpr jack_nframes_t kPeriod = 64;
constexpr std::int32_t kRateTag = 2;  // 25 fps
// An output frame this close to its input frame counts as locked.
constexpr double kLockedMs = 1.0;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = NAN;
    in >> one;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", one);
    return text;
}

// The input as the generator played it: each frame's start on the steady
// clock by its label, and the dropouts.
struct Input {
    std::map<std::int64_t, std::int64_t> startNs;  // frame count → steady ns
    std::int64_t firstFrame = 0;
    double periodNs = 0;
    struct Dropout {
        std::int64_t beginNs;
        std::int64_t endNs;
        std::int64_t firstSilentFrame;  // the first frame that began in it
        std::int64_t lastSilentFrame;   // the last
        std::int64_t firstBackFrame;    // the first whole frame after it
    };
    std::vector<Dropout> dropouts;
};

Input readInput(const LtcGenerator& gen, const vq::FrameRate& rate, std::int64_t firstFrame,
                double speed) {
    Input in;
    in.firstFrame = firstFrame;
    in.periodNs = 1e9 / (rate.rate * speed);
    const auto frames = gen.frames();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (const auto at = gen.cycles().steadyNsOf(frames[k].firstSample)) {
            in.startNs[firstFrame + static_cast<std::int64_t>(k)] = *at;
        }
    }
    for (const auto& [b, e] : gen.dropouts()) {
        const auto bNs = gen.cycles().steadyNsOf(b);
        const auto eNs = gen.cycles().steadyNsOf(e);
        if (!bNs || !eNs) {
            continue;
        }
        Input::Dropout d{*bNs, *eNs, -1, -1, -1};
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const auto n = firstFrame + static_cast<std::int64_t>(k);
            if (frames[k].firstSample >= b && frames[k].firstSample < e) {
                d.firstSilentFrame = d.firstSilentFrame < 0 ? n : d.firstSilentFrame;
                d.lastSilentFrame = n;
            }
            if (frames[k].firstSample >= e && d.firstBackFrame < 0) {
                d.firstBackFrame = n;
            }
        }
        if (d.firstBackFrame >= 0) {
            in.dropouts.push_back(d);
        }
    }
    return in;
}

// Each output frame against its input frame.
struct Matched {
    std::map<std::int64_t, double> errorMs;  // frame → ms
    std::size_t misread = 0;
    std::size_t slips = 0;    // frames skipped outside xruns
    std::size_t repeats = 0;  // frames played again or backwards outside xruns
    std::size_t slipsNearXruns = 0;
};

Matched match(const std::vector<PlayedFrame>& played, const Input& in, int step,
              const std::vector<std::int64_t>& xrunsNs) {
    Matched m;
    std::optional<PlayedFrame> previous;
    const std::int64_t inputEndNs =
        in.startNs.empty() ? 0 : in.startNs.rbegin()->second + std::llround(in.periodNs);
    for (const PlayedFrame& p : played) {
        if (p.steadyNs >= inputEndNs) {
            break;  // played on after the input ended: nothing to set it against
        }
        const auto start = in.startNs.find(p.frame);
        const double errorMs =
            start == in.startNs.end() ? INFINITY : 1e-6 * double(p.steadyNs - start->second);
        if (std::fabs(errorMs) > kMisreadMs) {
            ++m.misread;
            continue;
        }
        m.errorMs[p.frame] = errorMs;
        if (previous) {
            const std::int64_t d = p.frame - previous->frame;
            if (d != step) {
                if (vq::bench::nearXrun(xrunsNs, p.steadyNs)) {
                    ++m.slipsNearXruns;
                } else if (d > step) {
                    ++m.slips;
                } else {
                    ++m.repeats;
                }
            }
        }
        previous = p;
    }
    return m;
}

std::vector<double> values(const std::map<std::int64_t, double>& m) {
    std::vector<double> v;
    for (const auto& [n, e] : m) {
        v.push_back(e);
    }
    return v;
}

// The chase's state after each tick of the engine.
struct StateChange {
    std::int64_t steadyNs;
    vq::engine::ChaseState state;
};

// Frames from the input frame `from` to the first tick after `afterNs` at
// which the chase stood locked; 0 if it never stopped being locked.
std::optional<double> stateLockFrames(const std::vector<StateChange>& states, const Input& in,
                                      std::int64_t from, std::int64_t afterNs) {
    bool lost = false;
    for (const StateChange& s : states) {
        if (s.steadyNs <= afterNs) {
            lost = s.state != vq::engine::ChaseState::Locked;
        } else if (s.state != vq::engine::ChaseState::Locked) {
            lost = true;
        } else {
            return lost ? double(s.steadyNs - in.startNs.at(from)) / in.periodNs : 0.0;
        }
    }
    return std::nullopt;
}

// Frames from the input frame `from` to the first LTC output frame within
// kLockedMs of its input frame from which the next second stays so. Frames
// near an xrun neither hold nor break it: the machine moved them, not the chase.
std::optional<double> outputLockFrames(const Matched& ltc, const Input& in, std::int64_t from,
                                       const std::vector<std::int64_t>& xrunsNs) {
    const auto second = static_cast<std::int64_t>(std::ceil(1e9 / in.periodNs));
    auto heldAt = [&](std::int64_t n) {
        const auto e = ltc.errorMs.find(n);
        return e != ltc.errorMs.end() && std::fabs(e->second) <= kLockedMs;
    };
    auto spared = [&](std::int64_t n) {
        const auto start = in.startNs.find(n);
        return start != in.startNs.end() && vq::bench::nearXrun(xrunsNs, start->second);
    };
    for (auto it = ltc.errorMs.lower_bound(from); it != ltc.errorMs.end(); ++it) {
        bool held = heldAt(it->first);
        for (std::int64_t n = it->first + 1; n < it->first + second && held; ++n) {
            held = heldAt(n) || spared(n);
        }
        if (held) {
            return double(it->first - from);
        }
    }
    return std::nullopt;
}

// The output's error at the last frame it played from the freewheel: the
// last that began in the dropout, or (MTC names every second frame) the one
// before it.
double freewheelDriftMs(const Matched& m, std::int64_t lastSilentFrame) {
    auto e = m.errorMs.upper_bound(lastSilentFrame);
    if (e == m.errorMs.begin() || std::prev(e)->first < lastSilentFrame - 1) {
        return NAN;
    }
    return std::prev(e)->second;
}

void printFrames(const std::string& name, std::optional<double> frames) {
    std::printf("%s: %.2f frames\n", name.c_str(), frames.value_or(NAN));
}

// Lock, freewheel and error figures, a line each.
void report(const Input& in, const std::map<std::string, Matched>& outputs,
            const std::vector<StateChange>& states, const std::vector<std::int64_t>& xruns) {
    std::printf("input_frames: %zu count\n", in.startNs.size());
    std::printf("dropouts: %zu count\n", in.dropouts.size());
    printFrames("lock_after_first_frame_chase_state",
                stateLockFrames(states, in, in.firstFrame, in.startNs.at(in.firstFrame)));
    const auto firstLock = outputLockFrames(outputs.at("ltc"), in, in.firstFrame, xruns);
    printFrames("lock_after_first_frame_ltc_output", firstLock);
    // The frames from each loss of the input (the frame it tore included) to
    // the LTC output's lock after it.
    std::vector<std::pair<std::int64_t, std::int64_t>> unlocked;
    auto lockedUntil = [](std::int64_t from, std::optional<double> lock) {
        return lock ? from + std::llround(*lock) : INT64_MAX;
    };
    unlocked.emplace_back(in.firstFrame, lockedUntil(in.firstFrame, firstLock));
    for (std::size_t d = 0; d < in.dropouts.size(); ++d) {
        const Input::Dropout& drop = in.dropouts[d];
        const std::string n = std::to_string(d + 1);
        std::printf("xruns_in_second_before_dropout_%s: %zd count\n", n.c_str(),
                    std::count_if(xruns.begin(), xruns.end(), [&](std::int64_t x) {
                        return x <= drop.beginNs && x > drop.beginNs - 1'000'000'000;
                    }));
        printFrames("lock_after_dropout_" + n + "_chase_state",
                    stateLockFrames(states, in, drop.firstBackFrame, drop.beginNs));
        const auto lock = outputLockFrames(outputs.at("ltc"), in, drop.firstBackFrame, xruns);
        printFrames("lock_after_dropout_" + n + "_ltc_output", lock);
        unlocked.emplace_back(drop.firstSilentFrame - 1, lockedUntil(drop.firstBackFrame, lock));
        for (const auto& [kind, m] : outputs) {
            std::printf("freewheel_drift_dropout_%s_%s: %.3f ms\n", n.c_str(), kind.c_str(),
                        freewheelDriftMs(m, drop.lastSilentFrame));
        }
    }
    for (const auto& [kind, m] : outputs) {
        print(kind + "_error", figures(values(m.errorMs)), "ms");
        std::vector<double> outside;
        std::vector<double> locked;
        for (const auto& [frame, e] : m.errorMs) {
            if (vq::bench::nearXrun(xruns, in.startNs.at(frame))) {
                continue;
            }
            outside.push_back(e);
            if (std::none_of(unlocked.begin(), unlocked.end(), [f = frame](const auto& span) {
                    return f >= span.first && f < span.second;
                })) {
                locked.push_back(e);
            }
        }
        print(kind + "_error_outside_xruns", figures(outside), "ms");
        print(kind + "_error_locked_outside_xruns", figures(locked), "ms");
        std::printf("%s_slipped_frames_outside_xruns: %zu count\n", kind.c_str(), m.slips);
        std::printf("%s_repeated_frames_outside_xruns: %zu count\n", kind.c_str(), m.repeats);
        std::printf("%s_frame_steps_broken_near_xruns: %zu count\n", kind.c_str(),
                    m.slipsNearXruns);
        std::printf("%s_misread_frames: %zu count\n", kind.c_str(), m.misread);
    }
}

std::vector<vq::engine::OutputKind> outputKinds(std::shared_ptr<vq::jackio::JackSession> jack) {
    std::vector<vq::engine::OutputKind> table;
    table.push_back({.value = 0,
                     .name = "ltc",
                     .label = "LTC",
                     .title = "LTC",
                     .keys = {},
                     .create =
                         [jack](const vq::engine::OutputConfig&) {
                             auto ltc = std::make_shared<vq::LTCEncoderObject>(jack);
                             ltc->setVolume(1.0f);
                             return std::shared_ptr<vq::TimecodeEncoder>(ltc);
                         },
                     .check = {},
                     .followsTransport = true});
    table.push_back(
        {.value = 1,
         .name = "mtc",
         .label = "MTC",
         .title = "MTC",
         .keys = {},
         .create = [jack](const vq::engine::OutputConfig&) -> std::shared_ptr<vq::TimecodeEncoder> {
             std::string error;
             auto port = vq::mtc::JackMidiOutput::open(*jack, error);
             if (!port) {
                 std::fprintf(stderr, "bench_chase: MTC: %s\n", error.c_str());
                 return nullptr;
             }
             return std::make_shared<vq::MTCEncoderObject>(std::move(port));
         },
         .check = {},
         .followsTransport = true});
    table.push_back({.value = 3,
                     .name = "artnet",
                     .label = "Art-Net",
                     .title = "Art-Net",
                     .keys = {},
                     .create =
                         [](const vq::engine::OutputConfig&) {
                             return std::make_shared<vq::ArtNetEncoderObject>(
                                 vq::artnet::ArtNetSettings{"lo", {"127.0.0.1"}});
                         },
                     .check = {},
                     .followsTransport = true});
    return table;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::optional<double> run = vq::bench::runSeconds(argc, argv, "bench_chase", 120, 40);
    if (!run) {
        return 2;
    }
    const double seconds = *run;
    // The LTC encoder stores its level as a preference.
    setenv("XDG_CONFIG_HOME", "/tmp/vq-bench-chase-prefs", 1);
    vq::bench::RealtimeJack server(kServer, kSampleRate, kPeriod);
    if (!server.ready()) {
        std::fprintf(stderr, "bench_chase: jackd -R did not come up\n");
        return 1;
    }
    const vq::FrameRate& rate = vq::frameRateForTag(kRateTag);
    LtcGenerator::Settings input;
    input.fps = rate.rate;
    input.startLabel.hours = 1;
    std::strcpy(input.startLabel.timezone, "+0000");
    const std::int64_t firstFrame = vq::frameOfLabel({1, 0, 0, 0}, rate);

    std::printf("load_average_1min_at_start: %s load\n", loadAverage().c_str());
    std::printf("run_seconds: %.0f s\n", seconds);
    std::printf("jack_period: %u frames\n", kPeriod);
    std::printf("jack_sample_rate: %u Hz\n", kSampleRate);
    std::printf("input_rate: %.0f fps\n", input.fps);
    std::printf("input_speed: %.4f x\n", input.speed);
    std::printf("input_dropout_length: %.0f ms\n", 1e3 * input.dropoutSeconds);
    std::printf("input_dropout_every: %.0f s\n", input.dropoutEvery);

    LtcGenerator generator(input, seconds + 2, kSampleRate);
    OutputCapture capture("vq-bench-chase-capture", seconds + 2, kSampleRate);
    if (!generator.ok() || !capture.ok()) {
        std::fprintf(stderr, "bench_chase: no generator or capture client on the JACK server\n");
        return 1;
    }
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
    if (!artnetIn.bound()) {
        std::fprintf(stderr, "bench_chase: cannot bind the loopback receiver\n");
        return 1;
    }

    auto jack = std::make_shared<vq::jackio::JackSession>();
    auto engine = std::make_unique<vq::engine::Engine>(
        vq::engine::OutputKindTable(outputKinds(jack)), std::make_shared<vq::TimeSource>());
    engine->setRate(rate);
    for (const char* kind : {"ltc", "mtc", "artnet"}) {
        vq::engine::OutputConfig config;
        config.kind = kind;
        engine->addOutput(config);
    }
    vq::engine::SourceConfig source;
    source.kind = vq::engine::SourceKind::Ltc;
    source.port = generator.portName();
    engine->setSource(vq::chase::makeChaseSource(source, jack), source.chase);
    std::printf("chase_lock_count: %d frames\n", source.chase.lockFrames);
    std::printf("chase_freewheel: %.1f s\n", source.chase.freewheelSeconds);
    const std::string client = jack->clientName();
    if (!capture.connect(client + ":ltc_out", true) ||
        !capture.connect(client + ":mtc_out", false)) {
        std::fprintf(stderr, "bench_chase: cannot connect %s's outputs\n", client.c_str());
        return 1;
    }
    // The source opens its port and connects it on the engine's thread.
    for (int i = 0; i < 15; ++i) {
        engine->tick();
        std::this_thread::sleep_for(33ms);
    }

    std::vector<StateChange> states;
    states.reserve(static_cast<std::size_t>(seconds * 40) + 100);
    std::vector<double> bareLate;
    capture.record(true);
    recording.store(true);
    generator.start();
    const std::int64_t t0 = steadyNs();
    // At MTC's cadence, the densest of the outputs' own loops.
    std::thread bare([&] {
        bareLate = vq::bench::bareSleepLatenessUs(
            1e9 / (4.0 * rate.rate), std::chrono::nanoseconds(std::llround(seconds * 1e9)));
    });
    // As the program's window and headless runner drive the engine.
    const std::int64_t end = t0 + std::llround(seconds * 1e9);
    std::optional<vq::engine::ChaseState> last;
    while (steadyNs() < end) {
        engine->tick();
        const auto state = engine->chase()->state();
        if (state != last) {
            states.push_back({steadyNs(), state});
            last = state;
        }
        std::this_thread::sleep_for(33ms);
    }
    bare.join();
    const std::string sourceStatus = engine->sourceStatus();
    recording.store(false);
    capture.record(false);
    generator.stop();
    engine.reset();

    const std::vector<std::int64_t> xruns = capture.xrunSteadyNs();
    const Input in = readInput(generator, rate, firstFrame, input.speed);
    std::vector<PlayedFrame> artnetPlayed;
    for (const Stamped& s : artnet) {
        artnetPlayed.push_back({vq::frameOfLabel(s.label, rate), s.steadyNs});
    }
    const std::map<std::string, Matched> outputs = {
        {"ltc", match(vq::bench::decodeLtc(capture, rate, kSampleRate), in, 1, xruns)},
        {"mtc", match(vq::bench::readMtc(capture.pieces(), rate), in, 2, xruns)},
        {"artnet", match(artnetPlayed, in, 1, xruns)}};

    std::printf("source_status_at_end: %s\n", sourceStatus.c_str());
    std::printf("xruns: %zu count\n", capture.xruns());
    print("bare_sleep_lateness", figures(bareLate), "us");
    report(in, outputs, states, xruns);
    std::printf("load_average_1min_at_end: %s load\n", loadAverage().c_str());
    return 0;
}
