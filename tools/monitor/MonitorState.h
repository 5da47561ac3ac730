#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vq {
class NTCSlave;
}

namespace vq::monitor {

// What the monitor learns from the packets a slave applies, fed on the slave's
// receive thread and read by the display loop.
//
// The latency shown is the master's own measurement: a sync packet carries the
// master's clock less that latency, and a synchronised slave receives it when
// its clock reads the master's send time, so the difference is the latency. A
// sync packet sent while the master is paused carries the pause time instead;
// it is recognised by the slave being paused and not used.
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
    mutable std::mutex stateLock_;  // guards the fields below
    bool anchored_ = false;
    double latency_ = -1;
};

// One reading of the slave, for a line.
struct Snapshot {
    std::string master;  // empty before the first probe
    std::string state;   // waiting, playing, paused, stopped, idle
    double time = 0;     // the slave's timecode, seconds
    double latency = -1;
    double offset = 0;  // synchronised clock minus the local monotonic clock, seconds
    double steady = 0;  // local monotonic clock when the time was read, seconds
};

Snapshot takeSnapshot(NTCSlave& slave, const MonitorState& state);

// key=value pairs for scripts.
std::string plainLine(const Snapshot& snapshot, double fps);
// The text of the refreshed terminal line.
std::string liveLine(const Snapshot& snapshot, double fps);

}  // namespace vq::monitor
