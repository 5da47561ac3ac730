// A master under a flood: 10^4 forged source addresses ask at 10^4 datagrams
// a second for 10 s, with random datagrams among them, while real slaves run
// (one of our NTCSlave, whose clock error is sampled, and nine simulated ones
// that ask at the start and again half way). The master runs in a child
// process so that its memory, threads and descriptors are its own.
// Usage: ntc_flood [SECONDS] (default 10). Loopback only: run it in the test
// sandbox. Forged sources are loopback addresses 127.100.x.y, set per datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MasterProcess.h"
#include "ProcessSample.h"
#include "SimulatedSlaves.h"
#include "SourcedDatagram.h"
#include "ntc/NTCMaster.h"
#include "ntc/NTCSlave.h"

namespace {

using namespace std::chrono_literals;
using vq::NTCDeviceAbstract;
using vq::bench::PeakWatch;
using vq::bench::percentile;
using vq::bench::ProcessSample;
using vq::bench::sample;
using vq::bench::SimulatedSlaves;

constexpr const char* kName = "Velloquarnite";
constexpr const char* kGroup = "224.0.0.123";
constexpr int kForged = 10'000;
constexpr int kRate = 10'000;  // datagrams a second

// The child: a master until the parent closes the pipe. Tells the parent how
// its device clock stands to the steady clock, then its counters at the end.
[[noreturn]] void runMaster(int readyFd, int quitFd) {
    int status = 0;
    {
        // The inner block destroys the master before _exit, which runs no destructors of locals.
        vq::NTCMaster master(kName, kGroup);
        master.play();
        // Monotonic time minus device clock, in nanoseconds: a reading of 5,000,000,000 while
        // getClock() gives 2.0 s yields 3,000,000,000. The parent subtracts it from its own
        // monotonic reading to know the master's clock without asking the master, which holds as
        // long as the master plays on undisturbed.
        const std::int64_t offset =
            NTCDeviceAbstract::monotonicNanos() -
            static_cast<std::int64_t>(std::llround(master.getClock() * 1e9));
        if (write(readyFd, &offset, sizeof offset) != sizeof offset) {
            status = 1;
        }
        vq::bench::waitForQuit(quitFd);
        std::printf("master_receive_buffer: %d bytes\n", master.receiveBufferBytes());
        vq::bench::printMasterCounters(master.counters());
    }
    _exit(status);
}

// Sends datagrams with a chosen loopback source address through one socket.
class Forger {
  public:
    Forger() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        master_.sin_family = AF_INET;
        master_.sin_port = htons(vq::NTCMaster::kListenPort);
        inet_pton(AF_INET, "127.0.0.1", &master_.sin_addr);
    }
    ~Forger() { close(fd_); }
    // `source` is in host byte order. The datagram is a local whose header points into itself,
    // which is enough because sendmsg is done with it on return. True only when the whole payload
    // was accepted.
    bool send(const void* data, std::size_t size, std::uint32_t source) {
        vq::bench::SourcedDatagram datagram;
        in_addr from{};
        from.s_addr = htonl(source);
        datagram.prepare(data, size, master_, from);
        return sendmsg(fd_, &datagram.header.msg_hdr, 0) == static_cast<ssize_t>(size);
    }

  private:
    int fd_;
    sockaddr_in master_{};
};

struct Phase {
    std::vector<double> errorsUs;
};

}  // namespace

