#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vq::bench {

// These programs join the NTC group and send datagrams: outside the test
// sandbox (loopback only) they would reach the real network, so they refuse.
inline bool insideSandbox(const char* program) {
    if (std::getenv("VQ_SANDBOX") != nullptr) {
        return true;
    }
    std::fprintf(stderr, "%s sends datagrams: run it inside the sandbox (scripts/test -- %s)\n",
                 program, program);
    return false;
}

// Many NTC slaves in one thread: each has its own UDP socket bound to port 1312
// on a loopback address of its own (127.0.x.y), asks the master on
// 127.0.0.1:1313, echoes every probe at once and notes when probes and the
// sync packet arrive. Loopback only: the tool is meant for the test sandbox.
class SimulatedSlaves {
  public:
    struct Slave {
        int fd = -1;
        std::string address;
        std::atomic<std::int64_t> askedAt{0};   // steady ns, 0 before the ask
        std::atomic<std::int64_t> syncedAt{0};  // first 'k' after the ask
        // This burst's probes as the kernel received them (realtime ns; only
        // their gaps are used), receive thread only.
        std::vector<std::int64_t> probeArrivals;
    };

    explicit SimulatedSlaves(int count);
    ~SimulatedSlaves();
    SimulatedSlaves(const SimulatedSlaves&) = delete;
    SimulatedSlaves& operator=(const SimulatedSlaves&) = delete;

    // Sends slave i's ask (seq 0) and clears what it noted before.
    void ask(int i);
    // Sends slave i's ask again, keeping its notes, as our slave does every
    // 0.4 s until it is synchronised.
    void askAgain(int i);
    int synced() const;
    // Stops the receive thread; the notes may be read afterwards.
    void stopReceiving();
    const std::vector<std::unique_ptr<Slave>>& slaves() const { return slaves_; }
    std::uint64_t datagramsIn() const { return datagramsIn_; }

    static std::int64_t nowNanos();

  private:
    void receiveLoop();

    std::vector<std::unique_ptr<Slave>> slaves_;
    int epollFd_ = -1;
    std::atomic<bool> running_{true};
    std::atomic<int> synced_{0};
    std::atomic<std::uint64_t> datagramsIn_{0};
    std::thread receiveThread_;
};

// Errors of each probe gap against the nominal 1000/60 ms, in milliseconds.
std::vector<double> pacingErrorsMs(const std::vector<std::int64_t>& arrivals);
// The p-th percentile (0..100) of the values, nearest rank; 0 for none.
double percentile(std::vector<double> values, double p);

}  // namespace vq::bench
