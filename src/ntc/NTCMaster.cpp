#include "ntc/NTCMaster.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace vq {

NTCSlaveInfo::NTCSlaveInfo(const std::string& slaveAddress, const std::string& masterName)
    : slaveSender(std::make_unique<SocketSender>(NTCMaster::kSlavePort, slaveAddress, false)) {
    ntc_pkt_init(&packet, masterName);
}

NTCSlaveInfo::~NTCSlaveInfo() {
    if (probeThread.joinable()) {
        try {
            probeThread.join();
        } catch (const std::exception& e) {
            std::cerr << "Exception: " << e.what() << "\n";
        }
    }
}

NTCMaster::NTCMaster(const std::string& name, const std::string& address)
    : NTCDeviceAbstract(name, address) {
    setClockReference(0, static_cast<double>(monotonicNanos()) / 1000000.0 / 1000.0);
    stop();
    socket_ = std::make_unique<SocketListener>(NTC_PACKET_SIZE, kListenPort, address_);
    socket_->start([this](const unsigned char* data, unsigned long size,
                          const std::string& sender) { askCallback(data, size, sender); });
}

NTCMaster::~NTCMaster() {
    try {
        // Bursts under way end at their next probe, also one the receive thread
        // may be waiting for right now; the listener, whose address their sends
        // read, goes only once every probe thread has been waited for.
        closing_ = true;
        if (socket_) {
            socket_->stop();  // no askCallback runs any longer
        }
        decltype(slaves_) slaves;
        {
            std::lock_guard lock(slavesLock_);
            slaves.swap(slaves_);
        }
        slaves.clear();
        socket_.reset();
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
    }
}

double NTCMaster::lead() const {
    double largest = 0;
    for (const auto& [address, slave] : slaves_) {
        std::lock_guard lock(slave->lock);
        largest = std::max(largest, slave->latency);
    }
    return 2 * largest;
}

void NTCMaster::sendEvent(NTCSlaveInfo& slave, char kind, double at) {
    fillPacket(slave.packet, kind, true, std::max(at - slave.latency, 0.0), -1);
    sendData(slave.packet, slave.slaveSender.get());
}

void NTCMaster::sendSync(NTCSlaveInfo& slave) {
    double timecode = getTime();
    double at = isPaused() ? pauseAt_.load() : std::max(getClock() - slave.latency, 0.0);
    if (timecode < 0) {
        // During the lead of a play from zero the timeline is still below zero,
        // which a packet cannot carry (it would keep the previous sync's bytes).
        // Describe the same timeline by its point at zero instead.
        at -= timecode;
        timecode = 0;
    }
    fillPacket(slave.packet, NTC_KIND_SYNC, true, at, timecode);
    sendData(slave.packet, slave.slaveSender.get());
}

void NTCMaster::sendState(NTCSlaveInfo& slave) {
    switch (transportAt(getClock())) {
        case Transport::Playing:
            sendEvent(slave, NTC_KIND_PLAY, playAt_);
            break;
        case Transport::Paused:
            sendEvent(slave, NTC_KIND_PAUSE, pauseAt_);
            break;
        default:
            sendEvent(slave, NTC_KIND_STOP, stopAt_);
            break;
    }
}

void NTCMaster::sendEventToAll(char kind, double at) {
    for (auto& [address, slave] : slaves_) {
        std::lock_guard lock(slave->lock);
        sendEvent(*slave, kind, at);
    }
}

void NTCMaster::sendSyncToAll() {
    for (auto& [address, slave] : slaves_) {
        std::lock_guard lock(slave->lock);
        sendSync(*slave);
    }
}

void NTCMaster::play() {
    std::lock_guard slavesLock(slavesLock_);
    const double at = getClock() + lead();
    // The base's anchor only: this class's setTime would also send syncs.
    NTCDeviceAbstract::setTime(getTime(), at);
    playAt_ = at;
    sendEventToAll(NTC_KIND_PLAY, at);
    sendSyncToAll();
}

void NTCMaster::pause() {
    std::lock_guard slavesLock(slavesLock_);
    const double at = getClock() + lead();
    pauseAt_ = at;
    sendEventToAll(NTC_KIND_PAUSE, at);
    sendSyncToAll();
}

void NTCMaster::stop() {
    double leadSeconds = 0;
    {
        std::lock_guard slavesLock(slavesLock_);
        leadSeconds = lead();
    }
    if (!isStopped()) {
        const double clock = getClock();
        setTime(0, clock);
        stopAt_ = clock + leadSeconds;
    }
    std::lock_guard slavesLock(slavesLock_);
    sendEventToAll(NTC_KIND_STOP, stopAt_);
}

void NTCMaster::setTime(double timecodeSeconds, double clockSeconds) {
    NTCDeviceAbstract::setTime(timecodeSeconds, isPaused() ? pauseAt_.load() : clockSeconds);
    std::lock_guard slavesLock(slavesLock_);
    sendSyncToAll();
}

std::vector<std::string> NTCMaster::slaveAddresses() const {
    std::lock_guard slavesLock(slavesLock_);
    std::vector<std::string> addresses;
    for (const auto& [address, slave] : slaves_) {
        addresses.push_back(address);
    }
    return addresses;
}

double NTCMaster::slaveLatency(const std::string& address) const {
    std::lock_guard slavesLock(slavesLock_);
    const auto it = slaves_.find(address);
    if (it == slaves_.end()) {
        return -1;
    }
    std::lock_guard lock(it->second->lock);
    return it->second->latency;
}

