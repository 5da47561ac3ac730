/*
 * Token bucket that refills with elapsed time and grants one reply per token.
 */
#include "osc/ReplyBudget.h"

#include <algorithm>

namespace vq::osc {

bool ReplyBudget::take(std::int64_t nowNs) {
    if (nowNs > lastNs_) {
        // At 20 a second, 50 ms earn one token.
        tokens_ =
            std::min(double(perSecond_), tokens_ + 1e-9 * double(nowNs - lastNs_) * perSecond_);
        lastNs_ = nowNs;
    }
    if (tokens_ < 1.0) {
        return false;
    }
    tokens_ -= 1.0;
    return true;
}

}  // namespace vq::osc
