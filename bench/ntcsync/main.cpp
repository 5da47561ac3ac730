// bench_ntc_sync: how closely an NTC slave in another process follows the
// master's timecode, on loopback and through a relay that delays like a LAN.
//
// The master runs in this process, the slave in a child, the relay (when used)
// in a second child. Each sample reads the master, asks the slave (through
// process-shared semaphores) to read itself, and reads the master again; the
// master's time is interpolated to the slave's reading on the same steady
// clock. Run it inside the sandbox: scripts/test -- bench_ntc_sync

#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "UdpRelay.h"
#include "ntc/NTCMaster.h"
#include "ntc/NTCSlave.h"

namespace {

using vq::NTCDeviceAbstract;

// Compares a slave's time with its master's over a scripted series of transport events and prints
// each figure on its own line. main builds the paths, estimators and keyings and calls run for
// each combination; run maps a Shared block, forks the children and only then creates the master.
// In runScenario the two semaphores take turns: the parent posts request, slaveProcess writes its
// reading and posts done, so slaveTime, slaveBefore and slaveAfter need no lock. The atomics carry
// readiness and shutdown, and both children leave through _Exit, never returning into run.
constexpr const char* kName = "Velloquarnite";
constexpr const char* kGroup = "224.0.0.123";

std::int64_t nowNs() {
    return NTCDeviceAbstract::monotonicNanos();
}
double seconds(std::int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// Lives in memory shared by the processes of one run.
struct Shared {
    // Posted once for each sample, and once more at the end to wake the slave so that it sees
    // quit.
    sem_t request;
    sem_t done;
    // Set once the master exists; the slave creates nothing before that.
    std::atomic<int> masterReady{0};
    std::atomic<int> slaveReady{0};  // 1 synchronised, -1 gave up
    std::atomic<int> quit{0};
    std::atomic<bool> relayStop{false};
    double slaveTime = 0;
    std::int64_t slaveBefore = 0;
    std::int64_t slaveAfter = 0;
    // Both are written by the slave process; firstSync stays 0 until the first probe arrives, and
    // 0 is what marks it as unset.
    std::int64_t firstAsk = 0;
    std::int64_t firstSync = 0;
    // Written by the relay child just before it exits, so the parent may read it only after
    // waitpid.
    vq::bench::RelayStats relay;
    bool keyed = false;
    unsigned char key[32] = {};  // the shared key of a keyed run
};
// An atomic that needs a lock may keep it outside the object, in memory each process has for
// itself, and would then not exclude the other process.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Polls about once a millisecond. The condition is tested before the deadline, so it is evaluated
// at least once, and one that already holds returns true without sleeping.
bool waitFor(const std::function<bool()>& condition, double timeoutSeconds) {
    const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(timeoutSeconds * 1e9);
    while (!condition()) {
        if (nowNs() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Parent and slave child both build their key here from the same bytes, which run fills in before
// it forks; nullopt means a run without a key.
std::optional<vq::NTCKey> keyOf(const Shared& shared) {
    if (!shared.keyed) {
        return std::nullopt;
    }
    return vq::makeNtcKey({std::begin(shared.key), std::end(shared.key)});
}

// Whole life of the slave child. Exit code 2 means the master never appeared, 3 that the slave did
// not anchor in time.
[[noreturn]] void slaveProcess(Shared& shared, const std::string& masterAddress) {
    if (!waitFor([&] { return shared.masterReady.load() == 1; }, 10)) {
        std::_Exit(2);
    }
    int status = 0;
    {
        // The enclosing block has the slave destroyed before the final _Exit, which runs no
        // destructors of locals.
        vq::NTCSlave slave(kName, kGroup, masterAddress, keyOf(shared));
        std::atomic<bool> anchored{false};
        slave.start([&](const vq::NTCData* data) {
            // Keeps the first probe only; later ones find firstSync already set.
            if (data->kind == vq::NTC_KIND_PROBE && shared.firstSync == 0) {
                shared.firstSync = nowNs();
            }
            // Being synchronised is not enough: readiness also waits for a SYNC packet, so
            // sampling does not begin on probes alone.
            if (data->kind == vq::NTC_KIND_SYNC && slave.isSynchronised()) {
                anchored = true;
            }
        });
        // The first ask leaves as the slave starts.
        shared.firstAsk = nowNs();
        // Shorter than the 20 s the parent waits after masterReady, so the parent learns of a
        // failure from -1 and not from its own timeout.
        if (!waitFor([&] { return anchored.load(); }, 15)) {
            shared.slaveReady = -1;
            std::_Exit(3);
        }
        shared.slaveReady = 1;
        for (;;) {
            // sem_wait also returns non-zero when a signal interrupts it; without the retry the
            // slave would answer a request nobody made.
            while (sem_wait(&shared.request) != 0) {
            }
            if (shared.quit.load() != 0) {
                break;
            }
            // The two clock readings bracket getTime, and the parent takes their midpoint as the
            // moment of the slave's reading.
            shared.slaveBefore = nowNs();
            shared.slaveTime = slave.getTime();
            shared.slaveAfter = nowNs();
            // Must stay last: the post hands the three fields above to the parent, which reads
            // them as soon as it wakes.
            sem_post(&shared.done);
        }
        slave.stop();
    }
    std::_Exit(status);
}

[[noreturn]] void relayProcess(Shared& shared, const vq::bench::RelayConfig& config) {
    // An exception must not leave this function, or the child would unwind into the parent's code
    // in run.
    try {
        shared.relay = vq::bench::runRelay(config, shared.relayStop);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        std::_Exit(4);
    }
    std::_Exit(0);
}

// Each sample lands in exactly one of transitions, nearEvent and absErrors; sleepLateness takes
// one entry for each sample whichever it was.
struct Figures {
    std::vector<double> absErrors;  // seconds, away from transport events
    // The control: how late this process's 10 ms sleeps between samples woke.
    std::vector<double> sleepLateness;
    // Signed, so that the mean shows a bias: errors of +3 and -3 us give a mean of 0 but absolute
    // errors of 3.
    double sumError = 0;
    int transitions = 0;  // samples across a jump of the master's own time
    // Samples within 50 ms after play, pause or a seek: a seek reaches the
    // slave only after the path's delay, and during the lead of a play the
    // master itself reports the time of a paused or stopped state.
    double nearEventMax = 0;
    int nearEvent = 0;
};

// Takes a copy because it sorts. Needs at least one value.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Nearest rank, counted from zero: for 150 values and p = 0.99, 148.5 rounds up to 149, giving
    // index 148.
    const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(i, values.size() - 1)];
}

// Plays, pauses, seeks and plays again over `total` seconds, sampling every
// 10 ms (plus up to 1 ms, so as not to beat with the probes).
Figures runScenario(vq::NTCMaster& master, Shared& shared, double total) {
    struct Event {
        double at;
        std::function<void()> action;
    };
    // Must stay in ascending order, since nextEvent only moves forward. With a total of 60 s the
    // actions fall at 15, 24, 30, 39, 48 and 52.8 s, so one seek happens while paused and one
    // while playing.
    const std::vector<Event> events = {
        {0.25 * total, [&] { master.pause(); }}, {0.40 * total, [&] { master.setTime(3600.0); }},
        {0.50 * total, [&] { master.play(); }},  {0.65 * total, [&] { master.setTime(7200.0); }},
        {0.80 * total, [&] { master.pause(); }}, {0.88 * total, [&] { master.play(); }},
    };
    std::size_t nextEvent = 0;
    // The fixed seed gives each run the same sequence of extra waits, so runs can be compared.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> extraUs(0, 1000);
    Figures f;
    const std::int64_t start = nowNs();
    // Set before the opening play, so that the first 50 ms count as near an event too.
    std::int64_t lastEvent = nowNs();
    master.play();
    while (seconds(nowNs() - start) < total) {
        // A loop and not a single test: if a sample took long, all events now due run in order
        // before the next one.
        while (nextEvent < events.size() && seconds(nowNs() - start) >= events[nextEvent].at) {
            events[nextEvent].action();
            lastEvent = nowNs();
            ++nextEvent;
        }
        const std::int64_t a0 = nowNs();
        const double m0 = master.getTime();
        const std::int64_t a1 = nowNs();
        sem_post(&shared.request);
        while (sem_wait(&shared.done) != 0) {
        }
        const std::int64_t b0 = nowNs();
        const double m2 = master.getTime();
        const std::int64_t b1 = nowNs();

        // Assumes the master was read midway between the two clock readings; the true moment is at
        // most half the bracket away.
        const double tA = seconds(a0 + (a1 - a0) / 2);
        const double tB = seconds(b0 + (b1 - b0) / 2);
        const double tS =
            seconds(shared.slaveBefore + (shared.slaveAfter - shared.slaveBefore) / 2);
        const double rise = m2 - m0;
        // Steady means the master either stood still or advanced by the elapsed time, within 100
        // us. A seek to 3600 between the two readings raises the time by far more than either, and
        // a straight line across it would mean nothing.
        const bool steady = std::abs(rise) < 1e-6 || std::abs(rise - (tB - tA)) < 1e-4;
        // With tA = 1.0, tB = 1.0004, m0 = 10.0 and m2 = 10.0004, a slave read at tS = 1.0001 is
        // compared with 10.0001.
        const double masterAtSlave = m0 + rise * (tS - tA) / (tB - tA);
        // Positive when the slave is ahead of the master.
        const double error = shared.slaveTime - masterAtSlave;
        if (!steady) {
            ++f.transitions;
        } else if (seconds(a0 - lastEvent) < 0.05) {
            ++f.nearEvent;
            f.nearEventMax = std::max(f.nearEventMax, std::abs(error));
        } else {
            f.absErrors.push_back(std::abs(error));
            f.sumError += error;
        }
        // The trace goes to stderr, so the figures on stdout stay readable by line.
        if (std::getenv("VQ_BENCH_TRACE") != nullptr) {
            std::fprintf(stderr, "trace %.3f error %.1f us master %.4f slave %.4f\n",
                         seconds(a0 - start), error * 1e6, m0, shared.slaveTime);
        }
        const auto asked = std::chrono::microseconds(10000 + extraUs(random));
        const std::int64_t slept = nowNs();
        std::this_thread::sleep_for(asked);
        f.sleepLateness.push_back(seconds(nowNs() - slept) -
                                  std::chrono::duration<double>(asked).count());
    }
    return f;
}

// One path between master and slave: loopback, or the relay with its delay.
struct Path {
    std::string label;
    std::optional<vq::bench::RelayConfig> relay;
};

// One run: the master here, the slave (and the relay) in child processes.
bool run(const Path& path, vq::LatencyEstimator estimator, double total, bool keyed) {
    const std::string label =
        path.label + "_" + vq::latencyEstimatorName(estimator) + (keyed ? "_keyed" : "");
    const bool withRelay = path.relay.has_value();
    // A shared mapping is inherited by fork and stays common to all the processes; a private one
    // would be copied on write, and neither side would see the other's changes.
    void* memory =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("mmap");
        return false;
    }
    auto* shared = new (memory) Shared;
    // The 1 makes the semaphore usable between processes; the count of 0 makes the first wait
    // block until there is a post.
    sem_init(&shared->request, 1, 0);
    sem_init(&shared->done, 1, 0);
    shared->keyed = keyed;
    std::random_device entropy;
    for (unsigned char& byte : shared->key) {
        byte = static_cast<unsigned char>(entropy());
    }

    // Text still buffered at the fork would be copied into the child and could appear twice.
    std::cout.flush();
    // Stays -1 without a relay, and the shutdown below then skips it.
    pid_t relay = -1;
    if (withRelay) {
        relay = fork();
        if (relay == 0) {
            relayProcess(*shared, *path.relay);
        }
    }
    const pid_t slave = fork();
    if (slave == 0) {
        slaveProcess(*shared, withRelay ? path.relay->relayAddress : "");
    }

    bool ok = true;
    {
        // Created after both forks, because a forked child receives only the calling thread and
        // would hold a master without any threads it had started.
        vq::NTCMaster master(kName, kGroup, keyOf(*shared));
        master.setLatencyEstimator(estimator);
        shared->masterReady = 1;
        if (!waitFor([&] { return shared->slaveReady.load() != 0; }, 20) ||
            shared->slaveReady.load() != 1) {
            std::cerr << label << ": the slave did not synchronise\n";
            ok = false;
        } else {
            const Figures f = runScenario(master, *shared, total);
            const double firstSyncMs =
                static_cast<double>(shared->firstSync - shared->firstAsk) / 1e6;
            std::printf("%s_first_sync: %.1f ms\n", label.c_str(), firstSyncMs);
            std::printf("%s_samples: %zu count\n", label.c_str(), f.absErrors.size());
            std::printf("%s_samples_across_jumps: %d count\n", label.c_str(), f.transitions);
            std::printf("%s_samples_near_events: %d count\n", label.c_str(), f.nearEvent);
            std::printf("%s_near_event_abs_error_max: %.3f s\n", label.c_str(), f.nearEventMax);
            // The percentiles and max_element need a value, and a very short run can have all its
            // samples near events.
            if (!f.absErrors.empty()) {
                std::printf("%s_error_mean: %.1f us\n", label.c_str(),
                            f.sumError / static_cast<double>(f.absErrors.size()) * 1e6);
                std::printf("%s_abs_error_p50: %.1f us\n", label.c_str(),
                            percentile(f.absErrors, 0.50) * 1e6);
                std::printf("%s_abs_error_p99: %.1f us\n", label.c_str(),
                            percentile(f.absErrors, 0.99) * 1e6);
                std::printf("%s_abs_error_max: %.1f us\n", label.c_str(),
                            *std::max_element(f.absErrors.begin(), f.absErrors.end()) * 1e6);
            }
            std::printf("%s_control_sleep_late_p99: %.1f us\n", label.c_str(),
                        percentile(f.sleepLateness, 0.99) * 1e6);
            const double latency =
                master.slaveLatency(withRelay ? path.relay->relayAddress : "127.0.0.1");
            std::printf("%s_master_measured_latency: %.1f us\n", label.c_str(), latency * 1e6);
        }
        // Store quit before posting, or the slave could wake, find it still 0 and take another
        // sample.
        shared->quit = 1;
        sem_post(&shared->request);
        int status = 0;
        waitpid(slave, &status, 0);
        if (relay > 0) {
            // Only after the slave has exited, so the relay is still running while the slave
            // stops.
            shared->relayStop = true;
            waitpid(relay, &status, 0);
            std::printf("%s_relay_forwarded: %llu datagrams\n", label.c_str(),
                        static_cast<unsigned long long>(shared->relay.forwarded));
            std::printf("%s_relay_mean_toward_slave: %.1f us\n", label.c_str(),
                        shared->relay.meanTowardSlaveSeconds * 1e6);
            std::printf("%s_relay_mean_toward_master: %.1f us\n", label.c_str(),
                        shared->relay.meanTowardMasterSeconds * 1e6);
            // Positive when the way to the slave is slower: means of 5.2 and 4.8 ms print 400 us.
            std::printf(
                "%s_relay_asymmetry: %.1f us\n", label.c_str(),
                (shared->relay.meanTowardSlaveSeconds - shared->relay.meanTowardMasterSeconds) *
                    1e6);
        }
    }
    std::fflush(stdout);
    sem_destroy(&shared->request);
    sem_destroy(&shared->done);
    // The object was built by placement new, so it is destroyed by hand and its memory unmapped,
    // once the children have been waited for.
    shared->~Shared();
    munmap(memory, sizeof(Shared));
    return ok;
}

// Turns milliseconds into seconds: "0.5,2" gives 0.0005 and 0.002. An empty piece, as after a
// trailing comma, becomes a delay of 0.
std::vector<double> parseDelays(const std::string& list) {
    std::vector<double> delays;
    std::size_t from = 0;
    while (from <= list.size()) {
        // Without a further comma, find returns npos and min cuts it to the length; from then
        // passes the end and the loop stops.
        const std::size_t comma = std::min(list.find(',', from), list.size());
        delays.push_back(std::atof(list.substr(from, comma - from).c_str()) / 1000.0);
        from = comma + 1;
    }
    return delays;
}

}  // namespace

int main(int argc, char** argv) {
    double total = 60;
    bool direct = true;
    bool relay = true;
    // One-way delays through the relay, each with a jitter of half of it.
    std::vector<double> delays = {0.0005, 0.002, 0.005};
    std::vector<vq::LatencyEstimator> estimators = {vq::LatencyEstimator::Median,
                                                    vq::LatencyEstimator::Mean};
    std::vector<bool> keyings = {false};  // with a shared key or not
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option lacking its value fails this test and falls through to the usage message.
        if (arg == "--seconds" && i + 1 < argc) {
            total = std::atof(argv[++i]);
        } else if (arg == "--direct-only") {
            relay = false;
        } else if (arg == "--relay-only") {
            direct = false;
        } else if (arg == "--delays" && i + 1 < argc) {
            delays = parseDelays(argv[++i]);
        } else if (arg == "--median-only") {
            estimators = {vq::LatencyEstimator::Median};
        } else if (arg == "--keyed") {
            keyings = {true};
        } else if (arg == "--both-keyings") {
            keyings = {false, true};
        } else {
            std::cerr << "usage: bench_ntc_sync [--seconds S] [--direct-only | --relay-only]"
                         " [--delays MS,MS,...] [--median-only] [--keyed | --both-keyings]\n";
            return 2;
        }
    }
    if (std::getenv("VQ_SANDBOX") == nullptr) {
        std::cerr
            << "bench_ntc_sync sends datagrams: run it inside the sandbox (scripts/test --)\n";
        return 2;
    }
    std::vector<Path> paths;
    if (direct) {
        paths.push_back({"loopback", std::nullopt});
    }
    for (double delay : relay ? delays : std::vector<double>{}) {
        vq::bench::RelayConfig config;
        config.delaySeconds = delay;
        config.jitterSeconds = delay / 2;
        char label[32];
        // %g drops trailing zeros, so 0.0005 s is labelled relay_0.5ms and 0.002 s relay_2ms.
        std::snprintf(label, sizeof label, "relay_%gms", delay * 1000);
        paths.push_back({label, config});
    }
    bool ok = true;
    for (const Path& path : paths) {
        for (vq::LatencyEstimator estimator : estimators) {
            for (const bool keyed : keyings) {
                // run stands left of the &&, so the remaining combinations are still measured
                // after one fails.
                ok = run(path, estimator, total, keyed) && ok;
            }
        }
    }
    return ok ? 0 : 1;
}
