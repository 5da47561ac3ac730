/*
 * Runs a callback periodically on its own thread, waiting on a condition variable so that stop can
 * cut the wait short.
 */
#include "core/RetryThread.h"

namespace vq {

RetryThread::RetryThread(std::chrono::milliseconds period, std::function<void()> attempt)
    : period_(period), attempt_(std::move(attempt)), thread_([this] { run(); }) {}

RetryThread::~RetryThread() {
    stop();
}

void RetryThread::stop() {
    {
        std::lock_guard lock(stopLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RetryThread::run() {
    std::unique_lock lock(stopLock_);
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
        // Unlocked during the attempt so that stop can set the flag meanwhile; the next wait sees
        // it before another attempt.
        lock.unlock();
        attempt_();
        lock.lock();
    }
}

}  // namespace vq
