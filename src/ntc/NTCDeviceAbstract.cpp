/*
 * Derives an endpoint's timecode and play state from a settable device clock, and stamps and signs
 * the packets it sends. No timer advances the state: a query works it out from the clock, the
 * anchor and the scheduled events. Name, clock reference and transport state each have their own
 * lock, and the clock is read before the transport lock is taken. On the sending side the address
 * and name go in first and the signature last.
 */
#include "ntc/NTCDeviceAbstract.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace vq {

NTCDeviceAbstract::NTCDeviceAbstract(std::string name, std::string address, NanoClock clock,
                                     std::unique_ptr<NTCAuthenticator> auth)
    : address_(std::move(address)),
      auth_(std::move(auth)),
      name_(std::move(name)),
      clock_(clock ? std::move(clock) : NanoClock(&NTCDeviceAbstract::monotonicNanos)) {}

NTCDeviceAbstract::~NTCDeviceAbstract() {
    // Stopped here by hand, because socket_ is declared before the name, clock and locks and would
    // otherwise outlive them with its receive thread still running.
    if (socket_) {
        socket_->stop();
        socket_.reset();
    }
}

std::int64_t NTCDeviceAbstract::monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NTCDeviceAbstract::fillPacket(ntc_packet_t& packet, char kind, bool increment,
                                   double clockSeconds, double timecodeSeconds) {
    ntc_pkt_fill(packet, kind, increment, clockSeconds, timecodeSeconds);
}

bool NTCDeviceAbstract::sendData(ntc_packet_t& packet, SocketSender* sender) {
    if (sender == nullptr || !sender->isConnected() || !socket_) {
        return false;
    }
    ntc_pkt_set_addr(packet, socket_->getAddress());
    {
        std::lock_guard lock(nameLock_);
        ntc_pkt_set_source(packet, name_);
    }
    // Signing covers the whole packet, so a byte changed after this would break the tag.
    seal(packet);
    return sender->sendData(&packet, sizeof(packet));
}

void NTCDeviceAbstract::stamp(ntc_packet_t& packet) const {
    ntc_pkt_set_addr(packet, address_);
    std::lock_guard lock(nameLock_);
    ntc_pkt_set_source(packet, name_);
}

std::uint64_t NTCDeviceAbstract::seal(ntc_packet_t& packet, const std::uint64_t* echoed) {
    return auth_ ? auth_->sign(packet, echoed) : 0;
}

bool NTCDeviceAbstract::sendTo(ntc_packet_t& packet, DatagramTransport& transport,
                               const std::string& address, std::uint16_t port,
                               const std::uint64_t* echoed) {
    stamp(packet);
    seal(packet, echoed);
    return transport.sendTo(&packet, sizeof(packet), address, port);
}

bool NTCDeviceAbstract::isConnected() const {
    return socket_ && socket_->isConnected();
}

std::string NTCDeviceAbstract::getName() const {
    std::lock_guard lock(nameLock_);
    return name_;
}

void NTCDeviceAbstract::setName(const std::string& name) {
    std::lock_guard lock(nameLock_);
    name_ = name;
}

void NTCDeviceAbstract::setTime(double timecodeSeconds, double clockSeconds) {
    const double now = getClock();
    changeTransport([&](NTCTransportState& state) {
        state.anchorClock = clockSeconds;
        state.anchorTimecode = timecodeSeconds;
        // With no event due the timecode stands at this clock: setTime(10, 100) called at clock
        // 102 gives 12.
        state.lastClock = now;
    });
}

void NTCDeviceAbstract::setTime(double timecodeSeconds) {
    setTime(timecodeSeconds, getClock());
}

double NTCDeviceAbstract::clockAt(std::int64_t nanos) const {
    const double at = static_cast<double>(nanos) / 1000000.0 / 1000.0;
    std::lock_guard lock(clockReferenceLock_);
    // At 5 s with epoch 2 and offset 100 the device clock shows 103.
    return at - clockEpoch_ + clockOffset_;
}

double NTCDeviceAbstract::getClock() const {
    return clockAt(nowNanos());
}

void NTCDeviceAbstract::setClockReference(double offset, double epoch) {
    std::lock_guard lock(clockReferenceLock_);
    clockOffset_ = offset;
    clockEpoch_ = epoch;
}

NTCTransportState NTCDeviceAbstract::transport() const {
    std::lock_guard lock(transportLock_);
    return transport_;
}

NTCDeviceAbstract::Transport NTCDeviceAbstract::transportOf(const NTCTransportState& state,
                                                            double clock) {
    // The latest event that is due wins; at equal times play beats pause, which
    // beats stop (later in this list wins a tie).
    const std::pair<double, Transport> events[] = {{state.stopAt, Transport::Stopped},
                                                   {state.pauseAt, Transport::Paused},
                                                   {state.playAt, Transport::Playing}};
    Transport result = Transport::None;
    // Lies below the times that count, since a negative one means no event. With playAt 5 and
    // pauseAt 8, clock 7 gives Playing and clock 8 gives Paused.
    double latest = -1;
    for (const auto& [at, kind] : events) {
        if (at >= 0 && at <= clock && at >= latest) {
            latest = at;
            result = kind;
        }
    }
    return result;
}

NTCDeviceAbstract::Transport NTCDeviceAbstract::transportAt(double clock) const {
    return transportOf(transport(), clock);
}

bool NTCDeviceAbstract::isPlaying() const {
    return transportAt(getClock()) == Transport::Playing;
}

bool NTCDeviceAbstract::isPaused() const {
    return transportAt(getClock()) == Transport::Paused;
}

bool NTCDeviceAbstract::isStopped() const {
    return transportAt(getClock()) == Transport::Stopped;
}

// With anchor clock 100, anchor timecode 10, playAt 100 and pauseAt 130, clock 120 gives 30, and
// clock 150 gives 40 because lastClock is set to the pause time, however late the question comes.
// When stopped or without a due event, lastClock stays where the last call or setTime() put it.
double NTCDeviceAbstract::timeOf(NTCTransportState& state, double clock) {
    switch (transportOf(state, clock)) {
        case Transport::Playing:
            state.lastClock = clock;
            break;
        case Transport::Paused:
            state.lastClock = state.pauseAt;
            break;
        default:
            break;
    }
    return state.lastClock - state.anchorClock + state.anchorTimecode;
}

double NTCDeviceAbstract::getTime() {
    const double clock = getClock();
    double time = 0;
    // timeOf() moves lastClock, so it has to work on the shared state under the lock and not on a
    // copy.
    changeTransport([&](NTCTransportState& state) { time = timeOf(state, clock); });
    return time;
}

}  // namespace vq
