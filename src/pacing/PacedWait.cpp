/*
 * Each wait tunes the next: how late a sleep ended adjusts the margin for the following one. A
 * stop stays set until arm(), so one requested between waits still ends the next.
 */
#include "pacing/PacedWait.h"

#include <chrono>

#include "pacing/SteadyClock.h"

namespace vq::pacing {

void PacedWait::arm() {
    std::lock_guard lock(stopLock_);
    stopRequested_ = false;
}

void PacedWait::stop() {
    {
        std::lock_guard lock(stopLock_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

bool PacedWait::until(std::int64_t dueNs) {
    const std::int64_t wakeAtNs = dueNs - margin_.ns();
    const bool sleeps = steadyNowNs() < wakeAtNs;
    {
        std::unique_lock lock(stopLock_);
        const std::chrono::steady_clock::time_point wakeAt{std::chrono::nanoseconds(wakeAtNs)};
        if (wake_.wait_until(lock, wakeAt, [this] { return stopRequested_; })) {
            return false;
        }
    }
    // A wait entered past its wake-up moment never slept, so its lateness would wrongly widen the
    // margin.
    if (sleeps) {
        margin_.observe(steadyNowNs() - wakeAtNs);
    }
    while (steadyNowNs() < dueNs) {
    }
    return true;
}

}  // namespace vq::pacing
