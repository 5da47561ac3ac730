#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include "engine/Chase.h"

namespace vq::chase {

// What a source's decoding thread heard, waiting for the engine's thread to
// take it. One writer (the decoder, possibly JACK's real-time thread) and one
// reader; fixed size, so neither side allocates or waits. When the reader
// falls behind by a second's worth the newest frames are dropped and counted,
// which the lock logic sees as a gap.
class HeardFrames {
  public:
    static constexpr std::size_t kCapacity = 64;

    bool push(const engine::SourceFrame& frame) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= kCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[tail % kCapacity] = frame;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    void takeAll(std::vector<engine::SourceFrame>& into) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        for (; head != tail; ++head) {
            into.push_back(slots_[head % kCapacity]);
        }
        head_.store(head, std::memory_order_release);
    }

    std::size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::array<engine::SourceFrame, kCapacity> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    std::atomic<std::size_t> dropped_{0};
};

}  // namespace vq::chase
