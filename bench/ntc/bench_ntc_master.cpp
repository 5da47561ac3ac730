// Probe pacing of one master as a peer receives it: the gaps between the 60
// probes of a burst against 1000/60 ms (as the kernel received them), beside a
// bare thread sleeping at the same pace. Run in the test sandbox (loopback only).
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "SimulatedSlaves.h"
#include "SleepControl.h"
#include "ntc/NTCMaster.h"

int main(int argc, char** argv) {
    using namespace vq;
    using namespace vq::bench;
    const int bursts = argc > 1 ? std::atoi(argv[1]) : 20;
    if (argc > 2 || bursts < 1) {
        std::fprintf(stderr, "usage: bench_ntc_master [BURSTS]   (default 20)\n");
        return 2;
    }
    if (!insideSandbox("bench_ntc_master")) {
        return 2;
    }
    NTCMaster master("Velloquarnite", "224.0.0.123");
    SleepControl control;
    std::vector<double> errors;
    std::vector<double> askToSync;
    int incomplete = 0;
    for (int b = 0; b < bursts; ++b) {
        // A new address each time: a fresh record and a fresh burst (one
        // address gets only a few bursts a re-ask period).
        SimulatedSlaves peer(1, SimulatedSlaves::Sockets::OnePerSlave, b);
        peer.ask(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (peer.synced() < 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        peer.stopReceiving();
        const auto& slave = *peer.slaves().front();
        if (slave.syncedAt == 0 || slave.probeArrivals.size() != 60) {
            ++incomplete;
            continue;
        }
        for (double e : pacingErrorsMs(slave.probeArrivals)) {
            errors.push_back(e);
        }
        askToSync.push_back((slave.syncedAt - slave.askedAt) / 1e6);
    }
    const std::vector<double> controlGaps = pacingErrorsMs(control.finish());
    std::printf("probe_bursts: %d count\n", bursts);
    std::printf("probe_bursts_incomplete: %d count\n", incomplete);
    std::printf("probe_gaps: %zu count\n", errors.size());
    std::printf("probe_pacing_error_p50: %.3f ms\n", percentile(errors, 50));
    std::printf("probe_pacing_error_p99: %.3f ms\n", percentile(errors, 99));
    std::printf("probe_pacing_error_max: %.3f ms\n", percentile(errors, 100));
    std::printf("control_bare_sleep_gap_error_p50: %.3f ms\n", percentile(controlGaps, 50));
    std::printf("control_bare_sleep_gap_error_p99: %.3f ms\n", percentile(controlGaps, 99));
    std::printf("control_bare_sleep_gap_error_max: %.3f ms\n", percentile(controlGaps, 100));
    std::printf("ask_to_sync_p50: %.1f ms\n", percentile(askToSync, 50));
    return incomplete == 0 ? 0 : 1;
}
