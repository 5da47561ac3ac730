#include "chase/JackCycleClock.h"

#include <chrono>
#include <cmath>

namespace vq::chase {
namespace {

// Two steady reads further apart than this bracket a JACK time too loosely.
constexpr std::int64_t kCloseReadingNs = 20'000;
// How far from now something heard may be placed: a few frames and a cycle.
constexpr double kFurthestNs = 1e9;

}  // namespace

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void JackCycleClock::beginCycle(std::int64_t firstFrame, jack_nframes_t nframes,
                                const jackio::CycleTimes& cycle) {
    // Smoothed: the two clocks part by parts per million, a reading is off
    // by up to a microsecond.
    const std::int64_t before = steadyNowNs();
    const std::int64_t jackNs = static_cast<std::int64_t>(jack_get_time()) * 1000;
    const std::int64_t after = steadyNowNs();
    if (after - before <= kCloseReadingNs) {
        const std::int64_t reading = jackNs - (before + after) / 2;
        jackMinusSteadyNs_ =
            haveOffset_ ? jackMinusSteadyNs_ + (reading - jackMinusSteadyNs_) / 16 : reading;
        haveOffset_ = true;
    }
    cycleFrame_ = firstFrame;
    cycleFirstNs_ = 1000.0 * static_cast<double>(cycle.firstUsecs);
    nsPerFrame_ = nframes > 0
                      ? 1000.0 * static_cast<double>(cycle.nextUsecs - cycle.firstUsecs) / nframes
                      : 0.0;
    if (!(nsPerFrame_ > 0.0)) {
        nsPerFrame_ = 1e9 / cycle.sampleRate;
    }
}

std::optional<std::int64_t> JackCycleClock::steadyNsOf(std::int64_t frame) const {
    if (!haveOffset_) {
        return std::nullopt;
    }
    const double steadyNs =
        cycleFirstNs_ - static_cast<double>(jackMinusSteadyNs_) +
        static_cast<double>(frame - cycleFrame_ - static_cast<std::int64_t>(captureLatency_)) *
            nsPerFrame_;
    if (!(std::fabs(steadyNs - static_cast<double>(steadyNowNs())) < kFurthestNs)) {
        return std::nullopt;
    }
    return std::llround(steadyNs);
}

}  // namespace vq::chase