int main(int argc, char** argv) {
    const double floodSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    // atof yields 0 for text that is not a number, so the test against 0 catches that too.
    if (argc > 2 || floodSeconds <= 0 || floodSeconds > 60) {
        std::cerr << "usage: ntc_flood [SECONDS]   (1 to 60, default 10)\n";
        return 2;
    }
    if (!vq::bench::insideSandbox("ntc_flood")) {
        return 2;
    }
    // The child is created before this function starts the slaves or the flood thread: a fork
    // carries over only the calling thread, and a lock held by another would stay locked in the
    // child.
    const vq::bench::MasterProcess masterProcess = vq::bench::forkMaster(runMaster);
    const pid_t child = masterProcess.pid;
    std::int64_t masterOffset = 0;
    // Blocks until the child's master is built and playing; a short or failed read counts as a
    // failed start.
    if (read(masterProcess.readyFd, &masterOffset, sizeof masterOffset) != sizeof masterOffset) {
        std::cerr << "ntc_flood: the master did not start\n";
        return 1;
    }
    std::this_thread::sleep_for(100ms);
    // The baseline for the before and after figures, so it is taken before any slave exists.
    const ProcessSample before = sample(child);
    PeakWatch watch(child, before, 20ms);

    // Our slave asks 127.0.0.1; its clock is compared with the master's.
    vq::NTCSlave slave(kName, kGroup, "127.0.0.1");
    const auto quietStart = std::chrono::steady_clock::now();
    slave.start([](const vq::NTCData*) {});
    SimulatedSlaves simulated(9);
    std::vector<double> quietErrors;
    std::vector<double> floodErrors;
    // Slave clock minus master clock, in microseconds, positive when the slave is ahead. With an
    // offset of 3,000,000,000 and a reading of 8,000,000,000 the master stands at 5.0 s; a slave
    // at 5.00025 s is then 250 us off. Callers take the absolute value, so the percentiles show
    // size and not direction.
    const auto clockError = [&] {
        const std::int64_t now = NTCDeviceAbstract::monotonicNanos();
        const double master = static_cast<double>(now - masterOffset) / 1e9;
        return (slave.getClock() - master) * 1e6;
    };
    // The 3 s count from before slave.start, so they include the time the slave needs to
    // synchronise; no sample is taken until it has.
    while (std::chrono::steady_clock::now() - quietStart < 3s) {
        if (slave.isSynchronised()) {
            quietErrors.push_back(std::abs(clockError()));
        }
        std::this_thread::sleep_for(10ms);
    }
    const double quietSync = slave.isSynchronised() ? 1 : 0;

    std::atomic<bool> flooding{true};
    std::atomic<long> forgedSent{0};
    std::thread flood([&] {
        Forger forger;
        vq::ntc_packet_t ask;
        vq::ntc_pkt_init(&ask, "forged");
        vq::ntc_pkt_fill(ask, vq::NTC_KIND_PROBE, false, 0, -1);
        // The fixed seed makes the sequence of sources and junk the same from run to run.
        std::mt19937 random(1313);
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; flooding; ++i) {
            // Deadlines lie 100,000 ns apart and are counted from start, so a thread that falls
            // behind sends without sleeping until it has caught up, and the average rate holds.
            std::this_thread::sleep_until(start +
                                          std::chrono::nanoseconds(i * 1'000'000'000 / kRate));
            // The remainder stays below 65,536 and so fits the last two address bytes: 9,999 is 39
            // * 256 + 15, giving 127.100.39.15.
            const std::uint32_t source = (127u << 24) | (100u << 16) | (random() % kForged);
            // About one datagram in ten is junk of 0 to 199 bytes, an empty one included; the
            // others are well-formed asks.
            if (random() % 10 == 0) {
                unsigned char junk[200];
                const std::size_t size = random() % sizeof junk;
                for (std::size_t b = 0; b < size; ++b) {
                    junk[b] = static_cast<unsigned char>(random());
                }
                forger.send(junk, size, source);
            } else {
                forger.send(&ask, sizeof ask, source);
            }
            ++forgedSent;
        }
    });
    const auto floodStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 9; ++i) {
        simulated.ask(i);
    }
    std::vector<double> askToSync;
    bool askedAgain = false;
    while (std::chrono::steady_clock::now() - floodStart <
           std::chrono::duration<double>(floodSeconds)) {
        if (slave.isSynchronised()) {
            floodErrors.push_back(std::abs(clockError()));
        }
        // Runs once, after half the flood (5 s of the default 10). The first round's times must be
        // collected before the loop below, since ask() clears a slave's notes. A slave not
        // synchronised by then adds no time, which shows as a simulated_syncs figure below the
        // expected one.
        if (!askedAgain && std::chrono::steady_clock::now() - floodStart >
                               std::chrono::duration<double>(floodSeconds / 2)) {
            for (const auto& s : simulated.slaves()) {
                if (s->syncedAt != 0) {
                    askToSync.push_back((s->syncedAt - s->askedAt) / 1e6);
                }
            }
            for (int i = 0; i < 9; ++i) {
                simulated.ask(i);
            }
            askedAgain = true;
        }
        std::this_thread::sleep_for(10ms);
    }
    flooding = false;
    flood.join();
    // Leaves the second round's late bursts time to finish after the flood has ended.
    std::this_thread::sleep_for(1500ms);
    int syncedSecond = 0;
    // syncedAt and askedAt are atomic, so they can be read while the receive thread is still
    // running; probeArrivals could not.
    for (const auto& s : simulated.slaves()) {
        if (s->syncedAt != 0) {
            askToSync.push_back((s->syncedAt - s->askedAt) / 1e6);
            ++syncedSecond;
        }
    }
    simulated.stopReceiving();
    const ProcessSample peak = watch.finish();
    // Sampled while the child still runs, so before endMaster.
    const ProcessSample after = sample(child);
    // Read before stop(), so that it tells the state the flood left behind.
    const bool stillSynced = slave.isSynchronised();
    slave.stop();

    std::printf("flood_seconds: %.1f s\n", floodSeconds);
    std::printf("flood_forged_addresses: %d count\n", kForged);
    std::printf("flood_datagrams_sent: %ld count\n", forgedSent.load());
    std::printf("flood_rate: %.0f datagrams/s\n", forgedSent.load() / floodSeconds);
    std::printf("slave_synced_before_flood: %.0f count\n", quietSync);
    std::printf("slave_synced_after_flood: %d count\n", stillSynced ? 1 : 0);
    std::printf("slave_clock_error_quiet_p50: %.1f us\n", percentile(quietErrors, 50));
    std::printf("slave_clock_error_quiet_p99: %.1f us\n", percentile(quietErrors, 99));
    std::printf("slave_clock_error_flood_p50: %.1f us\n", percentile(floodErrors, 50));
    std::printf("slave_clock_error_flood_p99: %.1f us\n", percentile(floodErrors, 99));
    std::printf("simulated_syncs: %zu count\n", askToSync.size());
    // Nine simulated slaves, two asks each.
    std::printf("simulated_syncs_expected: %d count\n", 18);
    std::printf("simulated_synced_second_ask: %d count\n", syncedSecond);
    std::printf("simulated_ask_to_sync_p50: %.1f ms\n", percentile(askToSync, 50));
    std::printf("simulated_ask_to_sync_max: %.1f ms\n", percentile(askToSync, 100));
    std::printf("master_rss_before: %ld KiB\n", before.rssKb);
    std::printf("master_rss_peak: %ld KiB\n", peak.rssKb);
    std::printf("master_rss_after: %ld KiB\n", after.rssKb);
    std::printf("master_threads_before: %ld count\n", before.threads);
    std::printf("master_threads_peak: %ld count\n", peak.threads);
    std::printf("master_threads_after: %ld count\n", after.threads);
    std::printf("master_fds_before: %ld count\n", before.fds);
    std::printf("master_fds_peak: %ld count\n", peak.fds);
    std::printf("master_fds_after: %ld count\n", after.fds);
    std::printf("master_cpu: %.2f s\n", after.cpuSeconds - before.cpuSeconds);
    // The child prints its counters once endMaster lets it go; flushing first keeps this report
    // ahead of them.
    std::fflush(stdout);
    return vq::bench::endMaster(masterProcess) ? 0 : 1;
}
