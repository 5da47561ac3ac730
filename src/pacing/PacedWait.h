#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pacing/WakeMargin.h"

namespace vq::pacing {

// How a paced loop waits for its next moment on the steady clock: it sleeps
// until the wake margin before it and waits out the rest on the CPU, since the
// kernel wakes sleepers late. Another thread may end a wait at once with stop().
class PacedWait {
  public:
    // `marginCapNs`: the most it waits out on the CPU (see WakeMargin).
    explicit PacedWait(std::int64_t marginCapNs = WakeMargin::kMaxNs) : margin_(marginCapNs) {}

    // Before a loop starts (again).
    void arm();
    // From another thread: the current and every later wait return false.
    void stop();

    // Returns at `dueNs` (true), or earlier when stopped (false). Only the
    // loop's own thread calls it.
    bool until(std::int64_t dueNs);

  private:
    std::mutex stopLock_;  // guards stopRequested_ for the timed wait
    std::condition_variable wake_;
    bool stopRequested_ = false;
    WakeMargin margin_;  // the loop's own
};

}  // namespace vq::pacing