void NTCMaster::askCallback(const unsigned char* data, unsigned long size,
                            const std::string& sender) {
    // One slave's trouble (a sender that cannot open when descriptors run out,
    // a probe thread that cannot start) must not end the receive thread, or the
    // master would never hear from any slave again: drop that datagram only.
    try {
        handleDatagram(data, size, sender);
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
    }
}

void NTCMaster::handleDatagram(const unsigned char* data, unsigned long size,
                               const std::string& sender) {
    if (size != NTC_PACKET_SIZE) {
        std::perror("askCallback : tried to decode non ntc_packet_t");
        return;
    }
    ntc_packet_t packet;
    std::memcpy(static_cast<void*>(&packet), data, sizeof(packet));
    const int result = ntc_pkt_validate(&packet);
    if (result == NTC_PKT_UNKNOWN_ERROR || result == NTC_PKT_INVALID_ACN_PID) {
        std::fprintf(stderr, "ntc_pkt_validate: %s\n", ntc_pkt_strerror(result));
        return;
    }
    if (packet.data.kind != NTC_KIND_PROBE) {
        return;
    }

    NTCSlaveInfo* slave = nullptr;
    {
        std::lock_guard slavesLock(slavesLock_);
        const auto it = slaves_.find(sender);
        if (it != slaves_.end() && packet.data.seq != 0u) {
            slave = it->second.get();
        }
    }
    if (slave == nullptr) {
        // A new slave, or one asking anew. The fresh record takes the old one's
        // place in one step, so that a play, pause or seek made meanwhile still
        // reaches the slave through one record or the other; the old burst is
        // waited for outside slavesLock_, before the new one starts, so that
        // transport calls are not held up.
        auto fresh = std::make_unique<NTCSlaveInfo>(sender, getName());
        slave = fresh.get();
        std::unique_ptr<NTCSlaveInfo> replaced;
        {
            std::lock_guard slavesLock(slavesLock_);
            std::unique_ptr<NTCSlaveInfo>& entry = slaves_[sender];
            replaced = std::move(entry);
            entry = std::move(fresh);
        }
        replaced.reset();
    }
    handleProbePacket(*slave, packet);
}

void NTCMaster::handleProbePacket(NTCSlaveInfo& slave, const ntc_packet_t& packet) {
    bool complete = false;
    {
        std::lock_guard lock(slave.lock);
        if (slave.probing || !slave.samples.empty()) {
            const std::int64_t now = monotonicNanos();
            const std::uint32_t seq = packet.data.seq;
            auto found =
                std::find_if(slave.sentPackets.rbegin(), slave.sentPackets.rend(),
                             [seq](const ntc_packet_t& sent) { return sent.data.seq == seq; });
            if (found != slave.sentPackets.rend()) {
                auto& sample = slave.samples[slave.sentPackets.rend() - found - 1];
                sample.answeredAt = now;
                sample.answered = true;
                ++slave.answers;
            } else {
                --slave.expectedAnswers;
                std::printf("missing index %u\n", seq);
                std::fflush(stdout);
            }
            if (slave.answers >= slave.expectedAnswers) {
                std::int64_t total = 0;
                int answered = 0;
                for (const auto& sample : slave.samples) {
                    if (sample.answered) {
                        total += sample.answeredAt - sample.sentAt;
                        ++answered;
                    }
                }
                slave.latency = answered == 0 ? 0.0 : static_cast<double>(total) / answered / 1e9;
                sendState(slave);
                sendSync(slave);
                slave.samples.clear();
                slave.sentPackets.clear();
                complete = true;
            }
        } else {
            if (slave.probeThread.joinable()) {
                slave.probeThread.join();  // ended already: it cleared probing last
            }
            slave.probing = true;
            slave.expectedAnswers = kProbesPerBurst;
            slave.answers = 0;
            slave.samples.reserve(kProbesPerBurst);
            slave.sentPackets.reserve(kProbesPerBurst);
            try {
                slave.probeThread = std::thread(&NTCMaster::probeLoop, this, std::ref(slave));
            } catch (...) {
                slave.probing = false;
                throw;
            }
        }
    }
    if (complete && slave.probeThread.joinable()) {
        slave.probeThread.join();
    }
}

void NTCMaster::probeLoop(NTCSlaveInfo& slave) {
    for (int i = 0; i < kProbesPerBurst && !closing_; ++i) {
        const std::int64_t t0 = monotonicNanos();
        {
            std::lock_guard lock(slave.lock);
            fillPacket(slave.packet, NTC_KIND_PROBE, true, getClock(), -1);
            ntc_packet_t copy = slave.packet;
            sendData(copy, slave.slaveSender.get());
            slave.samples.push_back(ProbeSample{t0, 0, false});
            slave.sentPackets.push_back(copy);
        }
        // Nothing follows the last probe, so there is nothing to space it from;
        // sleeping there would only hold up whoever waits for this thread.
        if (i + 1 == kProbesPerBurst) {
            break;
        }
        const double remainingMs =
            probeIntervalMs_ - static_cast<double>(monotonicNanos() - t0) / 1000000.0;
        if (remainingMs > 0) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<std::int64_t>(remainingMs * 1000.0)));
        }
    }
    std::lock_guard lock(slave.lock);
    slave.probing = false;
}

}  // namespace vq
