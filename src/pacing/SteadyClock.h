#pragma once

#include <chrono>
#include <cstdint>

namespace vq::pacing {

// std::chrono::steady_clock in nanoseconds since its epoch: the time base of
// every paced loop and of the moments its messages are due.
inline std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vq::pacing
