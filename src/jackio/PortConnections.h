#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vq::jackio {

// The connections each of our ports had when last seen, by the port's short
// name ("ltc_out"), so that a port registered again after its server went
// away, or its owner was replaced, gets them back. Written on JACK's
// notification thread, read when a port is opened.
//
// A server on its way out drops the connections of the ports it closes, and
// may tell of that before it tells of its shutdown; connections dropped
// shortly before the shutdown are put back then (forgetDropsSince).
class PortConnections {
  public:
    using Clock = std::chrono::steady_clock;

    void remember(const std::string& portName, std::vector<std::string> others);
    std::vector<std::string> recall(const std::string& portName) const;
    // Puts back the connections dropped at or after `since`.
    void forgetDropsSince(Clock::time_point since);

  private:
    struct Drop {
        Clock::time_point at;
        std::string other;
    };
    struct Entry {
        std::vector<std::string> now;
        std::vector<Drop> drops;  // the last few seconds' only
    };
    mutable std::mutex lock_;  // guards byPort_
    std::map<std::string, Entry> byPort_;
};

}  // namespace vq::jackio
