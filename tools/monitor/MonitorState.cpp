/*
 * Condenses the packets a slave applies into a mean latency, and the slave's condition into lines
 * of text. The receive thread writes through onPacket and the display loop reads through the const
 * getters, all under one lock. takeSnapshot joins those figures with the slave's own, and the two
 * line functions format the copy without asking the slave again.
 */
#include "MonitorState.h"

#include <cstdio>

#include "core/TimecodeText.h"
#include "ntc/NTCPacket.h"
#include "ntc/NTCSlave.h"

namespace vq::monitor {

void MonitorState::onPacket(char kind, double packetClock, double slaveClockNow, bool slavePaused,
                            bool synchronised) {
    std::lock_guard lock(stateLock_);
    if (kind == NTC_KIND_PAUSE) {
        // Kept even before synchronisation, ready for the paused sync packet that is measured
        // against it.
        lastPauseClock_ = packetClock;
        return;
    }
    if (kind != NTC_KIND_SYNC || !synchronised) {
        return;
    }
    anchored_ = true;
    // Stays outside the accepted range, so a paused slave that has seen no pause packet adds no
    // reading.
    double reading = -1;
    if (!slavePaused) {
        // With the slave's clock at 100.0125 and 100.002 in the packet, the reading is 0.010 s.
        reading = slaveClockNow - packetClock - 0.0005;
    } else if (lastPauseClock_ >= 0) {
        reading = packetClock - lastPauseClock_;
    }
    // Beyond a second it is no measurement but a stale clock value.
    if (reading >= -0.0005 && reading < 1.0) {
        // The correction can push a tiny latency just below zero, which counts as 0. The array is
        // a ring: the 17th reading replaces the first.
        readings_[readingCount_ % kReadings] = reading < 0 ? 0 : reading;
        ++readingCount_;
    }
}

bool MonitorState::anchored() const {
    std::lock_guard lock(stateLock_);
    return anchored_;
}

double MonitorState::latencySeconds() const {
    std::lock_guard lock(stateLock_);
    if (readingCount_ == 0) {
        return -1;
    }
    // Until the ring has filled, only the slots written so far count.
    const int n = readingCount_ < kReadings ? readingCount_ : kReadings;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += readings_[i];
    }
    return sum / n;
}

Snapshot takeSnapshot(NTCSlave& slave, const MonitorState& state) {
    Snapshot s;
    s.master = slave.masterHost();
    // Asked first, so that a transport state is named only once the clock is synchronised.
    if (!slave.isSynchronised()) {
        s.state = "waiting";
    } else if (slave.isPlaying()) {
        s.state = "playing";
    } else if (slave.isPaused()) {
        s.state = "paused";
    } else if (slave.isStopped()) {
        s.state = "stopped";
    } else {
        s.state = "idle";
    }
    s.steady = static_cast<double>(NTCDeviceAbstract::monotonicNanos()) / 1e9;
    s.time = slave.getTime();
    // The clocks are read one after the other, so the offset includes the short time between the
    // two readings.
    s.offset = slave.getClock() - s.steady;
    s.latency = state.latencySeconds();
    s.authenticated = slave.isAuthenticated();
    return s;
}

namespace {

std::string compactTimecode(double seconds, const FrameRate& rate) {
    std::string text = secondsToString(seconds, rate);
    std::string compact;
    // Spaces separate the pairs of a plain line, so a value must not contain one.
    for (char c : text) {
        if (c != ' ') {
            compact += c;
        }
    }
    return compact;
}

}  // namespace

std::string plainLine(const Snapshot& s, const FrameRate& rate) {
    char numbers[200];
    // An unknown latency is printed as -1, not scaled to -1000.
    std::snprintf(numbers, sizeof numbers,
                  " time=%.6f timecode=%s latency_ms=%.3f offset_s=%.6f steady=%.6f", s.time,
                  compactTimecode(s.time, rate).c_str(), s.latency < 0 ? -1.0 : s.latency * 1e3,
                  s.offset, s.steady);
    return "master=" + (s.master.empty() ? std::string("-") : s.master) + " state=" + s.state +
           numbers + " authenticated=" + (s.authenticated ? "yes" : "no");
}

std::string liveLine(const Snapshot& s, const FrameRate& rate) {
    if (s.master.empty()) {
        return "waiting for a master ...";
    }
    char latency[32] = "latency -";
    if (s.latency >= 0) {
        std::snprintf(latency, sizeof latency, "latency %.3f ms", s.latency * 1e3);
    }
    char offset[48];
    std::snprintf(offset, sizeof offset, "offset %+.6f s", s.offset);
    return s.master + "  " + s.state + "  " + secondsToString(s.time, rate) + "  " + latency +
           "  " + offset + (s.authenticated ? "  authenticated" : "  not authenticated");
}

}  // namespace vq::monitor
