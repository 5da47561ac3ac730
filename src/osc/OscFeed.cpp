/*
 * Streams the running time and the source line to OSC subscribers over UDP, from a worker thread
 * that sleeps between frames. The publishing calls store the newest state under stateLock_, raise
 * flags and wake the worker. The worker drops lapsed subscribers, works out the frame shown now,
 * and copies what it needs before it releases the lock to send. Publishers therefore do not wait
 * for network calls.
 */
#include "osc/OscFeed.h"

#include <lo/lo.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/TimecodeText.h"
#include "pacing/SteadyClock.h"

namespace vq::osc {
namespace {

constexpr std::int64_t kIdleWakeNs = 1'000'000'000;
// Wakes this far past a frame's start, so the frame has begun when it looks.
constexpr std::int64_t kPastBoundaryNs = 200'000;

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// "01 : 00 : 02 ; 14" as "01:00:02;14".
std::string compact(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

}  // namespace

// thread_ is the last member declared, so the lock, the flags and the list are built before run()
// can touch them.
OscFeed::OscFeed(int socket, std::int64_t leaseNs)
    : socket_(socket), leaseNs_(leaseNs), thread_([this] { run(); }) {}

OscFeed::~OscFeed() {
    {
        std::lock_guard lock(stateLock_);
        // Set under the lock, so the thread cannot miss it between testing its wait condition and
        // going to sleep; the join below lets a send under way finish.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void OscFeed::publish(const TimeSnapshot& snapshot) {
    bool jump = false;
    {
        std::lock_guard lock(stateLock_);
        // A change of state or rate is sent at once; a seek shows as a time two
        // frames away from where the last snapshot was heading; it is sent
        // at once too, but within the cap of 30 a second.
        const double expected = secondsAt(snapshot_, snapshot.steadyNs);
        // Rates are compared as pointers, so another FrameRate object counts as a change even with
        // equal values.
        const bool changed = snapshot.state != snapshot_.state || snapshot.rate != snapshot_.rate;
        // On the time of day the wall clock decides, not the position.
        const bool wallClock = snapshot.source != nullptr && snapshot.source->followsWallClock();
        // At 25 frames a second the limit is 2 / 25 = 0.08 s: expected 10.00 and got 10.05 is
        // drift, 10.10 is a seek.
        const bool moved =
            !wallClock && std::fabs(snapshot.seconds - expected) > 2.0 / snapshot.rate->rate;
        snapshot_ = snapshot;
        sendNow_ = sendNow_ || changed;
        lookNow_ = lookNow_ || moved;
        jump = changed || moved;
    }
    // A steady snapshot wakes no one: the thread picks it up when it next looks.
    if (jump) {
        wake_.notify_all();
    }
}

void OscFeed::publishSource(const OscTarget::SourceLine& source) {
    {
        std::lock_guard lock(stateLock_);
        if (source == source_) {
            return;
        }
        source_ = source;
        sourceNow_ = true;
    }
    wake_.notify_all();
}

bool OscFeed::subscribe(const sockaddr_in& address) {
    {
        std::lock_guard lock(stateLock_);
        const std::int64_t untilNs = pacing::steadyNowNs() + leaseNs_;
        const auto known =
            std::find_if(subscribers_.begin(), subscribers_.end(),
                         [&](const Subscriber& s) { return sameAddress(s.address, address); });
        if (known != subscribers_.end()) {
            // Renewal comes before the size check, so a full list still renews the ones it holds.
            known->untilNs = untilNs;
        } else if (subscribers_.size() >= kMaxSubscribers) {
            return false;
        } else {
            subscribers_.push_back({address, untilNs});
        }
        // The flags are shared, so the whole list hears this message, and a renewal triggers it
        // too.
        sendNow_ = true;  // the newcomer hears where things stand at once
        sourceNow_ = true;
    }
    wake_.notify_all();
    return true;
}

bool OscFeed::unsubscribe(const sockaddr_in& address) {
    std::lock_guard lock(stateLock_);
    const auto gone =
        std::remove_if(subscribers_.begin(), subscribers_.end(),
                       [&](const Subscriber& s) { return sameAddress(s.address, address); });
    const bool found = gone != subscribers_.end();
    subscribers_.erase(gone, subscribers_.end());
    return found;
}

std::size_t OscFeed::subscriberCount() const {
    std::lock_guard lock(stateLock_);
    return subscribers_.size();
}

// Needs stateLock_ held. A lease ending exactly at nowNs counts as lapsed. No lease starts later
// than nowNs, so nowNs + leaseNs_ bounds the search: with leases ending in 3 s and 7 s the result
// is 3 s from now.
std::int64_t OscFeed::dropLapsed(std::int64_t nowNs) {
    std::erase_if(subscribers_, [&](const Subscriber& s) { return s.untilNs <= nowNs; });
    std::int64_t nextNs = nowNs + leaseNs_;
    for (const Subscriber& s : subscribers_) {
        nextNs = std::min(nextNs, s.untilNs);
    }
    return nextNs;
}

void OscFeed::run() {
    std::unique_lock lock(stateLock_);
    std::int64_t lastFrame = -1;
    std::int64_t lastSentNs = 0;
    std::int64_t lastSourceNs = 0;
    bool sourceDue = false;
    while (!stopping_) {
        if (subscribers_.empty()) {
            wake_.wait(lock, [this] { return stopping_ || !subscribers_.empty(); });
            continue;
        }
        const std::int64_t nowNs = pacing::steadyNowNs();
        const std::int64_t lapseNs = dropLapsed(nowNs);
        if (subscribers_.empty()) {
            continue;
        }
        // Copied, because publish may replace snapshot_ while the lock is released for sending.
        const TimeSnapshot snapshot = snapshot_;
        // Cleared before sending, so a request that arrives during the send stays set and brings
        // another pass.
        const bool forced = std::exchange(sendNow_, false);
        lookNow_ = false;
        const ShownFrame shown = frameShownAt(snapshot, nowNs);
        // At 50 frames a second a frame lasts 20 ms, less than the 33.3 ms gap, so some frames go
        // unsent; a forced send ignores both tests.
        if (forced || (shown.id != lastFrame && nowNs - lastSentNs >= kMinGapNs)) {
            const std::vector<sockaddr_in> to = addresses();
            lock.unlock();
            send(shown.label, *snapshot.rate, snapshot.state, to);
            lock.lock();
            lastFrame = shown.id;
            lastSentNs = nowNs;
        }
        // After the time, once there is a source to tell.
        sourceDue = (sourceDue || std::exchange(sourceNow_, false)) && !source_.text.empty();
        if (sourceDue && nowNs - lastSourceNs >= kMinGapNs) {
            const OscTarget::SourceLine source = source_;
            const std::vector<sockaddr_in> to = addresses();
            lock.unlock();
            sendSource(source, to);
            lock.lock();
            lastSourceNs = nowNs;
            sourceDue = false;
        }
        std::int64_t wakeNs = nowNs + kIdleWakeNs;
        if (snapshot.state == PlaybackState::Playing) {
            // With 10 ms left of a frame it wakes in 10.2 ms, or when the gap since the last send
            // ends if that is later.
            wakeNs = std::max(nowNs + shown.untilNextNs + kPastBoundaryNs, lastSentNs + kMinGapNs);
        }
        wakeNs = std::min(wakeNs, lapseNs);
        if (sourceDue) {
            wakeNs = std::min(wakeNs, lastSourceNs + kMinGapNs);
        }
        wake_.wait_until(lock,
                         std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wakeNs)),
                         [this] { return stopping_ || sendNow_ || lookNow_ || sourceNow_; });
    }
}

void OscFeed::send(const TimecodeFields& label, const FrameRate& rate, PlaybackState state,
                   const std::vector<sockaddr_in>& to) const {
    lo_message message = lo_message_new();
    lo_message_add_string(message, compact(formatTimecode(label, rate)).c_str());
    lo_message_add_int32(message, label.hours);
    lo_message_add_int32(message, label.minutes);
    lo_message_add_int32(message, label.seconds);
    lo_message_add_int32(message, label.frames);
    lo_message_add_string(message, playbackStateName(state));
    sendToAll("/velloquarnite/time", message, to);
}

void OscFeed::sendSource(const OscTarget::SourceLine& source,
                         const std::vector<sockaddr_in>& to) const {
    lo_message message = lo_message_new();
    lo_message_add_string(message, source.text.c_str());
    lo_message_add_string(message, source.status.c_str());
    sendToAll("/velloquarnite/source", message, to);
}

void OscFeed::sendToAll(const char* path, lo_message message,
                        const std::vector<sockaddr_in>& to) const {
    std::size_t size = 0;
    // Serialised once and sent to all; liblo allocates the buffer with malloc, hence std::free
    // below.
    void* data = lo_message_serialise(message, path, nullptr, &size);
    lo_message_free(message);
    if (data == nullptr) {
        return;
    }
    for (const sockaddr_in& address : to) {
        // A subscriber that went away costs one refused datagram a frame.
        sendto(socket_, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
    }
    std::free(data);
}

// Call with stateLock_ held; the copy is what lets the list change while datagrams go out.
std::vector<sockaddr_in> OscFeed::addresses() const {
    std::vector<sockaddr_in> to;
    for (const Subscriber& s : subscribers_) {
        to.push_back(s.address);
    }
    return to;
}

}  // namespace vq::osc
