/*
 * Gathers the figures a pacing benchmark reports: percentiles, CPU time, the wake-up lateness of a
 * plain sleeping thread, and the cost of an encoder run. The sleeper thread is the control, and
 * its CPU time can be taken off the process-wide figure.
 */
#include "PacingFigures.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

#include "pacing/SteadyClock.h"
#include "pacing/TimingThread.h"

namespace vq::bench {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // The index is truncated, with no interpolation: for 10 values and p = 0.99, 8.91 becomes 8,
    // the ninth smallest and not the maximum.
    return values[static_cast<std::size_t>(p * double(values.size() - 1))];
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::vector<double> bareSleepLatenessUs(double periodNs, std::chrono::nanoseconds run,
                                        double* threadCpuSeconds, std::int64_t startNs,
                                        pacing::TimingPriority priority) {
    const auto count = static_cast<long>(double(run.count()) / periodNs);
    std::vector<double> lateUs(static_cast<std::size_t>(count));  // in place before the timed part
    // Clearing keeps the capacity, so the push_backs in the timed loop don't allocate.
    lateUs.clear();
    std::thread sleeper([&] {
        pacing::prepareTimingThread(priority);
        const std::int64_t start = startNs != 0 ? startNs : pacing::steadyNowNs() + 1'000'000;
        for (long i = 0; i < count; ++i) {
            // Each moment is computed from start, so rounding doesn't add up and a late wake-up
            // doesn't shift later ones.
            const std::int64_t due = start + std::llround(double(i) * periodNs);
            const timespec at{static_cast<time_t>(due / 1'000'000'000), due % 1'000'000'000};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            lateUs.push_back(1e-3 * double(pacing::steadyNowNs() - due));
        }
        if (threadCpuSeconds != nullptr) {
            // RUSAGE_THREAD covers the calling thread, so this has to run inside the sleeper.
            rusage u{};
            getrusage(RUSAGE_THREAD, &u);
            *threadCpuSeconds = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                                1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        }
    });
    sleeper.join();
    return lateUs;
}

RunCost runEncoder(TimecodeEncoder& encoder, std::chrono::nanoseconds run) {
    const double cpuBefore = cpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    encoder.start();
    std::this_thread::sleep_for(run);
    encoder.stop();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Covers all threads of the process, so it can exceed 100.
    return {wall, 100.0 * (cpuSeconds() - cpuBefore) / wall};
}

}  // namespace vq::bench
