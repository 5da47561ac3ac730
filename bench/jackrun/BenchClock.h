#pragma once

#include <time.h>

#include <cstdint>

namespace vq::bench {

std::int64_t steadyNs();
std::int64_t clockNs(clockid_t id);
// CLOCK_REALTIME − steady, read between two steady readings close together.
std::int64_t realtimeMinusSteadyNs();

}  // namespace vq::bench
