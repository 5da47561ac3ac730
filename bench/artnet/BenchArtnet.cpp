// Timing of the Art-Net output: each packet's hand-over to the socket against
// its ideal frame time over a minute at 25 and at 30 fps, beside a bare
// sleeping thread at the same cadence over the same minute, scheduled as the
// loop's threads are (what any such thread gets on this machine), and the process's CPU time while
// the loop runs. Sends to 127.0.0.1, so it runs only inside the test sandbox. One figure a line.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PacingFigures.h"
#include "artnet/ArtNetEncoderObject.h"
#include "core/FrameRate.h"
#include "pacing/SteadyClock.h"
#include "pacing/TimingThread.h"

namespace {

using namespace std::chrono_literals;
using vq::bench::bareSleepLatenessUs;
using vq::bench::percentile;

void print(const std::string& name, const std::vector<double>& lateUs) {
    std::printf("%s_p50: %.1f us\n", name.c_str(), percentile(lateUs, 0.5));
    std::printf("%s_p99: %.1f us\n", name.c_str(), percentile(lateUs, 0.99));
    std::printf("%s_max: %.1f us\n", name.c_str(), percentile(lateUs, 1.0));
}

// Keeps each packet's lateness in memory that is in place before the run.
class Recorder : public vq::artnet::SendObserver {
  public:
    Recorder() : lateNs_(1 << 16) {}
    virtual ~Recorder() = default;
    void sent(std::int64_t dueNs, std::int64_t sentNs,
              const vq::artnet::ArtTimeCodePacket&) override {
        const std::size_t i = count_.load(std::memory_order_relaxed);
        if (i == 0) {
            firstDueNs_.store(dueNs, std::memory_order_release);
        }
        if (i < lateNs_.size()) {
            lateNs_[i] = sentNs - dueNs;
            count_.store(i + 1, std::memory_order_release);
        }
    }
    // The first packet's moment; 0 until it is sent.
    std::int64_t firstDueNs() const { return firstDueNs_.load(std::memory_order_acquire); }
    std::vector<double> lateUs() const {
        std::vector<double> us;
        for (std::size_t i = 0; i < count_.load(std::memory_order_acquire); ++i) {
            us.push_back(1e-3 * double(lateNs_[i]));
        }
        return us;
    }

  private:
    std::vector<std::int64_t> lateNs_;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::int64_t> firstDueNs_{0};
};

// The encoder and the bare sleeping thread run over the same minute, so that
// both meet the same load on this shared machine.
void encoder(const vq::artnet::ArtNetSettings& to, const vq::FrameRate& rate,
             std::chrono::seconds run) {
    Recorder recorder;
    vq::ArtNetEncoderObject artnet(to, &recorder);
    artnet.setFrameRate(rate);
    std::vector<double> bareLateUs;
    double bareCpuSeconds = 0;
    const double cpuBefore = vq::bench::cpuSeconds();
    // The sleeping thread wakes at the loop's own frame moments, from its
    // second frame to the one before its last.
    std::thread bare([&] {
        while (recorder.firstDueNs() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        const double periodNs = 1e9 / rate.rate;
        bareLateUs = bareSleepLatenessUs(
            periodNs, run - 2 * std::chrono::nanoseconds(std::llround(periodNs)), &bareCpuSeconds,
            recorder.firstDueNs() + std::llround(periodNs), vq::pacing::TimingPriority::Normal);
    });
    vq::bench::RunCost cost = vq::bench::runEncoder(artnet, run);
    bare.join();
    // The process's CPU time less the sleeping thread's: the loop's share.
    const double loopCpuSeconds = vq::bench::cpuSeconds() - cpuBefore - bareCpuSeconds;
    cost.cpuPercentOfOneCore = 100.0 * loopCpuSeconds / cost.wallSeconds;
    const std::string name(rate.name);
    print("bare_sleep_error_" + name, bareLateUs);
    if (!artnet.statusText().empty()) {
        std::printf("status_%s: %s\n", name.c_str(), artnet.statusText().c_str());
    }
    print("send_error_" + name, recorder.lateUs());
    std::printf("packets_sent_%s: %llu count\n", name.c_str(),
                static_cast<unsigned long long>(artnet.packetsSent()));
    std::printf("packets_expected_%s: %.0f count\n", name.c_str(), cost.wallSeconds * rate.rate);
    std::printf("loop_cpu_%s: %.3f %% of one core\n", name.c_str(), cost.cpuPercentOfOneCore);
    std::printf("bare_sleep_cpu_%s: %.3f %% of one core\n", name.c_str(),
                100.0 * bareCpuSeconds / cost.wallSeconds);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (std::getenv("VQ_SANDBOX") == nullptr) {
        std::fprintf(stderr, "bench_artnet sends datagrams: run it inside scripts/test --\n");
        return 2;
    }
    long seconds = 60;
    // Loopback by default; a dummy interface's broadcast is the product's own
    // default form without loopback's receive path, which the kernel charges
    // to the sender.
    vq::artnet::ArtNetSettings to{"lo", {"127.0.0.1"}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char* end = nullptr;
        if (arg == "--interface" && i + 1 < argc) {
            to = {argv[++i], {}};
        } else if (seconds = std::strtol(argv[i], &end, 10); *end != '\0' || seconds <= 0) {
            std::fprintf(stderr,
                         "usage: bench_artnet [SECONDS per run, default 60] "
                         "[--interface NAME: broadcast there instead of 127.0.0.1]\n");
            return 2;
        }
    }
    std::printf("destination: %s\n", to.unicast.empty()
                                         ? ("broadcast on " + to.interfaceName).c_str()
                                         : to.unicast.front().c_str());
    const std::chrono::seconds run(seconds);
    for (const std::int32_t tag : {2, 6}) {  // 25 and 30
        encoder(to, vq::frameRateForTag(tag), run);
    }
    return 0;
}
