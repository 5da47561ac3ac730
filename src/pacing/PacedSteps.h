#pragma once

#include <cstdint>

namespace vq::pacing {

// What a paced loop does at each of its moments (steady clock, ns). One thread
// at a time calls it, in the order of the moments, but not always the same
// thread (see HedgedLoop): it needs no lock of its own for what only it uses.
class PacedSteps {
  public:
    struct Claim {
        bool fires;              // whether fire(dueNs) follows
        std::int64_t nextDueNs;  // the moment after this one
    };

    virtual ~PacedSteps() = default;

    // The loop's first moment; asked once as the loop starts, on the thread
    // that starts it.
    virtual std::int64_t firstDueNs() = 0;
    // Shortly before `dueNs` (by the waiter's wake margin, or late after a
    // stall): whether this moment fires, and when the next one is. Decide here
    // what the moment sends, so that fire() only sends it.
    virtual Claim claim(std::int64_t dueNs) = 0;
    // At `dueNs`, when claim() said so.
    virtual void fire(std::int64_t dueNs) = 0;
};

}  // namespace vq::pacing
