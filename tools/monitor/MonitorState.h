#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/FrameRate.h"

namespace vq {
class NTCSlave;
}

namespace vq::monitor {

// What the monitor learns from the packets a slave applies, fed on the slave's
// receive thread and read by the display loop.
//
// The latency shown is the master's own measurement of this slave, read back
// from what it sends. A running master's sync packet carries its clock less
// that latency, and a synchronised slave receives it when its own clock reads
// the master's send time: the difference is the latency. A paused master's sync
// packet carries the pause time, and the pause packet before it the pause time
// less the latency: again the difference. Packets hold whole milliseconds, cut,
// so single readings are coarse; the figure is the mean of the last readings,
// with the half millisecond that cutting takes off the sent clock on average
// put back.
class MonitorState {
  public:
    void onPacket(char kind, double packetClock, double slaveClockNow, bool slavePaused,
                  bool synchronised);

    // A sync packet has been applied since the clock was synchronised: the
    // slave's state and timecode are the master's.
    bool anchored() const;
    // Seconds; negative until known.
    double latencySeconds() const;

  private:
    static constexpr int kReadings = 16;

    mutable std::mutex stateLock_;  // guards the fields below
    bool anchored_ = false;
    double lastPauseClock_ = -1;
    double readings_[kReadings] = {};
    int readingCount_ = 0;  // readings taken in all
};

// One reading of the slave, for a line.
struct Snapshot {
    std::string master;  // empty before the first probe
    std::string state;   // waiting, playing, paused, stopped, idle
    double time = 0;     // the slave's timecode, seconds
    double latency = -1;
    double offset = 0;           // synchronised clock minus the local monotonic clock, seconds
    double steady = 0;           // local monotonic clock when the time was read, seconds
    bool authenticated = false;  // only datagrams signed with the shared key are taken
};

Snapshot takeSnapshot(NTCSlave& slave, const MonitorState& state);

// key=value pairs for scripts.
std::string plainLine(const Snapshot& snapshot, const FrameRate& rate);
// The text of the refreshed terminal line.
std::string liveLine(const Snapshot& snapshot, const FrameRate& rate);

}  // namespace vq::monitor
