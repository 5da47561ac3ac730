#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "pacing/PacedSteps.h"
#include "pacing/WakeMargin.h"

namespace vq::pacing {

// Runs a paced loop's steps at their moments from two threads, each pinned to
// a CPU of its own, that both wait for every moment: the first one awake
// claims it and waits out the rest on the CPU (see WakeMargin); the other finds
// it taken and waits for the next. On a virtual machine the host often runs a
// virtual CPU a millisecond or more after its timer fired, one CPU at a time,
// so a loop on one thread is late whenever its CPU is; two CPUs are seldom
// late together; nor, on any machine, are two CPUs often both busy with work
// that keeps an ordinary thread waiting, so the threads need no real-time
// priority. The second wake-up per moment costs a few tens of microseconds of
// CPU. Where the process may use one CPU only, one thread, with a low
// real-time priority where it may have one, since nothing covers for it.
//
// Moments are claimed and fired in order, one at a time, never twice: a
// thread that wakes after its moment was taken skips it.
class HedgedLoop {
  public:
    // `marginCapNs`: the most each thread waits out on the CPU.
    explicit HedgedLoop(std::int64_t marginCapNs = WakeMargin::kMaxNs);
    ~HedgedLoop();
    HedgedLoop(const HedgedLoop&) = delete;
    HedgedLoop& operator=(const HedgedLoop&) = delete;

    // Starts the threads on `steps`, which must outlive the run; a loop still
    // running is stopped first.
    void start(PacedSteps& steps);
    // Ends the waits at once and joins the threads; a fire under way finishes
    // first. No step is called after it returns.
    void stop();

    // Threads waiting for each moment in this run (0 when stopped).
    int threads() const { return static_cast<int>(threads_.size()); }

  private:
    // One waiting thread, on `cpu` (-1: wherever the kernel runs it).
    void run(int cpu);
    // Sleeps until `wakeAtNs` (steady clock); false when stopped.
    bool sleepUntil(std::int64_t wakeAtNs);

    std::int64_t marginCapNs_;
    PacedSteps* steps_ = nullptr;  // set before the threads start

    // Which moment is next, counted from the start, times two; odd while a
    // thread that took the moment asks the steps for the one after. Taking a
    // moment is one compare-and-swap, so the thread that woke second neither
    // blocks nor sleeps again on a lock: it sees the moment taken and goes on.
    std::atomic<std::uint64_t> turn_{0};
    std::atomic<std::int64_t> dueNs_{0};  // that moment, published before turn_
    // 1 once a stop is asked; the waiting threads sleep on it (a futex), so
    // that a stop wakes them at once.
    std::atomic<std::uint32_t> stopWord_{0};

    // Held from taking a moment to the end of its fire, so that claims and
    // fires come one at a time and in order even when a thread is held up
    // longer than a moment.
    std::mutex fireLock_;

    std::vector<std::thread> threads_;  // started and joined by the owner
};

}  // namespace vq::pacing
