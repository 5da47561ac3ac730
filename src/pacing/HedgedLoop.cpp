#include "pacing/HedgedLoop.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "pacing/SteadyClock.h"
#include "pacing/TimingThread.h"

namespace vq::pacing {
namespace {

// Two CPUs the calling thread may run on, the highest numbered (the first
// ones take most of a machine's interrupts); one or none where it may use one.
std::vector<int> waitingCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return {-1};
    }
    std::vector<int> cpus;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() < 2) {
        return {-1};
    }
    return cpus;
}

void pinTo(int cpu) {
    if (cpu < 0) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Refused (a CPU taken offline meanwhile): the thread runs anywhere, which
    // still works, only without the second CPU's cover.
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

}  // namespace

HedgedLoop::HedgedLoop(std::int64_t marginCapNs) : marginCapNs_(marginCapNs) {}

HedgedLoop::~HedgedLoop() {
    stop();
}

void HedgedLoop::start(PacedSteps& steps) {
    stop();
    steps_ = &steps;
    dueNs_.store(steps.firstDueNs());
    turn_.store(0);
    stopWord_.store(0);
    for (const int cpu : waitingCpus()) {
        threads_.emplace_back([this, cpu] { run(cpu); });
    }
}

void HedgedLoop::stop() {
    stopWord_.store(1);
    syscall(SYS_futex, &stopWord_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

bool HedgedLoop::sleepUntil(std::int64_t wakeAtNs) {
    const timespec at{static_cast<time_t>(wakeAtNs / 1'000'000'000),
                      static_cast<long>(wakeAtNs % 1'000'000'000)};
    while (stopWord_.load() == 0) {
        // Absolute on CLOCK_MONOTONIC, the steady clock: ETIMEDOUT once it is time.
        if (syscall(SYS_futex, &stopWord_, FUTEX_WAIT_BITSET_PRIVATE, 0, &at, nullptr,
                    FUTEX_BITSET_MATCH_ANY) != 0 &&
            errno == ETIMEDOUT) {
            return true;
        }
    }
    return false;
}

void HedgedLoop::run(int cpu) {
    pinTo(cpu);
    // Ordinary threads: a CPU busy with other work is covered by the other one.
    // A thread alone has no cover and must not queue behind a build.
    prepareTimingThread(cpu < 0 ? TimingPriority::Realtime : TimingPriority::Normal);
    WakeMargin margin(marginCapNs_);
    for (;;) {
        std::uint64_t turn = turn_.load(std::memory_order_acquire);
        if (turn % 2 != 0) {
            std::this_thread::yield();  // the other thread is setting the next moment
            continue;
        }
        const std::int64_t dueNs = dueNs_.load(std::memory_order_relaxed);
        const std::int64_t wakeAtNs = dueNs - margin.ns();
        const bool sleeps = steadyNowNs() < wakeAtNs;
        if (!sleepUntil(wakeAtNs)) {
            return;
        }
        if (sleeps) {
            margin.observe(steadyNowNs() - wakeAtNs);
        }
        if (!turn_.compare_exchange_strong(turn, turn + 1, std::memory_order_acq_rel)) {
            continue;  // the other thread took it
        }
        // Waits only while the other thread still fires the moment before.
        std::unique_lock firing(fireLock_);
        const PacedSteps::Claim claim = steps_->claim(dueNs);
        dueNs_.store(claim.nextDueNs, std::memory_order_relaxed);
        turn_.store(turn + 2, std::memory_order_release);
        if (claim.fires) {
            while (steadyNowNs() < dueNs) {
            }
            steps_->fire(dueNs);
        }
    }
}

}  // namespace vq::pacing
