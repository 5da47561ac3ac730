// Scale of one NTCMaster under N simulated slaves from distinct loopback
// addresses. The master runs in a child process so that its CPU time, memory,
// descriptors and threads can be read from /proc apart from the slaves'.
// Usage: ntc_load [N ...] [--spread-ms S]   (asks spread evenly over S ms)
// Run in the test sandbox: it sends only on loopback. Bounded: each round ends
// 10 s after its last ask at the latest.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MasterProcess.h"
#include "ProcessSample.h"
#include "SimulatedSlaves.h"
#include "SleepControl.h"
#include "ntc/NTCMaster.h"

namespace {

using namespace std::chrono_literals;
using vq::bench::PeakWatch;
using vq::bench::percentile;
using vq::bench::ProcessSample;
using vq::bench::sample;
using vq::bench::SimulatedSlaves;

// The child: a master until the parent closes the pipe.
[[noreturn]] void runMaster(int readyFd, int quitFd) {
    int status = 0;
    {
        // The inner block destroys the master before _exit, which runs no destructors of locals.
        vq::NTCMaster master("Velloquarnite", "224.0.0.123");
        std::printf("master_receive_buffer: %d bytes\n", master.receiveBufferBytes());
        // Puts this line out before the parent is told to go on, so it comes ahead of the round's
        // figures.
        std::fflush(stdout);
        char ready = 'R';
        // Written only once the master is constructed: the parent's blocking read in runRound
        // waits for this byte before it starts any slave.
        if (write(readyFd, &ready, 1) != 1) {
            status = 1;
        }
        vq::bench::waitForQuit(quitFd);
        vq::bench::printMasterCounters(master.counters());
    }
    _exit(status);
}

// One round with a master process of its own, so memory, descriptors and CPU time from one count
// do not carry over into the next. The idle sample is the baseline that the later figures are set
// against.
void runRound(int n, int spreadMs) {
    const vq::bench::MasterProcess masterProcess = vq::bench::forkMaster(runMaster);
    const pid_t child = masterProcess.pid;
    char ok = 0;
    if (read(masterProcess.readyFd, &ok, 1) != 1) {
        std::cerr << "ntc_load: the master did not start\n";
        std::exit(1);
    }
    std::this_thread::sleep_for(100ms);
    const ProcessSample idle = sample(child);

    PeakWatch watch(child, idle, 5ms);

    {
        // The enclosing block ends the simulated slaves and the control thread before endMaster is
        // called.
        SimulatedSlaves slaves(n, SimulatedSlaves::Sockets::Shared);
        vq::bench::SleepControl control;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            if (spreadMs > 0) {
                // Ask i is due at i/n of the spread: with 1000 ms and 10 slaves, slave 1 asks at
                // 100 ms and slave 9 at 900 ms. Multiplying before dividing keeps the
                // microseconds. Without a spread the asks go out back to back.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<long>(spreadMs) * 1000 * i / n));
            }
            slaves.ask(i);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Repeats are timed from the end of the asking loop and not per slave: in a 1000 ms spread
        // over 10 slaves, slave 0 asked at 0 ms and gets its first repeat at about 1300 ms.
        auto nextAsk = std::chrono::steady_clock::now() + 400ms;
        int asksAgain = 0;
        while (slaves.synced() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            if (std::chrono::steady_clock::now() < nextAsk) {
                continue;
            }
            // Advancing from the planned time and not from now keeps the 400 ms beat, whatever the
            // 5 ms polling adds.
            nextAsk += 400ms;
            for (int i = 0; i < n; ++i) {
                if (slaves.slaves()[static_cast<std::size_t>(i)]->syncedAt == 0) {
                    // askAgain and not ask, which would clear the probe arrivals noted so far.
                    slaves.askAgain(i);
                    ++asksAgain;
                }
            }
        }
        std::this_thread::sleep_for(100ms);
        // Must come before probeArrivals is read below, as the receive thread fills those vectors
        // without a lock. The control thread is ended only after it, so its gaps cover the whole
        // time probes were being noted.
        slaves.stopReceiving();
        const std::vector<double> controlGaps = vq::bench::pacingErrorsMs(control.finish());
        const ProcessSample peak = watch.finish();
        const ProcessSample after = sample(child);

        std::vector<double> askToSync;
        std::vector<double> pacing;
        int within2s = 0;
        for (const auto& slave : slaves.slaves()) {
            // Slaves that never synchronised are left out of the times, so the percentiles
            // describe only the `synced` count printed with them. Their probe gaps still count
            // toward pacing.
            if (slave->syncedAt != 0) {
                const double ms = (slave->syncedAt - slave->askedAt) / 1e6;
                askToSync.push_back(ms);
                within2s += ms <= 2000 ? 1 : 0;
            }
            for (double e : vq::bench::pacingErrorsMs(slave->probeArrivals)) {
                pacing.push_back(e);
            }
        }
        // Prefixes each figure with the slave count, as in n100_synced, to tell the rounds of one
        // run apart.
        const std::string p = "n" + std::to_string(n) + "_";
        std::printf("%sslaves: %d count\n", p.c_str(), n);
        std::printf("%sask_spread: %d ms\n", p.c_str(), spreadMs);
        std::printf("%sasks_repeated: %d count\n", p.c_str(), asksAgain);
        std::printf("%ssynced: %zu count\n", p.c_str(), askToSync.size());
        std::printf("%ssynced_within_2s: %d count\n", p.c_str(), within2s);
        std::printf("%sask_to_sync_p50: %.1f ms\n", p.c_str(), percentile(askToSync, 50));
        std::printf("%sask_to_sync_p99: %.1f ms\n", p.c_str(), percentile(askToSync, 99));
        std::printf("%sask_to_sync_max: %.1f ms\n", p.c_str(), percentile(askToSync, 100));
        std::printf("%sprobes_received: %zu count\n", p.c_str(),
                    pacing.size() + slaves.slaves().size());
        std::printf("%sprobe_pacing_error_p50: %.3f ms\n", p.c_str(), percentile(pacing, 50));
        std::printf("%sprobe_pacing_error_p99: %.3f ms\n", p.c_str(), percentile(pacing, 99));
        std::printf("%scontrol_bare_sleep_gap_error_p50: %.3f ms\n", p.c_str(),
                    percentile(controlGaps, 50));
        std::printf("%scontrol_bare_sleep_gap_error_p99: %.3f ms\n", p.c_str(),
                    percentile(controlGaps, 99));
        std::printf("%smaster_cpu: %.2f s\n", p.c_str(), after.cpuSeconds - idle.cpuSeconds);
        std::printf("%smaster_rss_idle: %ld KiB\n", p.c_str(), idle.rssKb);
        std::printf("%smaster_rss_peak: %ld KiB\n", p.c_str(), peak.rssKb);
        std::printf("%smaster_rss_after: %ld KiB\n", p.c_str(), after.rssKb);
        // Growth over the idle master shared among the slaves; the cast keeps the fraction, so
        // 1500 KiB more for 1000 slaves prints 1.5.
        std::printf("%smaster_rss_per_slave: %.1f KiB\n", p.c_str(),
                    static_cast<double>(after.rssKb - idle.rssKb) / n);
        std::printf("%smaster_fds_idle: %ld count\n", p.c_str(), idle.fds);
        std::printf("%smaster_fds_after: %ld count\n", p.c_str(), after.fds);
        std::printf("%smaster_threads_peak: %ld count\n", p.c_str(), peak.threads);
        std::printf("%smaster_threads_after: %ld count\n", p.c_str(), after.threads);
        std::fflush(stdout);
    }
    vq::bench::endMaster(masterProcess);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    int spreadMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The spread applies to every round, wherever it stands among the counts. As the last
        // argument, without a value, it falls through to atoi, becomes a count of 0 and is refused
        // below.
        if (arg == "--spread-ms" && i + 1 < argc) {
            spreadMs = std::atoi(argv[++i]);
        } else {
            counts.push_back(std::atoi(arg.c_str()));
        }
    }
    if (counts.empty()) {
        counts = {10, 100, 1000};
    }
    if (!vq::bench::insideSandbox("ntc_load")) {
        return 2;
    }
    for (int n : counts) {
        // Checked as each round comes up, so the counts ahead of a bad one have already run.
        if (n < 1 || n > 60000) {
            std::cerr << "ntc_load: N must be 1 to 60000\n";
            return 2;
        }
        runRound(n, spreadMs);
    }
    return 0;
}
