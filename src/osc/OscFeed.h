#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "osc/TimeSnapshot.h"

namespace vq::osc {

// Sends /velloquarnite/time ,siiiis (text, hours, minutes, seconds, frames,
// state) to every subscriber as each frame begins, at most 30 a second, and
// at once on a change of state, rate or position. Runs on a thread of its own,
// started and joined by the feed; it carries the last published snapshot
// forward on the steady clock, so the encoder is only ever read on the thread
// that publishes.
class OscFeed {
  public:
    static constexpr std::size_t kMaxSubscribers = 16;
    static constexpr std::int64_t kMinGapNs = 1'000'000'000 / 30;

    // Sends through `socket`, which must outlive the feed.
    explicit OscFeed(int socket);
    ~OscFeed();
    OscFeed(const OscFeed&) = delete;
    OscFeed& operator=(const OscFeed&) = delete;

    // Any thread.
    void publish(const TimeSnapshot& snapshot);
    // False when the list is full. Subscribing again is not an error.
    bool subscribe(const sockaddr_in& address);
    // False when the address was not subscribed.
    bool unsubscribe(const sockaddr_in& address);
    std::size_t subscriberCount() const;

  private:
    void run();
    void send(const TimecodeFields& label, const FrameRate& rate, PlaybackState state,
              const std::vector<sockaddr_in>& to) const;

    const int socket_;
    mutable std::mutex stateLock_;  // guards everything below
    std::condition_variable wake_;
    TimeSnapshot snapshot_;
    std::vector<sockaddr_in> subscribers_;
    bool sendNow_ = false;  // send whatever the frame, without waiting for the cap
    bool lookNow_ = false;  // look again before the next frame is due
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vq::osc
