/*
 * Reduces the round trips of a burst to one figure, by mean or median for the latency and by the
 * shortest trips for the path delay.
 */
#include "ntc/LatencyEstimator.h"

#include <algorithm>
#include <numeric>

namespace vq {

const char* latencyEstimatorName(LatencyEstimator estimator) {
    return estimator == LatencyEstimator::Median ? "median" : "mean";
}

std::int64_t estimateLatency(LatencyEstimator estimator, std::vector<std::int64_t>& trips) {
    if (estimator == LatencyEstimator::Mean) {
        const std::int64_t sum = std::accumulate(trips.begin(), trips.end(), std::int64_t{0});
        return sum / static_cast<std::int64_t>(trips.size());
    }
    // For an even count this is the upper of the two middle values: 10, 20, 30, 90 gives 30.
    const auto middle = trips.begin() + static_cast<std::ptrdiff_t>(trips.size() / 2);
    std::nth_element(trips.begin(), middle, trips.end());
    return *middle;
}

std::int64_t estimatePathDelay(std::vector<std::int64_t>& trips) {
    constexpr std::size_t kShortest = 3;
    const std::size_t take = std::min(kShortest, trips.size());
    std::partial_sort(trips.begin(), trips.begin() + static_cast<std::ptrdiff_t>(take),
                      trips.end());
    const std::int64_t sum = std::accumulate(
        trips.begin(), trips.begin() + static_cast<std::ptrdiff_t>(take), std::int64_t{0});
    // Dividing by twice the count averages and halves at once: 100, 120, 140 gives 360 / 6 = 60.
    return sum / static_cast<std::int64_t>(2 * take);
}

}  // namespace vq
