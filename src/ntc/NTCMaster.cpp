#include "ntc/NTCMaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "log/Log.h"

namespace vq {

namespace {

constexpr double kPacketBytes = NTC_PACKET_SIZE;
// Credit beyond two bursts' worth is of no use to a slave and would let an
// address save up.
constexpr double kMaxCreditBytes = 2.0 * (NTCSlaveRecord::kProbes + 2) * kPacketBytes;
constexpr std::int64_t kExpiryCheckNanos = 1'000'000'000;

double roundedToMillis(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

double nextWholeMillis(double seconds) {
    return std::ceil(seconds * 1000.0) / 1000.0;
}

}  // namespace

NTCMaster::NTCMaster(const std::string& name, const std::string& address, std::optional<NTCKey> key)
    : NTCDeviceAbstract(name, address, {},
                        authenticatorFor(std::move(key), NTCAuthenticator::Role::Master)) {
    setClockReference(0, static_cast<double>(nowNanos()) / 1000000.0 / 1000.0);
    stop();
    hostLock_ = std::make_unique<HostLock>(kHostLockName);
    sender_ = std::make_unique<SocketSender>(kSlavePort, "", false);
    transport_ = sender_.get();
    socket_ = std::make_unique<SocketListener>(kNtcReceiveBufferBytes, kListenPort, address_);
    socket_->requestReceiveBuffer(kReceiveBufferBytes);
    timer_ = std::make_unique<boost::asio::steady_timer>(socket_->context());
    socket_->start([this](const unsigned char* data, unsigned long size, const std::string& sender,
                          std::int64_t arrival) {
        receive(data, size, sender, arrival);
        armTimer();
    });
}

NTCMaster::NTCMaster(const std::string& name, const std::string& address, NanoClock clock,
                     DatagramTransport& transport, std::optional<NTCKey> key)
    : NTCDeviceAbstract(name, address, std::move(clock),
                        authenticatorFor(std::move(key), NTCAuthenticator::Role::Master)),
      transport_(&transport) {
    setClockReference(0, static_cast<double>(nowNanos()) / 1000000.0 / 1000.0);
    stop();
}

NTCMaster::~NTCMaster() {
    try {
        // The loop ends first; its timer goes before the context it was made on.
        if (socket_) {
            socket_->stop();
        }
        timer_.reset();
        socket_.reset();
    } catch (const std::exception& e) {
        log::warning(log::lcNtc, std::string("Exception: ") + e.what());
    }
}

void NTCMaster::armTimer() {
    const std::int64_t due = nextDeadline();
    if (due == armedFor_) {
        return;
    }
    armedFor_ = due;
    if (due == std::numeric_limits<std::int64_t>::max()) {
        timer_->cancel();
        return;
    }
    timer_->expires_at(boost::asio::steady_timer::time_point(std::chrono::nanoseconds(due)));
    timer_->async_wait([this](const boost::system::error_code& ec) {
        if (ec) {
            return;  // replaced by a later arming
        }
        armedFor_ = std::numeric_limits<std::int64_t>::max();
        runDue();
        armTimer();
    });
}

void NTCMaster::receive(const unsigned char* data, unsigned long size, const std::string& sender,
                        std::int64_t arrival) {
    std::lock_guard lock(recordsLock_);
    receiveLocked(data, size, sender, arrival);
    flushOutbox();
}

void NTCMaster::receiveLocked(const unsigned char* data, unsigned long size,
                              const std::string& sender, std::int64_t arrival) {
    if (size != NTC_PACKET_SIZE) {
        ++counters_.malformed;
        wrongSize_.drop();
        return;
    }
    ntc_packet_t packet;
    std::memcpy(static_cast<void*>(&packet), data, sizeof(packet));
    if (ntc_pkt_validate(&packet) != NTC_PKT_SUCCESS) {
        ++counters_.malformed;
        wrongIdentifier_.drop();
        return;
    }
    if (ntc_pkt_check_fields(packet) != NtcFieldFault::None) {
        ++counters_.malformed;
        wrongField_.drop();
        return;
    }
    // Counted, not printed: a flood of forgeries must not fill the log.
    if (auth_ && auth_->verify(packet) != NtcAuthVerdict::Valid) {
        ++counters_.unauthenticated;
        return;
    }
    if (packet.data.kind != NTC_KIND_PROBE) {
        return;
    }
    counters_.bytesReceived += NTC_PACKET_SIZE;
    const std::int64_t now = nowNanos();
    try {
        const std::uint32_t seq = packet.data.seq;
        if (seq == 0) {
            handleAsk(sender, packet, now);
            return;
        }
        const auto it = records_.find(sender);
        if (it == records_.end()) {
            ++counters_.droppedAnswers;  // an answer to a probe never sent there
            return;
        }
        if (!fresh(it->second, packet)) {
            return;
        }
        handleAnswer(sender, it->second, packet, std::min(arrival, now), now);
    } catch (const std::exception& e) {
        // Out of memory, say: drop this datagram, keep the loop.
        log::warning(log::lcNtc, std::string("Exception: ") + e.what());
    }
}

void NTCMaster::earn(NTCSlaveRecord& record, double bytes) {
    record.creditBytes = std::min(record.creditBytes + 2 * bytes, kMaxCreditBytes);
}

NTCSlaveRecord* NTCMaster::makeRecord(const std::string& address, std::int64_t now) {
    if (records_.size() >= kMaxRecords) {
        if (evictionOrder_.empty()) {
            ++counters_.recordsRefused;
            return nullptr;
        }
        // The address heard first among those that never answered a burst.
        const std::string oldest = evictionOrder_.front();
        evictionOrder_.pop_front();
        records_.erase(oldest);
        ++counters_.recordsEvicted;
    }
    NTCSlaveRecord& record = records_[address];
    ntc_pkt_init(&record.packet, getName());
    // Answers must echo a probe's seq; starting each record at a number no one
    // can guess keeps a forger who does not see the probes from answering them.
    record.packet.data.seq = ntc_random_seq();
    record.burstAllowance = kBurstsPerReAsk;
    record.allowanceAt = now;
    record.lastHeard = now;
    setEvictable(address, record, true);
    return &record;
}

void NTCMaster::setEvictable(const std::string& address, NTCSlaveRecord& record, bool evictable) {
    evictable = evictable && !record.proven;
    if (evictable == record.evictable) {
        return;
    }
    if (evictable) {
        record.evictionEntry = evictionOrder_.insert(evictionOrder_.end(), address);
    } else {
        evictionOrder_.erase(record.evictionEntry);
    }
    record.evictable = evictable;
}

bool NTCMaster::fresh(NTCSlaveRecord& record, const ntc_packet_t& packet) {
    if (!auth_) {
        return true;
    }
    if (!record.replay.accept(packet.data.counter)) {
        ++counters_.replayed;
        return false;
    }
    return true;
}

void NTCMaster::handleAsk(const std::string& address, const ntc_packet_t& ask, std::int64_t now) {
    auto it = records_.find(address);
    NTCSlaveRecord* record = it != records_.end() ? &it->second : makeRecord(address, now);
    if (record == nullptr || !fresh(*record, ask)) {
        return;
    }
    record->lastHeard = now;
    earn(*record, kPacketBytes);
    if (record->probing || record->queued) {
        ++counters_.asksDuringBurst;
        return;
    }
    // An address that left its last burst unanswered may be forged: it gets
    // one burst per re-ask period, whatever it sends.
    if (record->lastBurstFailed && now - record->lastBurstStartedAt < kReAskNanos) {
        ++counters_.asksRefused;
        return;
    }
    record->burstAllowance = std::min(
        kBurstsPerReAsk, record->burstAllowance + static_cast<double>(now - record->allowanceAt) /
                                                      static_cast<double>(kReAskNanos));
    record->allowanceAt = now;
    if (record->burstAllowance < 1) {
        ++counters_.asksRefused;
        return;
    }
    record->burstAllowance -= 1;
    if (activeBursts_ >= kMaxActiveBursts) {
        record->queued = true;
        setEvictable(address, *record, false);
        waiting_.push(address);
        return;
    }
    startBurst(address, *record, now);
}

void NTCMaster::startBurst(const std::string& address, NTCSlaveRecord& record, std::int64_t now) {
    ++activeBursts_;
    ++record.generation;
    record.probing = true;
    record.queued = false;
    setEvictable(address, record, false);
    record.sent = 0;
    record.answers = 0;
    record.answeredAt.fill(0);
    record.firstSeq = record.packet.data.seq + 1u;
    record.burstStart = nextWholeMillisecond(now + std::int64_t{nextStartSlot_} * 1'000'000);
    nextStartSlot_ = (nextStartSlot_ + 1) % kStartSlots;
    record.lastBurstStartedAt = now;
    schedule(address, record, record.burstStart);
}

void NTCMaster::startWaitingBursts(std::int64_t now) {
    while (activeBursts_ < kMaxActiveBursts && !waiting_.empty()) {
        const std::string address = waiting_.front();
        waiting_.pop();
        const auto it = records_.find(address);
        if (it != records_.end() && it->second.queued) {
            startBurst(address, it->second, now);
        }
    }
}

void NTCMaster::schedule(const std::string& address, const NTCSlaveRecord& record,
                         std::int64_t due) {
    timers_.push(Timer{due, timersSet_++, address, record.generation});
}

std::int64_t NTCMaster::nextWholeMillisecond(std::int64_t nanos) const {
    // Probes leave when the device clock reads a whole millisecond, so that the
    // cut to milliseconds in the packet loses next to nothing of their time.
    // A few microseconds past it, so that rounding in the conversion to seconds
    // cannot put the time a hair below the millisecond and cut a whole one off.
    constexpr std::int64_t kPastTheMillisecond = 10'000;
    const double clockMillis = clockAt(nanos) * 1000.0;
    const double ahead = std::ceil(clockMillis) - clockMillis;
    return nanos + static_cast<std::int64_t>(ahead * 1e6) + kPastTheMillisecond;
}

void NTCMaster::advanceBurst(const std::string& address, NTCSlaveRecord& record, std::int64_t now) {
    if (record.sent < kProbesPerBurst) {
        const std::int64_t due = record.burstStart + record.sent * kProbeIntervalNanos;
        if (now >= due) {
            if (record.creditBytes < kPacketBytes) {
                // Stalled until an answer earns the next probe, or given up.
                if (now >= record.lastProbeAt + kAnswerWaitNanos) {
                    finishBurst(address, record, now);
                    return;
                }
                schedule(address, record, record.lastProbeAt + kAnswerWaitNanos);
                return;
            }
            // A probe held up (a busy machine) moves the rest of the burst with
            // it, so that the slave never sees two probes bunched together.
            constexpr std::int64_t kLate = 2'000'000;
            if (now - due > kLate) {
                record.burstStart += now - due;
            }
            fillPacket(record.packet, NTC_KIND_PROBE, true, clockAt(now), -1);
            record.sentAt[static_cast<std::size_t>(record.sent)] = now;
            record.probeClock[static_cast<std::size_t>(record.sent)] =
                ntc_pkt_clock_seconds(record.packet);
            record.lastProbeAt = now;
            ++counters_.probesSent;
            record.probeCounter[static_cast<std::size_t>(record.sent)] = send(address, record);
            ++record.sent;
        }
        if (record.sent < kProbesPerBurst) {
            const std::int64_t next = record.burstStart + record.sent * kProbeIntervalNanos;
            schedule(address, record, nextWholeMillisecond(std::max(next, now)));
            return;
        }
    }
    if (now >= record.lastProbeAt + kAnswerWaitNanos) {
        finishBurst(address, record, now);
        return;
    }
    schedule(address, record, record.lastProbeAt + kAnswerWaitNanos);
}

void NTCMaster::handleAnswer(const std::string& address, NTCSlaveRecord& record,
                             const ntc_packet_t& answer, std::int64_t arrival, std::int64_t now) {
    // Only the first answer to a probe of the burst under way counts: a repeated,
    // unknown or late seq would otherwise end the burst early or skew its latency.
    const std::uint32_t index = answer.data.seq - record.firstSeq;
    if (!record.probing || index >= static_cast<std::uint32_t>(record.sent) ||
        record.answeredAt[index] != 0) {
        ++counters_.droppedAnswers;
        return;
    }
    // Signed, an answer names the probe it answers by its counter too: one
    // recorded for an earlier probe of the same seq cannot stand for this one.
    if (auth_ && ((answer.data.flags & NTC_FLAG_ECHO) == 0 ||
                  answer.data.echoed_counter != record.probeCounter[index])) {
        ++counters_.replayed;
        return;
    }
    record.lastHeard = now;
    record.answeredAt[index] = std::max(arrival, record.sentAt[index] + 1);
    ++record.answers;
    const bool wasStalled = record.creditBytes < kPacketBytes;
    earn(record, kPacketBytes);
    if (record.answers == kProbesPerBurst) {
        finishBurst(address, record, now);
        return;
    }
    if (wasStalled && record.creditBytes >= kPacketBytes && record.sent < kProbesPerBurst) {
        schedule(address, record, now);
    }
}

void NTCMaster::finishBurst(const std::string& address, NTCSlaveRecord& record, std::int64_t now) {
    --activeBursts_;
    ++record.generation;  // its remaining timers are stale
    record.probing = false;
    if (record.answers >= kMinAnswers) {
        std::vector<std::int64_t> trips;
        for (int i = 0; i < record.sent; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (record.answeredAt[at] != 0) {
                trips.push_back(record.answeredAt[at] - record.sentAt[at]);
            }
        }
        record.latency = static_cast<double>(estimateLatency(latencyEstimator_, trips)) / 1e9;
        notePathDelay(record);
        record.proven = true;
        record.lastBurstFailed = false;
        setEvictable(address, record, false);
        ++counters_.burstsCompleted;
        sendState(address, record);
        const double clock = clockAt(now);
        sendSync(address, record, transport(), clock);
    } else {
        record.lastBurstFailed = true;
        setEvictable(address, record, true);
        ++counters_.burstsFailed;
    }
    startWaitingBursts(now);
}

void NTCMaster::expireSilent(std::int64_t now) {
    for (auto it = records_.begin(); it != records_.end();) {
        NTCSlaveRecord& record = it->second;
        if (!record.probing && !record.queued && now - record.lastHeard > 3 * kReAskNanos) {
            setEvictable(it->first, record, false);
            it = records_.erase(it);
            ++counters_.recordsExpired;
        } else {
            ++it;
        }
    }
}

void NTCMaster::runDue() {
    std::lock_guard lock(recordsLock_);
    runDueLocked();
    flushOutbox();
}

void NTCMaster::runDueLocked() {
    const std::int64_t now = nowNanos();
    while (!timers_.empty() && timers_.top().due <= now) {
        const Timer timer = timers_.top();
        timers_.pop();
        const auto it = records_.find(timer.address);
        if (it != records_.end() && it->second.probing &&
            it->second.generation == timer.generation) {
            advanceBurst(it->first, it->second, now);
        }
    }
    if (now >= nextExpiry_) {
        expireSilent(now);
        nextExpiry_ = now + kExpiryCheckNanos;
    }
}

std::int64_t NTCMaster::nextDeadline() const {
    std::lock_guard lock(recordsLock_);
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    if (!timers_.empty()) {
        next = timers_.top().due;
    }
    if (!records_.empty()) {
        next = std::min(next, nextExpiry_);
    }
    return next;
}

// As NTP's filter takes the exchange of least delay: the probe with the
// shortest round trip met the least queueing, and half of its trip is then
// its way there, as near as a path that is as slow both ways allows.
void NTCMaster::notePathDelay(NTCSlaveRecord& record) const {
    int quickest = -1;
    for (int i = 0; i < record.sent; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (record.answeredAt[at] != 0 &&
            (quickest < 0 || record.answeredAt[at] - record.sentAt[at] <
                                 record.answeredAt[static_cast<std::size_t>(quickest)] -
                                     record.sentAt[static_cast<std::size_t>(quickest)])) {
            quickest = i;
        }
    }
    if (quickest < 0) {
        return;
    }
    const auto at = static_cast<std::size_t>(quickest);
    const double cut = clockAt(record.sentAt[at]) - record.probeClock[at];
    record.pathDelay = static_cast<std::int64_t>(std::llround(cut * 1e9)) +
                       (record.answeredAt[at] - record.sentAt[at]) / 2;
    record.pathProbeSeq = record.firstSeq + static_cast<std::uint32_t>(quickest);
}

// Our slaves set their clock from the probes' clock times and lag the master
// by the path; told its length, and the latency taken off the times, they
// follow the master itself. Other slaves do not read these bytes.
void NTCMaster::carryPathDelay(NTCSlaveRecord& record) {
    constexpr std::int64_t kLargestMicros = (1 << 24) - 1;
    const auto latencyMillis = std::llround(roundedToMillis(record.latency) * 1000.0);
    ntc_packet_t& packet = record.packet;
    if (record.pathDelay < 0 || latencyMillis > 255 || record.pathDelay / 1000 > kLargestMicros) {
        packet.data.flags = static_cast<std::uint8_t>(packet.data.flags & ~NTC_FLAG_PATH_DELAY);
        packet.data.latency_ms = 0;
        packet.data.path_delay_us = 0;
        packet.data.echoed_counter = 0;
        return;
    }
    packet.data.flags = static_cast<std::uint8_t>(packet.data.flags | NTC_FLAG_PATH_DELAY);
    packet.data.latency_ms = static_cast<std::uint8_t>(latencyMillis);
    packet.data.path_delay_us = static_cast<std::uint32_t>((record.pathDelay + 500) / 1000);
    packet.data.echoed_counter = record.pathProbeSeq;
}

std::uint64_t NTCMaster::send(const std::string& address, NTCSlaveRecord& record) {
    record.creditBytes -= kPacketBytes;
    carryPathDelay(record);
    stamp(record.packet);
    const std::uint64_t counter = seal(record.packet);  // after the time stamp
    outbox_.push_back(Outgoing{record.packet, address});
    return counter;
}

void NTCMaster::flushOutbox() {
    if (outbox_.empty()) {
        return;
    }
    outboxView_.clear();
    for (const Outgoing& out : outbox_) {
        outboxView_.push_back(
            OutgoingDatagram{&out.packet, sizeof(out.packet), &out.address, kSlavePort});
    }
    const std::size_t handedOn = transport_->sendAll(outboxView_);
    counters_.bytesSent += handedOn * NTC_PACKET_SIZE;
    counters_.sendFailures += outbox_.size() - handedOn;
    outbox_.clear();
}

double NTCMaster::lead() const {
    double largest = 0;
    for (const auto& [address, record] : records_) {
        if (record.proven) {
            largest = std::max(largest, record.latency);
        }
    }
    return 2 * largest;
}

void NTCMaster::sendEvent(const std::string& address, NTCSlaveRecord& record, char kind,
                          double at) {
    // The latency is carried in whole milliseconds, which keeps the event and
    // the sync on the master's whole-millisecond timeline.
    fillPacket(record.packet, kind, true, std::max(at - roundedToMillis(record.latency), 0.0), -1);
    send(address, record);
}

void NTCMaster::sendSync(const std::string& address, NTCSlaveRecord& record,
                         const NTCTransportState& state, double clock) {
    NTCTransportState view = state;
    double timecode = timeOf(view, clock);
    // The slave was told every event less its latency, its pause too; a sync
    // that paired the paused time with the master's own moment would put the
    // slave's timeline off by that latency after a seek or a play from a pause.
    const double moment = transportOf(state, clock) == Transport::Paused ? state.pauseAt : clock;
    double at = std::max(moment - roundedToMillis(record.latency), 0.0);
    if (timecode < 0) {
        // During the lead of a play from zero the timeline is still below zero,
        // which a packet cannot carry (it would keep the previous sync's bytes).
        // Describe the same timeline by its point at zero instead.
        at -= timecode;
        timecode = 0;
    }
    fillPacket(record.packet, NTC_KIND_SYNC, true, at, timecode);
    send(address, record);
}

void NTCMaster::sendState(const std::string& address, NTCSlaveRecord& record) {
    const NTCTransportState state = transport();
    switch (transportOf(state, getClock())) {
        case Transport::Playing:
            sendEvent(address, record, NTC_KIND_PLAY, state.playAt);
            break;
        case Transport::Paused:
            sendEvent(address, record, NTC_KIND_PAUSE, state.pauseAt);
            break;
        default:
            sendEvent(address, record, NTC_KIND_STOP, state.stopAt);
            break;
    }
}

// Transport events go to slaves that have answered a burst only: an address
// that never answered may be forged, and must not draw a packet per seek.
void NTCMaster::sendEventToAll(char kind, double at) {
    for (auto& [address, record] : records_) {
        if (record.proven) {
            sendEvent(address, record, kind, at);
        }
    }
}

void NTCMaster::sendSyncToAll() {
    const NTCTransportState state = transport();
    const double clock = getClock();
    for (auto& [address, record] : records_) {
        if (record.proven) {
            sendSync(address, record, state, clock);
        }
    }
}

void NTCMaster::anchor(double timecodeSeconds, double clockSeconds) {
    const double anchorClock = timecodeSeconds - roundedToMillis(timecodeSeconds - clockSeconds);
    const double now = getClock();
    changeTransport([&](NTCTransportState& state) {
        state.anchorClock = anchorClock;
        state.anchorTimecode = timecodeSeconds;
        // Stopped, the time stands at the anchor's timecode, however long it
        // took to get here; an anchor ahead (a play's lead) keeps the time
        // below it until then.
        state.lastClock = std::min(now, anchorClock);
    });
}

void NTCMaster::play() {
    std::lock_guard lock(recordsLock_);
    // A play right after a pause or stop that has not taken effect yet must
    // not take effect before it (the pause is put on a whole millisecond, so it
    // can lie later than the play's lead): the later event would win.
    const NTCTransportState before = transport();
    const double clock = getClock();
    double at = clock + lead();
    for (const double pending : {before.pauseAt, before.stopAt}) {
        if (pending > clock) {
            at = std::max(at, pending);
        }
    }
    anchor(getTime(), at);
    changeTransport([at](NTCTransportState& state) { state.playAt = at; });
    sendEventToAll(NTC_KIND_PLAY, at);
    sendSyncToAll();
    flushOutbox();
}

void NTCMaster::pause() {
    std::lock_guard lock(recordsLock_);
    // Timecode − clock is a whole number of milliseconds, so pausing on a whole
    // millisecond of the clock holds a time the packets carry exactly; any
    // other moment would leave every slave up to 1 ms off for the whole pause.
    // Paused already, the pause stands where it was: a later one would let the
    // time run on until then.
    const double at = isPaused() ? transport().pauseAt : nextWholeMillis(getClock() + lead());
    changeTransport([at](NTCTransportState& state) { state.pauseAt = at; });
    sendEventToAll(NTC_KIND_PAUSE, at);
    sendSyncToAll();
    flushOutbox();
}

void NTCMaster::stop() {
    std::lock_guard lock(recordsLock_);
    if (!isStopped()) {
        const double clock = getClock();
        const double stopAt = clock + lead();
        anchor(0, isPaused() ? transport().pauseAt : clock);
        changeTransport([stopAt](NTCTransportState& state) { state.stopAt = stopAt; });
        sendSyncToAll();
    }
    sendEventToAll(NTC_KIND_STOP, transport().stopAt);
    flushOutbox();
}

void NTCMaster::setTime(double timecodeSeconds, double clockSeconds) {
    std::lock_guard lock(recordsLock_);
    anchor(timecodeSeconds, isPaused() ? transport().pauseAt : clockSeconds);
    sendSyncToAll();
    flushOutbox();
}

std::vector<std::string> NTCMaster::slaveAddresses() const {
    std::lock_guard lock(recordsLock_);
    std::vector<std::string> addresses;
    for (const auto& [address, record] : records_) {
        addresses.push_back(address);
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

void NTCMaster::setLatencyEstimator(LatencyEstimator estimator) {
    std::lock_guard lock(recordsLock_);
    latencyEstimator_ = estimator;
}

double NTCMaster::slaveLatency(const std::string& address) const {
    std::lock_guard lock(recordsLock_);
    const auto it = records_.find(address);
    return it == records_.end() ? -1 : it->second.latency;
}

NTCMasterCounters NTCMaster::counters() const {
    std::lock_guard lock(recordsLock_);
    return counters_;
}

int NTCMaster::receiveBufferBytes() const {
    return socket_ ? socket_->receiveBufferBytes() : 0;
}

}  // namespace vq
