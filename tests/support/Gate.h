#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vq::test {

// Holds the threads that pass() while it is shut, as a preempted or stalled
// thread would be held, so that a test can look at what the others do
// meanwhile. Open at construction.
class Gate {
  public:
    void pass() const {
        std::unique_lock lock(gateLock_);
        ++waiting_;
        arrived_.notify_all();
        opened_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    void shut() {
        std::lock_guard lock(gateLock_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(gateLock_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // Whether a thread came to the shut gate within the bound.
    bool waitForAWaiter(std::chrono::seconds bound = std::chrono::seconds(10)) const {
        std::unique_lock lock(gateLock_);
        return arrived_.wait_for(lock, bound, [this] { return waiting_ > 0; });
    }

  private:
    mutable std::mutex gateLock_;  // guards open_ and waiting_
    mutable std::condition_variable arrived_;
    mutable std::condition_variable opened_;
    mutable int waiting_ = 0;
    bool open_ = true;
};

}  // namespace vq::test
