// bench_web_flood: the web server and two real outputs in one process, as the
// program runs them (Art-Net to 127.0.0.1, MTC on a JACK MIDI port of a
// real-time JACK server of its own, as bench_outputs runs), through three phases: no web client; 64
// clients following the state; a flood (1000 connections attempted at once, malformed HTTP,
// malformed WebSocket frames, clients that never read). For each phase: each output's hand-over
// lateness against its due moment (p50/p99/max) beside a bare sleeping thread's and the JACK
// server's xruns in the same phase, and the process's memory, threads and descriptors at the
// phase's start, at their highest (read once a second) and at its end. The clients run in a child
// process (this program again, with --load), so that the process figures are the server's and the
// outputs' alone.
//
// Listens and sends on loopback and needs JACK: run it inside
//   scripts/test -- bench_web_flood [SECONDS per phase, default 30]
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ArtNetSends.h"
#include "JackMidiCapture.h"
#include "PacingFigures.h"
#include "RealtimeJack.h"
#include "TimedMidiOutput.h"
#include "WebLoad.h"
#include "artnet/ArtNetEncoderObject.h"
#include "core/FrameRate.h"
#include "engine/Engine.h"
#include "jackio/JackSession.h"
#include "mtc/JackMidiOutput.h"
#include "mtc/MTCEncoderObject.h"
#include "web/WebServer.h"
#include "web/WebSnapshot.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vq::bench::percentile;

constexpr int kFollowers = 64;
constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kPeriod = 64;
// The display's tick and how often the program publishes the state between
// changes (every thirtieth tick).
constexpr auto kTick = 33ms;
constexpr int kTicksPerPublish = 30;

// What /proc/self tells of this process.
struct ProcessFigures {
    long rssKb = -1;
    long threads = -1;
    long descriptors = -1;
};

ProcessFigures processFigures() {
    ProcessFigures f;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            f.rssKb = std::atol(line.c_str() + 6);
        } else if (line.rfind("Threads:", 0) == 0) {
            f.threads = std::atol(line.c_str() + 8);
        }
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        f.descriptors = 0;
        while (const dirent* entry = readdir(dir)) {
            f.descriptors += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
        --f.descriptors;  // the directory's own
    }
    return f;
}

void printLateness(const std::string& name, const std::vector<double>& lateUs) {
    std::printf("%s_p50: %.1f us\n", name.c_str(), percentile(lateUs, 0.5));
    std::printf("%s_p99: %.1f us\n", name.c_str(), percentile(lateUs, 0.99));
    std::printf("%s_max: %.1f us\n", name.c_str(), percentile(lateUs, 1.0));
    std::printf("%s_count: %zu count\n", name.c_str(), lateUs.size());
}

void printProcess(const std::string& name, const ProcessFigures& f) {
    std::printf("%s_rss: %ld kB\n", name.c_str(), f.rssKb);
    std::printf("%s_threads: %ld count\n", name.c_str(), f.threads);
    std::printf("%s_descriptors: %ld count\n", name.c_str(), f.descriptors);
}

// This program again as the phase's clients; -1 for none.
pid_t startLoad(const std::string& mode, std::uint16_t port, double seconds) {
    const std::string portText = std::to_string(port);
    const std::string secondsText = std::to_string(seconds);
    const char* argv[] = {"bench_web_flood",   "--load", mode.c_str(), portText.c_str(),
                          secondsText.c_str(), nullptr};
    pid_t pid = -1;
    std::fflush(stdout);
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        return -1;
    }
    return pid;
}

std::vector<vq::engine::OutputKind> outputKinds(
    const std::shared_ptr<vq::jackio::JackSession>& jack, vq::bench::TimedMidiOutput*& timedMidi,
    vq::bench::ArtNetSends& artnetSends) {
    std::vector<vq::engine::OutputKind> table;
    table.push_back(
        {.value = 1,
         .name = "mtc",
         .label = "MTC",
         .title = "MTC",
         .keys = {},
         .create = [jack, &timedMidi](
                       const vq::engine::OutputConfig&) -> std::shared_ptr<vq::TimecodeEncoder> {
             auto timed = vq::bench::TimedMidiOutput::openJack(*jack, "bench_web_flood");
             if (!timed) {
                 return nullptr;
             }
             timedMidi = timed.get();
             return std::make_shared<vq::MTCEncoderObject>(std::move(timed));
         },
         .check = {},
         .followsTransport = true});
    table.push_back({.value = 3,
                     .name = "artnet",
                     .label = "Art-Net",
                     .title = "Art-Net",
                     .keys = {},
                     .create =
                         [&artnetSends](const vq::engine::OutputConfig&) {
                             return std::make_shared<vq::ArtNetEncoderObject>(
                                 vq::artnet::ArtNetSettings{"lo", {"127.0.0.1"}}, &artnetSends);
                         },
                     .check = {},
                     .followsTransport = true});
    return table;
}

// Everything one phase runs beside: the outputs, the server, the xrun counter.
struct Rig {
    vq::engine::Engine& engine;
    vq::web::WebServer& server;
    vq::bench::TimedMidiOutput& midi;
    vq::bench::ArtNetSends& artnet;
    vq::mtc::testkit::JackMidiCapture& capture;
    double rate;
};

