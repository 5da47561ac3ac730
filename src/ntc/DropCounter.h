#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "log/Log.h"

namespace vq {

// Counts datagrams dropped for one reason and says so on standard error on the
// 1st, 2nd, 4th, 8th … time: a flood of bad datagrams shows without filling
// the log, and the count is there for whoever asks.
class DropCounter {
  public:
    explicit DropCounter(std::string what) : what_(std::move(what)) {}

    void drop() {
        const std::uint64_t n = ++count_;
        if ((n & (n - 1)) == 0) {
            log::warning(log::lcNtc, what_ + (n == 1 ? "" : " (" + std::to_string(n) + " so far)"));
        }
    }
    std::uint64_t count() const { return count_; }

  private:
    std::string what_;
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace vq
