#pragma once

#include <atomic>
#include <cstdint>

#include "core/WallClock.h"

namespace vq::test {

// A wall clock that moves only when the test moves it, for logic tested in
// virtual time: advance() runs the steady and the wall clock on together.
class VirtualWallClock final : public WallClock {
  public:
    explicit VirtualWallClock(std::int64_t realtimeNs = 0, std::int64_t steadyNs = 1'000'000'000)
        : realtimeNs_(realtimeNs), steadyNs_(steadyNs) {}

    std::int64_t realtimeNs() const override { return realtimeNs_.load(); }
    std::int64_t steadyNs() const override { return steadyNs_.load(); }
    std::int32_t utcOffsetSeconds(std::int64_t) const override { return 0; }

    void advance(std::int64_t ns) {
        realtimeNs_.fetch_add(ns);
        steadyNs_.fetch_add(ns);
    }
    void advanceSeconds(double seconds) { advance(static_cast<std::int64_t>(seconds * 1e9)); }
    // Moves the wall clock alone, as NTP stepping it does.
    void stepWall(std::int64_t ns) { realtimeNs_.fetch_add(ns); }

  private:
    std::atomic<std::int64_t> realtimeNs_;
    std::atomic<std::int64_t> steadyNs_;
};

}  // namespace vq::test
