#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ntc/NTCPacket.h"
#include "ntc/NTCSlave.h"

namespace vq::test {

struct Applied {
    char kind;
    double clock;
};

// Keeps what a slave hands its callback, for the test thread to wait on.
class NTCSlaveRecorder {
  public:
    NTCSlave::Callback callback() {
        return [this](const NTCData* data) {
            std::lock_guard lock(appliedLock_);
            applied_.push_back({data->kind, ntc_time_seconds(data->clock)});
            arrived_.notify_all();
        };
    }

    // Waits until `count` packets of `kind` have been applied in all.
    bool waitForKind(char kind, std::size_t count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(appliedLock_);
        return arrived_.wait_for(lock, timeout, [&] { return countLocked(kind) >= count; });
    }

    std::size_t count(char kind) {
        std::lock_guard lock(appliedLock_);
        return countLocked(kind);
    }

    std::vector<Applied> take() {
        std::lock_guard lock(appliedLock_);
        return std::exchange(applied_, {});
    }

  private:
    std::size_t countLocked(char kind) const {
        std::size_t n = 0;
        for (const Applied& a : applied_) {
            n += a.kind == kind ? 1 : 0;
        }
        return n;
    }

    std::mutex appliedLock_;  // guards applied_
    std::condition_variable arrived_;
    std::vector<Applied> applied_;
};

}  // namespace vq::test
