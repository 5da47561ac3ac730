#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vq::engine {
class Engine;
}

namespace vq::web {

// One output as the page lists it.
struct WebOutput {
    int id = 0;
    std::string label;   // its kind's label ("LTC")
    std::string state;   // "off", "sending", "waiting", "error"
    std::string reason;  // why it does not send; empty while it does
    std::string device;  // the device or port in use
};

// What the page needs to show the clock and animate it on its own: an anchor
// (the label count `frames`, fractional, stood there at `realtimeNs` on the
// server's wall clock and runs on at `rate` frames a second while `running`)
// and what the window shows beside the clock.
struct WebSnapshot {
    std::string clockState = "stopped";  // playing, paused, stopped, waiting, error
    std::string transport = "stopped";   // the transport's own state
    double frames = 0.0;                 // label count (offset applied, within the day)
    bool running = false;
    std::int64_t realtimeNs = 0;
    double rate = 30.0;  // frames per real second
    int nominal = 30;    // frames counted per second
    bool dropFrame = false;
    std::string rateName = "30";
    std::int64_t labelsPerDay = 0;  // where the count wraps
    std::string source = "free";    // "free", "local", "utc", "chase"
    std::string lock;               // what the time is locked to, as said to the user
    std::string offset;             // "+HH:MM:SS:FF"
    std::string problems;           // the outputs' reasons, joined
    std::vector<WebOutput> outputs;
};

// The transport's anchor and the outputs as the engine has them now (the
// clock state and problems are left to the caller, which knows how the window
// tells them). Reads the clocks once, on the engine's thread.
WebSnapshot snapshotOf(const engine::Engine& engine);

// The snapshot as the JSON message the page reads ({"type":"state",...}).
std::string snapshotJson(const WebSnapshot& snapshot);

}  // namespace vq::web
