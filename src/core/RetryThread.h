#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vq {

// Calls `attempt` every `period` on a thread of its own, from construction
// until stop or destruction, so that an output whose server, daemon or port is
// missing comes back by itself when the cause goes away. The attempt decides
// for itself whether anything needs doing; it must not call stop.
class RetryThread {
  public:
    RetryThread(std::chrono::milliseconds period, std::function<void()> attempt);
    ~RetryThread();
    RetryThread(const RetryThread&) = delete;
    RetryThread& operator=(const RetryThread&) = delete;

    // Ends the thread; on return no attempt is running.
    void stop();

  private:
    void run();

    const std::chrono::milliseconds period_;
    const std::function<void()> attempt_;
    std::mutex stopLock_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vq
