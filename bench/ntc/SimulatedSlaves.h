#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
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

// Many NTC slaves in one thread, each on a loopback address of its own
// (127.0.x.y) and port 1312: each asks the master on 127.0.0.1:1313, echoes
// every probe at once and notes when probes and the sync packet arrive.
// Loopback only: the tool is meant for the test sandbox.
class SimulatedSlaves {
  public:
    enum class Sockets {
        // A socket bound to each address, which a slave of ours beside them
        // (bound to every address) leaves alone.
        OnePerSlave,
        // One socket on every address, read and answered a batch at a time:
        // a thousand slaves then cost this process a few system calls a
        // millisecond instead of two per datagram, and leave the machine to
        // the master being measured. No other slave may share port 1312.
        Shared,
    };
    struct Slave {
        int fd = -1;
        std::string address;
        std::atomic<std::int64_t> askedAt{0};   // steady ns, 0 before the ask
        std::atomic<std::int64_t> syncedAt{0};  // first 'k' after the ask
        // This burst's probes as the kernel received them (realtime ns; only
        // their gaps are used), receive thread only.
        std::vector<std::int64_t> probeArrivals;
    };

    // The slaves take the addresses from the `firstAddress`-th on.
    explicit SimulatedSlaves(int count, Sockets sockets = Sockets::OnePerSlave,
                             int firstAddress = 0);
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
    void openOwnSocket(Slave& slave, int index);
    void openSharedSocket();
    void sendAsk(int i);
    // Notes a datagram for `slave`; true when it is a probe to echo.
    bool note(Slave& slave, const void* data, std::size_t size, std::int64_t arrival);
    void receiveLoop();
    void receiveShared();

    std::vector<std::unique_ptr<Slave>> slaves_;
    int epollFd_ = -1;
    int sharedFd_ = -1;
    std::unordered_map<std::uint32_t, int> indexOf_;  // slave address (network order) → index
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