void runPhase(Rig& rig, const std::string& name, const std::string& load, double seconds) {
    const ProcessFigures atStart = processFigures();
    const std::size_t midiFrom = rig.midi.count();
    const std::size_t artnetFrom = rig.artnet.count();
    const std::size_t xrunsFrom = rig.capture.xruns().size();
    const std::size_t piecesFrom = rig.capture.events().size();
    const std::size_t droppedFrom = rig.server.droppedCount();
    const pid_t child = load.empty() ? -1 : startLoad(load, rig.server.port(), seconds);

    // At MTC's cadence, the densest of the two loops.
    std::vector<double> bareUs;
    std::thread bare([&] {
        bareUs = vq::bench::bareSleepLatenessUs(
            1e9 / (4.0 * rig.rate), std::chrono::nanoseconds(std::llround(seconds * 1e9)));
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t clientsPeak = 0;
    ProcessFigures peak;
    for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
        rig.engine.tick();
        if (tick % kTicksPerPublish == 0) {
            rig.server.publish(vq::web::snapshotJson(vq::web::snapshotOf(rig.engine)));
            const ProcessFigures now = processFigures();
            peak = {std::max(peak.rssKb, now.rssKb), std::max(peak.threads, now.threads),
                    std::max(peak.descriptors, now.descriptors)};
        }
        clientsPeak = std::max(clientsPeak, rig.server.clientCount());
        std::this_thread::sleep_for(kTick);
    }
    bare.join();
    const std::size_t midiTo = rig.midi.count();
    const std::size_t artnetTo = rig.artnet.count();
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    // The clients are gone: the server lets go of what it held for them.
    const auto settle = std::chrono::steady_clock::now() + 10s;
    while (rig.server.clientCount() > 0 && std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    const ProcessFigures atEnd = processFigures();

    std::vector<double> midiUs = rig.midi.lateUs(midiFrom);
    midiUs.resize(std::min(midiUs.size(), midiTo - midiFrom));
    std::vector<double> artnetUs = rig.artnet.lateUs(artnetFrom);
    artnetUs.resize(std::min(artnetUs.size(), artnetTo - artnetFrom));
    std::printf("phase_%s_seconds: %.0f s\n", name.c_str(), seconds);
    printLateness(name + "_mtc_send_lateness", midiUs);
    printLateness(name + "_artnet_send_lateness", artnetUs);
    printLateness(name + "_control_bare_sleep_lateness", bareUs);
    std::printf("%s_control_jack_xruns: %zu count\n", name.c_str(),
                rig.capture.xruns().size() - xrunsFrom);
    std::printf("%s_mtc_pieces_through_jack: %zu count\n", name.c_str(),
                rig.capture.events().size() - piecesFrom);
    std::printf("%s_web_clients_peak: %zu count\n", name.c_str(), clientsPeak);
    std::printf("%s_web_clients_dropped_not_reading: %zu count\n", name.c_str(),
                rig.server.droppedCount() - droppedFrom);
    printProcess(name + "_start", atStart);
    printProcess(name + "_end", atEnd);
    printProcess(name + "_peak", peak);
    std::fflush(stdout);
}

int loadMain(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    const std::string mode = argv[2];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    const double seconds = std::atof(argv[4]);
    if (mode == "follow") {
        vq::bench::followServer(port, kFollowers, seconds);
    } else {
        vq::bench::floodServer(port, seconds);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--load") {
        return loadMain(argc, argv);
    }
    if (std::getenv("VQ_SANDBOX") == nullptr) {
        std::fprintf(stderr, "bench_web_flood listens and sends: run it inside scripts/test --\n");
        return 2;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    if (!(seconds >= 5)) {
        std::fprintf(stderr, "usage: bench_web_flood [SECONDS per phase, at least 5; 30]\n");
        return 2;
    }
    vq::bench::RealtimeJack jackServer("vq-bench-web-flood", kSampleRate, kPeriod);
    if (!jackServer.ready()) {
        std::fprintf(stderr, "bench_web_flood: jackd -R did not come up\n");
        return 1;
    }
    auto jack = std::make_shared<vq::jackio::JackSession>();
    vq::bench::TimedMidiOutput* timedMidi = nullptr;
    vq::bench::ArtNetSends artnetSends;
    const vq::FrameRate& rate = vq::frameRateForTag(2);  // 25
    vq::engine::Engine engine(
        vq::engine::OutputKindTable(outputKinds(jack, timedMidi, artnetSends)),
        std::make_shared<vq::TimeSource>());
    engine.setRate(rate);
    for (const char* kind : {"mtc", "artnet"}) {
        vq::engine::OutputConfig config;
        config.kind = kind;
        engine.addOutput(config);
    }
    std::string error;
    vq::mtc::testkit::JackMidiCapture capture("vq-flood-capture", error);
    if (timedMidi == nullptr || !capture.ok() ||
        !capture.connectFrom(jack->clientName() + ":mtc_out")) {
        std::fprintf(stderr, "bench_web_flood: no MTC through JACK (%s)\n", error.c_str());
        return 1;
    }
    vq::web::WebServer server("127.0.0.1", 0, "", [](vq::web::WebCommand) {});
    if (!server.problem().empty()) {
        std::fprintf(stderr, "bench_web_flood: %s\n", server.problem().c_str());
        return 1;
    }
    engine.start();
    std::this_thread::sleep_for(1s);
    for (const auto& entry : engine.outputs()) {
        if (!entry.status.reason.empty()) {
            std::printf("status_%s: %s\n", entry.label.c_str(), entry.status.reason.c_str());
        }
    }
    std::printf("frame_rate: %.0f fps\n", rate.rate);
    std::printf("jack_period: %u frames\n", kPeriod);
    std::printf("jack_sample_rate: %u Hz\n", kSampleRate);
    Rig rig{engine, server, *timedMidi, artnetSends, capture, rate.rate};
    runPhase(rig, "idle", "", seconds);
    runPhase(rig, "follow", "follow", seconds);
    runPhase(rig, "flood", "flood", seconds);
    engine.stop();
    return 0;
}
