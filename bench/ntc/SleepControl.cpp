/*
 * Records when a bare thread wakes from sleeps to fixed 60 Hz deadlines; the constructor starts
 * it, and finish() joins it before the list is read.
 */
#include "SleepControl.h"

#include <chrono>

namespace vq::bench {

namespace {
// An hour at 60 wakes a second: reserved up front, so the loop never allocates.
constexpr std::size_t kMostWakes = 60 * 3600;
}  // namespace

SleepControl::SleepControl() {
    wakes_.reserve(kMostWakes);
    thread_ = std::thread([this] {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 1; running_ && wakes_.size() < kMostWakes; ++i) {
            // Counting each deadline from start keeps late wakes and rounding from adding up: i =
            // 1 gives 16,666,666 ns, i = 60 exactly 1 s.
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(i * 1'000'000'000 / 60));
            wakes_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
        }
    });
}

SleepControl::~SleepControl() {
    finish();
}

const std::vector<std::int64_t>& SleepControl::finish() {
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
    return wakes_;
}

}  // namespace vq::bench
