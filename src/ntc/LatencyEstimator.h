#pragma once

#include <cstdint>
#include <vector>

namespace vq {

// How the master turns the round trips of one burst into a slave's latency.
// The median ignores a few answers held up on the way (a busy slave, a queue);
// the mean follows them. Swappable so that the two can be measured side by
// side on the same paths.
enum class LatencyEstimator { Median, Mean };

// "median" or "mean".
const char* latencyEstimatorName(LatencyEstimator estimator);

// The latency of `trips` (nanoseconds, at least one); reorders them.
std::int64_t estimateLatency(LatencyEstimator estimator, std::vector<std::int64_t>& trips);

}  // namespace vq
