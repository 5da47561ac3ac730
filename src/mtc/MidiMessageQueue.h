#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mtc/MidiOutput.h"

namespace vq::mtc {

// Single producer (the timing loop), single consumer (JACK's process thread or
// the ALSA sender). Fixed size, so neither side allocates or waits.
class MidiMessageQueue {
  public:
    static constexpr std::size_t kCapacity = 1024;  // ~8 s of pieces at 30 fps

    bool push(const MidiMessage& m) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= kCapacity) {
            return false;
        }
        slots_[tail % kCapacity] = m;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // The oldest message, left in place; false when empty.
    bool peek(MidiMessage& m) const {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        m = slots_[head % kCapacity];
        return true;
    }

    void pop() {
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

  private:
    std::array<MidiMessage, kCapacity> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace vq::mtc
