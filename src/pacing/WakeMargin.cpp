#include "pacing/WakeMargin.h"

#include <algorithm>

namespace vq::pacing {
namespace {

constexpr double kQuantile = 0.9;
// Each wake-up moves the estimate by at most this much: from the cap down to a
// quiet machine's 20 us takes 100 wake-ups, about a second of pieces.
constexpr double kStepNs = 10'000.0;
constexpr double kCeilingFactor = 4.0;

}  // namespace

WakeMargin::WakeMargin(std::int64_t capNs)
    : capNs_(std::max(capNs, kMinNs)), estimateNs_(static_cast<double>(capNs_)) {}

std::int64_t WakeMargin::ns() const {
    return std::clamp(static_cast<std::int64_t>(estimateNs_), kMinNs, capNs_);
}

void WakeMargin::observe(std::int64_t latenessNs) {
    // Stochastic quantile tracking: at equilibrium the estimate is exceeded in
    // (1 - kQuantile) of the wake-ups.
    estimateNs_ += static_cast<double>(latenessNs) > estimateNs_ ? kQuantile * kStepNs
                                                                 : -(1.0 - kQuantile) * kStepNs;
    estimateNs_ = std::clamp(estimateNs_, static_cast<double>(kMinNs),
                             kCeilingFactor * static_cast<double>(capNs_));
}

}  // namespace vq::pacing
