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
    const auto middle = trips.begin() + static_cast<std::ptrdiff_t>(trips.size() / 2);
    std::nth_element(trips.begin(), middle, trips.end());
    return *middle;
}

}  // namespace vq
