#pragma once

#include <cstdint>

#include "core/WallClock.h"

namespace vq {

// Follows the wall clock against a reference clock that never jumps (the
// steady clock, or JACK's): the offset wall − reference as an output uses it.
// A difference beyond one frame is a step of the wall clock (NTP or PTP
// stepping it, a manual change) and is taken at once, so the output re-aligns
// at its next frame boundary; a smaller one is a slew and is followed at a
// bounded rate, so frames never shrink or stretch by more than that.
//
// Plain data, used by one thread at a time: the one that schedules an output's
// next frame (a paced loop may hand it from one of its threads to another).
class ClockFollower {
  public:
    // Fastest slew followed (1 ms per second): faster than the clock disciplines
    // slew, slow enough for a signal to follow sample by sample.
    static constexpr double kMaxSlew = 0.001;

    // A reading of wall − reference taken at reference time `atNs`. True when
    // the offset jumped to it (a step larger than `stepNs`, or the first reading).
    bool update(std::int64_t wallMinusReferenceNs, std::int64_t atNs, std::int64_t stepNs);
    bool started() const { return started_; }
    void reset() { started_ = false; }

    std::int64_t offsetNs() const { return offsetNs_; }
    std::int64_t toWall(std::int64_t referenceNs) const { return referenceNs + offsetNs_; }
    std::int64_t toReference(std::int64_t wallNs) const { return wallNs - offsetNs_; }

  private:
    bool started_ = false;
    std::int64_t offsetNs_ = 0;
    std::int64_t lastNs_ = 0;
};

// wall − steady from one pair of readings taken close together (a thread put
// aside between them is read again).
std::int64_t wallMinusSteadyNs(const WallClock& clock);

}  // namespace vq
