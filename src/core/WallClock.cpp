/*
 * Reads the POSIX real-time clock, the standard steady clock and the local zone, and hands them
 * out through one shared, stateless object.
 */
#include "core/WallClock.h"

#include <time.h>

#include <chrono>

namespace vq {
namespace {

class SystemWallClock final : public WallClock {
  public:
    std::int64_t realtimeNs() const override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Widening the seconds to 64 bits before scaling keeps the product in range: 2 s and 500
        // ns give 2'000'000'500.
        return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    }
    std::int64_t steadyNs() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int32_t utcOffsetSeconds(std::int64_t realtimeSeconds) const override {
        const time_t at = static_cast<time_t>(realtimeSeconds);
        tm local{};
        // A moment that cannot be converted counts as UTC.
        if (localtime_r(&at, &local) == nullptr) {
            return 0;
        }
        return static_cast<std::int32_t>(local.tm_gmtoff);
    }
};

}  // namespace

std::shared_ptr<const WallClock> systemWallClock() {
    static const auto clock = std::make_shared<const SystemWallClock>();
    return clock;
}

}  // namespace vq
