#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "net/SocketListener.h"

namespace vq::test {

struct Datagram {
    std::vector<unsigned char> bytes;
    std::string sender;
};

// Collects what a listener's callback receives, for the test thread to wait on.
class ReceivedDatagrams {
  public:
    ReceiveCallback callback() {
        return [this](const unsigned char* data, unsigned long size, const std::string& sender) {
            std::lock_guard lock(datagramsLock_);
            datagrams_.push_back(Datagram{{data, data + size}, sender});
            arrived_.notify_all();
        };
    }

    // The next datagram, or false after the timeout.
    bool next(Datagram& out, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        std::unique_lock lock(datagramsLock_);
        if (!arrived_.wait_for(lock, timeout, [this] { return !datagrams_.empty(); })) {
            return false;
        }
        out = std::move(datagrams_.front());
        datagrams_.pop_front();
        return true;
    }

  private:
    std::mutex datagramsLock_;  // guards datagrams_
    std::condition_variable arrived_;
    std::deque<Datagram> datagrams_;
};

}  // namespace vq::test
