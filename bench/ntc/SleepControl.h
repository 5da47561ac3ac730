#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vq::bench {

// The control beside a pacing figure: a bare thread (no priority, no early
// wake-up, like the master's event loop) that sleeps to absolute deadlines
// 1000/60 ms apart, as the master paces its probes. Its gaps, measured the same
// way as the probes', are what any sleeping thread gets on this machine during
// the same run.
class SleepControl {
  public:
    SleepControl();
    ~SleepControl();
    SleepControl(const SleepControl&) = delete;
    SleepControl& operator=(const SleepControl&) = delete;

    // Ends the thread; the wake times noted so far, steady nanoseconds.
    const std::vector<std::int64_t>& finish();

  private:
    std::atomic<bool> running_{true};
    std::vector<std::int64_t> wakes_;
    std::thread thread_;
};

}  // namespace vq::bench
