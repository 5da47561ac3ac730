#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/WallClock.h"

namespace vq::test {

// A wall clock that reads a chosen time now and runs on with the steady clock,
// for tests that put "now" at 23:59:58 without touching the machine's clock;
// step() moves it as NTP stepping the clock would. The zone is fixed.
class ShiftedWallClock final : public WallClock {
  public:
    static constexpr std::int64_t kSecondNs = 1'000'000'000;
    static constexpr std::int64_t kDayNs = 86'400 * kSecondNs;
    // A midnight UTC (2025-12-14), for readable start times.
    static constexpr std::int64_t kMidnightNs = 20'436 * kDayNs;

    explicit ShiftedWallClock(std::int64_t wallNowNs, std::int32_t zoneSeconds = 0)
        : shiftNs_(wallNowNs - steadyNs()), zoneSeconds_(zoneSeconds) {}

    std::int64_t realtimeNs() const override { return steadyNs() + shiftNs_.load(); }
    std::int64_t steadyNs() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int32_t utcOffsetSeconds(std::int64_t) const override { return zoneSeconds_; }

    void step(std::int64_t ns) { shiftNs_.fetch_add(ns); }
    // The wall time at a steady-clock moment.
    std::int64_t wallAt(std::int64_t steadyNs) const { return steadyNs + shiftNs_.load(); }

  private:
    std::atomic<std::int64_t> shiftNs_;
    const std::int32_t zoneSeconds_;
};

}  // namespace vq::test
