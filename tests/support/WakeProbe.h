#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vq::test {

// A bare thread that sleeps to every tick of `period` on the steady clock and
// keeps its latest wake-up, for as long as it lives: the control beside a
// timing check. When this thread, which does nothing, was woken late by as much
// as the check tolerates, the scheduler (not the code under test) held the run
// back, and the check's miss says nothing about the code.
class WakeProbe {
  public:
    explicit WakeProbe(std::chrono::nanoseconds period = std::chrono::milliseconds(5))
        : thread_([this, period] { run(period); }) {}
    ~WakeProbe() {
        stop_.store(true);
        thread_.join();
    }
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    std::chrono::nanoseconds worstLateness() const {
        return std::chrono::nanoseconds(worstNs_.load());
    }
    bool wasLateBy(std::chrono::nanoseconds bound) const { return worstLateness() >= bound; }

  private:
    void run(std::chrono::nanoseconds period) {
        auto due = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            due += period;
            std::this_thread::sleep_until(due);
            const auto now = std::chrono::steady_clock::now();
            const std::int64_t lateNs = (now - due).count();
            worstNs_.store(std::max(worstNs_.load(), lateNs));
            // A long stall is one late wake-up, not a burst of catch-up ticks.
            due = std::max(due, now - period);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> worstNs_{0};
    std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace vq::test
