#include "ntc/NTCSlave.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string_view>

namespace vq {

NTCSlave::NTCSlave(const std::string& name, const std::string& address,
                   const std::string& masterAddress)
    : NTCDeviceAbstract(name, address) {
    socket_ = std::make_unique<SocketListener>(NTC_PACKET_SIZE, kListenPort, address);
    if (masterAddress.empty()) {
        askSender_ = std::make_unique<SocketSender>(kMasterPort, address, true);
    } else {
        askSender_ = std::make_unique<SocketSender>(kMasterPort, masterAddress, false);
    }
}

NTCSlave::~NTCSlave() {
    // The listener goes first so that decodeData, which uses replySender_ and the
    // callback, no longer runs while they are released.
    if (socket_) {
        socket_->stop();
    }
    stop();
    replySender_.reset();
    askSender_.reset();
}

bool NTCSlave::start(Callback callback) {
    std::lock_guard lock(threadLock_);
    if (askThread_.joinable()) {
        std::cerr << "NTCSlave::start : already running\n";
        return false;
    }
    // The receive thread reads the callback; it is replaced only while that
    // thread is not running.
    socket_->stop();
    callback_ = std::move(callback);
    socket_->start([this](const unsigned char* data, unsigned long size,
                          const std::string& sender) { decodeData(data, size, sender); });
    running_ = true;
    askThread_ = std::thread([this] { askLoop(); });
    return true;
}

void NTCSlave::stop() {
    std::lock_guard lock(threadLock_);
    running_ = false;
    try {
        if (askThread_.joinable()) {
            askThread_.join();
        }
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
    }
}

bool NTCSlave::isConnected() const {
    return socket_ && socket_->isConnected() && askSender_ && askSender_->isConnected();
}

std::string NTCSlave::masterHost() const {
    std::lock_guard lock(masterHostLock_);
    return masterHost_;
}

std::string NTCSlave::getAddress() const {
    return socket_->getAddress();
}

void NTCSlave::setAddress(const std::string& address) {
    socket_->setAddress(address);
}

void NTCSlave::setMasterAddress(const std::string& masterAddress) {
    askSender_->setAddress(masterAddress);
}

void NTCSlave::askLoop() {
    {
        std::lock_guard lock(syncLock_);
        syncSamples_.clear();
    }
    ntc_packet_t ask{};
    ntc_pkt_init(&ask, getName());
    bool first = true;
    auto lastAsk = std::chrono::steady_clock::now();
    while (running_) {
        const auto now = std::chrono::steady_clock::now();
        if (first || std::chrono::duration<double>(now - lastAsk).count() >= kAskIntervalSeconds) {
            first = false;
            lastAsk = now;
            fillPacket(ask, NTC_KIND_PROBE, false, 0.0, -1);
            sendData(ask, askSender_.get());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void NTCSlave::decodeData(const unsigned char* data, unsigned long size,
                          const std::string& sender) {
    // One bad datagram (a reply socket that cannot be opened, say) must not end
    // the receive thread and with it every later packet.
    try {
        if (replySender_ && replySender_->getAddress() != sender) {
            return;
        }
        if (size != NTC_PACKET_SIZE) {
            std::perror("decodeData : tried to decode non ntc_packet_t");
            return;
        }
        ntc_packet_t packet;
        std::memcpy(&packet, data, sizeof packet);
        handlePacket(packet, sender);
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
    }
}

void NTCSlave::handlePacket(const ntc_packet_t& packet, const std::string& sender) {
    const int result = ntc_pkt_validate(&packet);
    if (result != NTC_PKT_SUCCESS) {
        std::fprintf(stderr, "ntc_pkt_validate: %s\n", ntc_pkt_strerror(result));
        return;
    }
    const std::string name = getName();
    const std::string_view source(packet.source_name, sizeof packet.source_name);
    if (!name.empty() && source.substr(0, name.size()) != name) {
        std::cerr << "NTCSocketListener: skip packet from wrong source\n";
        return;
    }
    const std::int64_t now = monotonicNanos();
    const double v = ntc_pkt_clock_seconds(packet);
    switch (packet.data.kind) {
        case NTC_KIND_PLAY:
            // A repeated play (the state resent after a measurement) must not
            // re-anchor the running timecode by the jitter of its arrival.
            if (std::abs(v - playAt_) >= 0.016) {
                const double tc = getTime();
                setTime(tc, v);
                playAt_ = v;
            }
            break;
        case NTC_KIND_SYNC:
            setTime(ntc_pkt_timecode_seconds(packet), v);
            break;
        case NTC_KIND_PAUSE:
            pauseAt_ = v;
            break;
        case NTC_KIND_STOP:
            stopAt_ = v;
            break;
        case NTC_KIND_PROBE:
            if (!replySender_) {
                replySender_ = std::make_unique<SocketSender>(kMasterPort, sender, false);
                std::lock_guard lock(masterHostLock_);
                masterHost_ = sender;
            }
            if (!handleProbe(packet, now, v)) {
                return;
            }
            break;
        default:
            return;
    }
    callBack(packet.data);
}

bool NTCSlave::handleProbe(const ntc_packet_t& packet, std::int64_t receivedAt,
                           double masterClock) {
    std::lock_guard lock(syncLock_);
    syncSamples_.push_back({receivedAt, masterClock});
    ntc_packet_t answer = packet;
    fillPacket(answer, NTC_KIND_PROBE, false, masterClock, -1);
    sendData(answer, replySender_.get());
    if (syncSamples_.size() < kSamplesPerSync) {
        return false;
    }
    // Reception times are summed as nanoseconds after the first one, so that
    // neither the sum overflows nor a double of seconds since boot loses them.
    const std::int64_t base = syncSamples_.front().receivedAt;
    std::int64_t receivedSum = 0;
    double masterSum = 0;
    for (const SyncSample& sample : syncSamples_) {
        receivedSum += sample.receivedAt - base;
        masterSum += sample.masterClock;
    }
    const double n = static_cast<double>(syncSamples_.size());
    const double meanReceived =
        (static_cast<double>(base) + static_cast<double>(receivedSum) / n) / 1000000.0 / 1000.0;
    setClockReference(masterSum / n, meanReceived);
    syncSamples_.clear();
    synchronised_ = true;
    return true;
}

void NTCSlave::callBack(const NTCData& data) {
    if (callback_) {
        callback_(&data);
    }
}

}  // namespace vq
