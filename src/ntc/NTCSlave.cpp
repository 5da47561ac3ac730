#include "ntc/NTCSlave.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "log/Log.h"

namespace vq {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Probes of one burst come 16.7 ms apart; a longer gap starts a new burst.
constexpr std::int64_t kBurstGapNanos = 500'000'000;
// The clock comes from the mean of this many least-delayed probes.
constexpr std::size_t kLeastDelayed = 3;

}  // namespace

NTCSlave::NTCSlave(const std::string& name, const std::string& address,
                   const std::string& masterAddress, std::optional<NTCKey> key)
    : NTCDeviceAbstract(name, address, {},
                        authenticatorFor(std::move(key), NTCAuthenticator::Role::Slave)),
      askTarget_(masterAddress.empty() ? address : masterAddress) {
    socket_ = std::make_unique<SocketListener>(kNtcReceiveBufferBytes, kListenPort, address);
    sender_ = std::make_unique<SocketSender>(kMasterPort, askTarget_, masterAddress.empty());
    transport_ = sender_.get();
}

NTCSlave::NTCSlave(const std::string& name, const std::string& address,
                   const std::string& masterAddress, NanoClock clock, DatagramTransport& transport,
                   std::optional<NTCKey> key)
    : NTCDeviceAbstract(name, address, std::move(clock),
                        authenticatorFor(std::move(key), NTCAuthenticator::Role::Slave)),
      transport_(&transport),
      askTarget_(masterAddress.empty() ? address : masterAddress) {}

NTCSlave::~NTCSlave() {
    // The listener goes first so that decode, which sends and calls the
    // callback, no longer runs while they are released.
    if (socket_) {
        socket_->stop();
    }
    stop();
    sender_.reset();
}

bool NTCSlave::start(Callback callback) {
    std::lock_guard lock(threadLock_);
    if (askThread_.joinable() || !socket_) {
        log::warning(log::lcNtc, "NTCSlave::start : already running");
        return false;
    }
    // The receive thread reads the callback; it is replaced only while that
    // thread is not running.
    socket_->stop();
    callback_ = std::move(callback);
    {
        std::lock_guard syncLock(syncLock_);
        syncSamples_.clear();
    }
    socket_->start([this](const unsigned char* data, unsigned long size, const std::string& sender,
                          std::int64_t arrival) { decode(data, size, sender, arrival); });
    {
        std::lock_guard askLock(askLock_);
        running_ = true;
    }
    // A start asks at once.
    lastAskAt_ = std::numeric_limits<std::int64_t>::min() / 2;
    burstUnderWay_ = false;
    askThread_ = std::thread([this] { askLoop(); });
    return true;
}

void NTCSlave::stop() {
    std::lock_guard lock(threadLock_);
    {
        std::lock_guard askLock(askLock_);
        running_ = false;
    }
    askWake_.notify_all();
    try {
        if (askThread_.joinable()) {
            askThread_.join();
        }
    } catch (const std::exception& e) {
        log::warning(log::lcNtc, std::string("Exception: ") + e.what());
    }
}

bool NTCSlave::isConnected() const {
    return socket_ && socket_->isConnected() && sender_ && sender_->isConnected();
}

std::string NTCSlave::masterHost() const {
    std::lock_guard lock(masterHostLock_);
    return masterHost_;
}

std::string NTCSlave::getAddress() const {
    return socket_ ? socket_->getAddress() : address_;
}

void NTCSlave::setAddress(const std::string& address) {
    if (socket_) {
        socket_->setAddress(address);
    }
}

void NTCSlave::setMasterAddress(const std::string& masterAddress) {
    std::lock_guard lock(askTargetLock_);
    askTarget_ = masterAddress;
}

void NTCSlave::ask() {
    ntc_packet_t packet{};
    ntc_pkt_init(&packet, getName());
    fillPacket(packet, NTC_KIND_PROBE, false, 0.0, -1);
    std::string target;
    {
        std::lock_guard lock(askTargetLock_);
        target = askTarget_;
    }
    sendTo(packet, *transport_, target, kMasterPort);
}

std::int64_t NTCSlave::askIfDue() {
    const double interval = synchronised_ ? kAskIntervalSeconds : kSearchIntervalSeconds;
    std::int64_t due = lastAskAt_ + static_cast<std::int64_t>(interval * kNanosPerSecond);
    if (burstUnderWay_) {
        due = std::max(due, lastProbeAt_ + kBurstQuietNanos);
    }
    const std::int64_t now = nowNanos();
    if (now < due) {
        return due;
    }
    burstUnderWay_ = false;  // given up on: the bound has passed
    lastAskAt_ = now;
    ask();
    return now + static_cast<std::int64_t>(interval * kNanosPerSecond);
}

