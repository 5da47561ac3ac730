#include "ntc/NTCDeviceAbstract.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace vq {

NTCDeviceAbstract::NTCDeviceAbstract(std::string name, std::string address)
    : address_(std::move(address)), name_(std::move(name)) {}

NTCDeviceAbstract::~NTCDeviceAbstract() {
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
    if (!sender->sendData(&packet, sizeof(packet))) {
        std::perror("error : sendData");
        return false;
    }
    return true;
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
    anchorClock_ = clockSeconds;
    anchorTimecode_ = timecodeSeconds;
    lastClock_ = getClock();
}

void NTCDeviceAbstract::setTime(double timecodeSeconds) {
    setTime(timecodeSeconds, getClock());
}

double NTCDeviceAbstract::getClock() const {
    const double now = static_cast<double>(monotonicNanos()) / 1000000.0 / 1000.0;
    std::lock_guard lock(clockReferenceLock_);
    return now - clockEpoch_ + clockOffset_;
}

void NTCDeviceAbstract::setClockReference(double offset, double epoch) {
    std::lock_guard lock(clockReferenceLock_);
    clockOffset_ = offset;
    clockEpoch_ = epoch;
}

NTCDeviceAbstract::Transport NTCDeviceAbstract::transportAt(double clock) const {
    // The latest event that is due wins; at equal times play beats pause, which
    // beats stop (later in this list wins a tie).
    const std::pair<double, Transport> events[] = {{stopAt_.load(), Transport::Stopped},
                                                   {pauseAt_.load(), Transport::Paused},
                                                   {playAt_.load(), Transport::Playing}};
    Transport state = Transport::None;
    double latest = -1;
    for (const auto& [at, transport] : events) {
        if (at >= 0 && at <= clock && at >= latest) {
            latest = at;
            state = transport;
        }
    }
    return state;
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

double NTCDeviceAbstract::getTime() {
    const double clock = getClock();
    double x = lastClock_;
    switch (transportAt(clock)) {
        case Transport::Playing:
            x = clock;
            lastClock_ = x;
            break;
        case Transport::Paused:
            x = pauseAt_;
            lastClock_ = x;
            break;
        default:
            break;
    }
    return x - anchorClock_ + anchorTimecode_;
}

}  // namespace vq
