#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/SocketListener.h"
#include "net/SocketSender.h"
#include "ntc/NTCPacket.h"

namespace vq {

// Common base of the NTC endpoints: the listening socket, the address and source
// name written into every packet, and a device clock with three scheduled
// transport events (play, pause, stop) from which state and timecode follow.
//
// The device clock is the steady clock in seconds, less clockEpoch, plus
// clockOffset. Event and anchor times are written by one thread and read by
// others; each is an atomic double.
class NTCDeviceAbstract {
  public:
    NTCDeviceAbstract(std::string name, std::string address);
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
    double getPlayAt() const { return playAt_; }
    double getPauseAt() const { return pauseAt_; }
    double getStopAt() const { return stopAt_; }

    // The steady clock in nanoseconds.
    static std::int64_t monotonicNanos();

  protected:
    enum class Transport { None, Playing, Paused, Stopped };
    // The due event with the latest time decides; on equal times play wins over
    // pause and pause over stop.
    Transport transportAt(double clock) const;

    std::unique_ptr<SocketListener> socket_;
    const std::string address_;

    mutable std::mutex nameLock_;  // guards name_
    std::string name_;

    mutable std::mutex clockReferenceLock_;  // keeps clockEpoch_/clockOffset_ a pair
    double clockEpoch_ = 0;
    double clockOffset_ = 0;

    std::atomic<double> lastClock_{0};
    std::atomic<double> anchorClock_{0};
    std::atomic<double> anchorTimecode_{0};
    std::atomic<double> playAt_{-1};
    std::atomic<double> pauseAt_{-1};
    std::atomic<double> stopAt_{-1};
};

}  // namespace vq