void NTCSlave::askLoop() {
    std::unique_lock lock(askLock_);
    while (running_) {
        lock.unlock();
        const std::int64_t due = askIfDue();
        lock.lock();
        // Woken early at most by a stop; a due time that moved on (a burst
        // began) is looked at again.
        const std::int64_t wait = std::max<std::int64_t>(due - nowNanos(), 1'000'000);
        askWake_.wait_for(lock, std::chrono::nanoseconds(wait), [this] { return !running_; });
    }
}

void NTCSlave::decodeData(const unsigned char* data, unsigned long size,
                          const std::string& sender) {
    decode(data, size, sender, nowNanos());
}

void NTCSlave::decode(const unsigned char* data, unsigned long size, const std::string& sender,
                      std::int64_t arrival) {
    // One bad datagram (one that cannot be answered, say) must not end the
    // receive thread and with it every later packet.
    try {
        if (size != NTC_PACKET_SIZE) {
            wrongSize_.drop();
            return;
        }
        ntc_packet_t packet;
        std::memcpy(static_cast<void*>(&packet), data, sizeof packet);
        handlePacket(packet, sender, arrival);
    } catch (const std::exception& e) {
        log::warning(log::lcNtc, std::string("Exception: ") + e.what());
    }
}

bool NTCSlave::acceptFrom(const std::string& sender, char kind, std::int64_t now) {
    std::lock_guard lock(masterHostLock_);
    if (masterHost_ == sender) {
        lastHeardFromMaster_ = now;
        return true;
    }
    if (masterHost_.empty()) {
        // Before the first probe anyone's transport packets are followed.
        if (kind == NTC_KIND_PROBE) {
            masterHost_ = sender;
            lastHeardFromMaster_ = now;
        }
        return true;
    }
    // A master silent for two ask periods is gone: whoever probes next is
    // followed, so that a forger that probed once cannot hold the slave.
    const auto silence = static_cast<std::int64_t>(2 * kAskIntervalSeconds * kNanosPerSecond);
    if (kind != NTC_KIND_PROBE || now - lastHeardFromMaster_ <= silence) {
        return false;
    }
    masterHost_ = sender;
    lastHeardFromMaster_ = now;
    {
        std::lock_guard syncLock(syncLock_);
        syncSamples_.clear();
        lastBurst_.clear();  // the new master's probes place the clock
    }
    synchronised_ = false;
    return true;
}

void NTCSlave::handlePacket(const ntc_packet_t& packet, const std::string& sender,
                            std::int64_t arrival) {
    if (ntc_pkt_validate(&packet) != NTC_PKT_SUCCESS) {
        wrongIdentifier_.drop();
        return;
    }
    if (ntc_pkt_check_fields(packet) != NtcFieldFault::None) {
        wrongField_.drop();
        return;
    }
    // The name the slave follows, within the length the packet gives its own.
    const std::string name = getName();
    const std::string_view source(packet.source_name, packet.source_len);
    if (!name.empty() && source.substr(0, name.size()) != name) {
        wrongSource_.drop();
        return;
    }
    if (auth_ && !authentic(packet, sender)) {
        return;
    }
    const std::int64_t now = nowNanos();
    if (!acceptFrom(sender, packet.data.kind, now)) {
        return;
    }
    double v = ntc_pkt_clock_seconds(packet);
    if (packet.data.kind != NTC_KIND_PROBE) {
        // The packets after a burst that lost some answers close it.
        std::lock_guard lock(syncLock_);
        synchroniseLocked(kMinSamplesPerSync);
        burstUnderWay_ = false;
        if ((packet.data.flags & NTC_FLAG_PATH_DELAY) != 0) {
            // The master took its latency off the time, for slaves that lag it
            // by the path; this one makes up the path itself.
            v += packet.data.latency_ms / 1000.0;
            placeClockLocked(static_cast<std::uint32_t>(packet.data.echoed_counter),
                             packet.data.path_delay_us / 1e6);
        }
    }
    switch (packet.data.kind) {
        case NTC_KIND_PLAY: {
            // A repeated play (the state resent after a measurement) must not
            // re-anchor the running timecode by the jitter of its arrival.
            if (std::abs(v - getPlayAt()) >= 0.016) {
                const double tc = getTime();
                setTime(tc, v);
                changeTransport([v](NTCTransportState& state) { state.playAt = v; });
            }
            break;
        }
        case NTC_KIND_SYNC:
            setTime(ntc_pkt_timecode_seconds(packet), v);
            break;
        case NTC_KIND_PAUSE:
            changeTransport([v](NTCTransportState& state) { state.pauseAt = v; });
            break;
        case NTC_KIND_STOP:
            changeTransport([v](NTCTransportState& state) { state.stopAt = v; });
            break;
        case NTC_KIND_PROBE:
            if (!handleProbe(packet, sender, std::min(arrival, now), v)) {
                return;
            }
            break;
        default:
            return;
    }
    callBack(packet.data);
}

