/*
 * Reads the steady clock and any POSIX clock in nanoseconds, and estimates the offset that turns a
 * real-time stamp into steady time by subtraction.
 */
#include "BenchClock.h"

#include <chrono>

namespace vq::bench {

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t clockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t realtimeMinusSteadyNs() {
    std::int64_t best = 0;
    std::int64_t span = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        const std::int64_t a = steadyNs();
        const std::int64_t r = clockNs(CLOCK_REALTIME);
        const std::int64_t b = steadyNs();
        // The narrowest bracket wins, as its midpoint errs by at most half its width: a = 100, r =
        // 1000, b = 110 gives 895.
        if (b - a < span) {
            span = b - a;
            best = r - (a + b) / 2;
        }
    }
    return best;
}

}  // namespace vq::bench
