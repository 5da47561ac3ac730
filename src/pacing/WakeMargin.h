#pragma once

#include <cstdint>

namespace vq::pacing {

// How long before a piece is due the timing loop stops sleeping and waits out
// the rest on the CPU. The kernel wakes a sleeper late by anything from a few
// microseconds (an idle desktop) to a hundred or more (a virtual machine); a
// fixed margin either wastes CPU on the first or sends late on the second.
//
// The margin follows the 90th percentile of how late the loop was recently
// woken (a running quantile estimate: no history kept, no allocation), within
// [kMinNs, cap]. The cap bounds the CPU the wait may cost: at 30 fps, 120
// pieces a second spin at most 120 x 120 us = 1.4 % of one core.
class WakeMargin {
  public:
    static constexpr std::int64_t kMinNs = 20'000;
    static constexpr std::int64_t kMaxNs = 120'000;

    // `capNs` lowers the cap for a loop whose pieces are few and far apart,
    // where the spin would be most of what the loop costs.
    explicit WakeMargin(std::int64_t capNs = kMaxNs);

    std::int64_t ns() const;
    // How late the last sleep ended after the moment it was asked to end.
    void observe(std::int64_t latenessNs);

  private:
    // The estimate itself may run above the cap, so that a noisy spell has to
    // pass before the margin comes down again.
    std::int64_t capNs_;
    double estimateNs_;
};

}  // namespace vq::pacing
