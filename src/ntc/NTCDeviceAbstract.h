#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/DatagramTransport.h"
#include "net/SocketListener.h"
#include "net/SocketSender.h"
#include "ntc/NTCAuth.h"
#include "ntc/NTCPacket.h"

namespace vq {

// Where an endpoint's time comes from: steady-clock nanoseconds. Protocol tests
// hand in a virtual one.
using NanoClock = std::function<std::int64_t()>;

// The anchor and the scheduled events, always read and written as one: a packet
// built from a half-written pair (a new anchor clock with the old timecode)
// would move every slave that receives it.
struct NTCTransportState {
    double anchorClock = 0;
    double anchorTimecode = 0;
    double lastClock = 0;  // the clock the timecode stood at when it last moved
    double playAt = -1;    // device-clock times of the last events; negative: none
    double pauseAt = -1;
    double stopAt = -1;
};

// Common base of the NTC endpoints: the listening socket, the address and source
// name written into every packet, and a device clock with three scheduled
// transport events (play, pause, stop) from which state and timecode follow.
//
// The device clock is the endpoint's clock in seconds, less clockEpoch, plus
// clockOffset.
class NTCDeviceAbstract {
  public:
    // With an authenticator every datagram sent is signed and every one
    // received must be.
    NTCDeviceAbstract(std::string name, std::string address, NanoClock clock = {},
                      std::unique_ptr<NTCAuthenticator> auth = nullptr);
    NTCDeviceAbstract(const NTCDeviceAbstract&) = delete;
    NTCDeviceAbstract& operator=(const NTCDeviceAbstract&) = delete;

    virtual void fillPacket(ntc_packet_t& packet, char kind, bool increment, double clockSeconds,
                            double timecodeSeconds);
    // Writes the listener's address and the name into the packet and sends its
    // 148 bytes. False, with nothing sent, without a connected sender or socket.
    virtual bool sendData(ntc_packet_t& packet, SocketSender* sender);
    virtual bool isConnected() const;
    virtual std::string getName() const;
    virtual void setName(const std::string& name);
    // Anchors: at device-clock time clockSeconds the timecode is timecodeSeconds.
    virtual void setTime(double timecodeSeconds, double clockSeconds);
    virtual ~NTCDeviceAbstract();

    // setTime at the device clock now.
    void setTime(double timecodeSeconds);
    double getClock() const;
    void setClockReference(double offset, double epoch);
    bool isPlaying() const;
    bool isPaused() const;
    bool isStopped() const;
    // The timecode now: runs with the clock while playing, stands at the pause
    // time's value while paused, at the last value used otherwise.
    double getTime();
    // Device-clock times of the last scheduled events; negative means none.
    double getPlayAt() const { return transport().playAt; }
    double getPauseAt() const { return transport().pauseAt; }
    double getStopAt() const { return transport().stopAt; }

    // The steady clock in nanoseconds.
    static std::int64_t monotonicNanos();
    // True when this endpoint signs what it sends and takes only signed datagrams.
    bool isAuthenticated() const { return auth_ != nullptr; }
    // This endpoint's clock in nanoseconds (the steady clock unless one was given).
    std::int64_t nowNanos() const { return clock_(); }

  protected:
    enum class Transport { None, Playing, Paused, Stopped };
    // The due event with the latest time decides; on equal times play wins over
    // pause and pause over stop.
    static Transport transportOf(const NTCTransportState& state, double clock);
    Transport transportAt(double clock) const;
    // The timecode at `clock` on `state`'s timeline, moving its lastClock.
    static double timeOf(NTCTransportState& state, double clock);

    NTCTransportState transport() const;
    // Changes the state in one step under its lock; `change` must not call back
    // into this object.
    template <typename Change>
    void changeTransport(Change&& change) {
        std::lock_guard lock(transportLock_);
        change(transport_);
    }
    // The device clock at `nanos` on this endpoint's clock.
    double clockAt(std::int64_t nanos) const;
    // Writes this endpoint's address and name into the packet.
    void stamp(ntc_packet_t& packet) const;
    // With a key, signs the stamped packet, the last thing done to it (an answer
    // names the counter of its probe); the counter used, 0 without a key.
    std::uint64_t seal(ntc_packet_t& packet, const std::uint64_t* echoed = nullptr);
    // Stamps and seals the packet and hands it to `transport`.
    bool sendTo(ntc_packet_t& packet, DatagramTransport& transport, const std::string& address,
                std::uint16_t port, const std::uint64_t* echoed = nullptr);

    std::unique_ptr<SocketListener> socket_;
    const std::string address_;
    const std::unique_ptr<NTCAuthenticator> auth_;  // none without a key

    mutable std::mutex nameLock_;  // guards name_
    std::string name_;

    mutable std::mutex clockReferenceLock_;  // keeps clockEpoch_/clockOffset_ a pair
    double clockEpoch_ = 0;
    double clockOffset_ = 0;

  private:
    NanoClock clock_;
    mutable std::mutex transportLock_;  // guards transport_
    NTCTransportState transport_;
};

}  // namespace vq