bool NTCSlave::authentic(const ntc_packet_t& packet, const std::string& sender) {
    // Counted, not printed: a flood of forgeries must not fill the log.
    if (auth_->verify(packet) != NtcAuthVerdict::Valid) {
        ++unauthenticated_;
        return false;
    }
    if (replays_.size() >= kMaxReplayWindows && replays_.find(sender) == replays_.end()) {
        // Full of hosts that sent once: keep the master's alone.
        const std::string master = masterHost();
        const auto kept = replays_.find(master);
        std::map<std::string, NtcReplayWindow> masterOnly;
        if (kept != replays_.end()) {
            masterOnly.insert(*kept);
        }
        replays_.swap(masterOnly);
    }
    if (!replays_[sender].accept(packet.data.counter)) {
        ++replayed_;
        return false;
    }
    return true;
}

bool NTCSlave::handleProbe(const ntc_packet_t& packet, const std::string& sender,
                           std::int64_t receivedAt, double masterClock) {
    lastProbeAt_ = receivedAt;
    burstUnderWay_ = true;
    std::lock_guard lock(syncLock_);
    if (!syncSamples_.empty() && receivedAt - syncSamples_.back().receivedAt > kBurstGapNanos) {
        syncSamples_.clear();  // what is left of an earlier burst
    }
    syncSamples_.push_back({receivedAt, masterClock, packet.data.seq});
    ntc_packet_t answer = packet;
    fillPacket(answer, NTC_KIND_PROBE, false, masterClock, -1);
    const std::uint64_t probeCounter = packet.data.counter;
    sendTo(answer, *transport_, sender, kMasterPort, auth_ ? &probeCounter : nullptr);
    return synchroniseLocked(kSamplesPerSync);
}

bool NTCSlave::synchroniseLocked(std::size_t enough) {
    if (syncSamples_.size() < enough) {
        return false;
    }
    // Each probe says "the master's clock read this when I left"; the one that
    // arrived soonest after leaving lags least, as NTP and PTP filters take it.
    // The master's clock in a probe is cut to whole milliseconds, which the
    // largest differences also suffer least from. Times are taken relative to
    // the first reception so that a double keeps the nanoseconds.
    const std::int64_t base = syncSamples_.front().receivedAt;
    std::vector<double> lead;
    lead.reserve(syncSamples_.size());
    for (const SyncSample& sample : syncSamples_) {
        lead.push_back(sample.masterClock - static_cast<double>(sample.receivedAt - base) / 1e9);
    }
    const std::size_t take = std::min(kLeastDelayed, lead.size());
    std::partial_sort(lead.begin(), lead.begin() + static_cast<std::ptrdiff_t>(take), lead.end(),
                      std::greater<>());
    double sum = 0;
    for (std::size_t i = 0; i < take; ++i) {
        sum += lead[i];
    }
    setClockReference(sum / static_cast<double>(take), static_cast<double>(base) / 1e9);
    lastBurst_.swap(syncSamples_);
    syncSamples_.clear();
    synchronised_ = true;
    burstUnderWay_ = false;
    return true;
}

void NTCSlave::placeClockLocked(std::uint32_t probeSeq, double delay) {
    // The probe's clock plus its way here is the master's clock at its
    // arrival. Without that probe (a burst the slave did not complete) the
    // clock stays where the probes put it.
    for (const SyncSample& sample : lastBurst_) {
        if (sample.seq == probeSeq) {
            setClockReference(sample.masterClock + delay,
                              static_cast<double>(sample.receivedAt) / 1e9);
            return;
        }
    }
}

void NTCSlave::callBack(const NTCData& data) {
    if (callback_) {
        callback_(&data);
    }
}

}  // namespace vq
