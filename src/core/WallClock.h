#pragma once

#include <cstdint>
#include <memory>

namespace vq {

// The clocks a time-of-day output reads: the system's wall clock
// (CLOCK_REALTIME, which NTP or PTP may slew or step), the steady clock the
// output loops pace by, and the local zone's distance from UTC. Tests hand in
// one of their own to put "now" anywhere without touching the machine's clock.
class WallClock {
  public:
    virtual ~WallClock() = default;
    // Nanoseconds since 1970-01-01 00:00:00 UTC.
    virtual std::int64_t realtimeNs() const = 0;
    // std::chrono::steady_clock in nanoseconds since its epoch.
    virtual std::int64_t steadyNs() const = 0;
    // Seconds the local zone is ahead of UTC at a moment (seconds since 1970).
    // May read the zone database: not for real-time threads.
    virtual std::int32_t utcOffsetSeconds(std::int64_t realtimeSeconds) const = 0;
};

// CLOCK_REALTIME, the steady clock and the process's local zone (TZ or
// /etc/localtime).
std::shared_ptr<const WallClock> systemWallClock();

}  // namespace vq
