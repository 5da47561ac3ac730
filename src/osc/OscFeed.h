#pragma once

#include <lo/lo.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "osc/OscTarget.h"
#include "osc/TimeSnapshot.h"

namespace vq::osc {

// Sends /velloquarnite/time ,siiiis (text, hours, minutes, seconds, frames,
// state) to every subscriber as each frame begins, at most 30 a second, and
// at once on a change of state, rate or position; and /velloquarnite/source
// ,ss (source, status) when either changes or someone subscribes, at most 30
// a second too. Runs on a thread of its own,
// started and joined by the feed; it carries the last published snapshot
// forward on the steady clock, so the encoder is only ever read on the thread
// that publishes.
//
// A subscription lapses `leaseNs` after it was last made unless it is made
// again: a subscriber that went away, or an address named by someone else,
// stops drawing datagrams on its own.
class OscFeed {
  public:
    static constexpr std::size_t kMaxSubscribers = 16;
    static constexpr std::int64_t kMinGapNs = 1'000'000'000 / 30;
    static constexpr std::int64_t kLeaseNs = 10'000'000'000;

    // Sends through `socket`, which must outlive the feed.
    explicit OscFeed(int socket, std::int64_t leaseNs = kLeaseNs);
    ~OscFeed();
    OscFeed(const OscFeed&) = delete;
    OscFeed& operator=(const OscFeed&) = delete;

    // Any thread.
    void publish(const TimeSnapshot& snapshot);
    void publishSource(const OscTarget::SourceLine& source);
    // False when the list is full. Subscribing again renews the lease.
    bool subscribe(const sockaddr_in& address);
    // False when the address was not subscribed.
    bool unsubscribe(const sockaddr_in& address);
    std::size_t subscriberCount() const;

  private:
    struct Subscriber {
        sockaddr_in address{};
        std::int64_t untilNs = 0;  // steady clock
    };

    void run();
    // Drops the lapsed subscribers; returns when the next one lapses.
    std::int64_t dropLapsed(std::int64_t nowNs);
    void send(const TimecodeFields& label, const FrameRate& rate, PlaybackState state,
              const std::vector<sockaddr_in>& to) const;
    void sendSource(const OscTarget::SourceLine& source, const std::vector<sockaddr_in>& to) const;
    void sendToAll(const char* path, lo_message message, const std::vector<sockaddr_in>& to) const;
    std::vector<sockaddr_in> addresses() const;

    const int socket_;
    const std::int64_t leaseNs_;
    mutable std::mutex stateLock_;  // guards everything below
    std::condition_variable wake_;
    TimeSnapshot snapshot_;
    std::vector<Subscriber> subscribers_;
    bool sendNow_ = false;  // send whatever the frame, without waiting for the cap
    OscTarget::SourceLine source_;
    bool sourceNow_ = false;  // the source changed, or someone subscribed, since last looked at
    bool lookNow_ = false;    // look again before the next frame is due
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vq::osc
