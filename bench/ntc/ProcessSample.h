#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vq::bench {

// What /proc says of one process: resident memory, threads, open descriptors
// and CPU time used so far.
struct ProcessSample {
    long rssKb = 0;
    long threads = 0;
    long fds = 0;
    double cpuSeconds = 0;
};

ProcessSample sample(pid_t pid);

// The highest memory, thread and descriptor counts a process reaches while this
// watches it, sampled from a thread of its own until finish().
class PeakWatch {
  public:
    PeakWatch(pid_t pid, ProcessSample start, std::chrono::milliseconds every);
    ~PeakWatch();
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    // Stops sampling and gives the peak.
    ProcessSample finish();

  private:
    ProcessSample peak_;  // written by the sampling thread until it is joined
    std::atomic<bool> watching_{true};
    std::thread sampler_;
};

}  // namespace vq::bench
