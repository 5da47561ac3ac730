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

// A slave's one-way delay from the same trips (at least one): half the mean of
// the three shortest. A slave sets its clock from the probes that arrived
// soonest, whose delay this matches on a path as slow one way as the other;
// a median or mean would count the queueing those probes escaped. Reorders.
std::int64_t estimatePathDelay(std::vector<std::int64_t>& trips);

}  // namespace vq
