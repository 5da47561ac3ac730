#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vq::jackio {

// The connections each of our ports had when last seen, by the port's short
// name ("ltc_out"), so that a port registered again after its server went
// away, or its owner was replaced, gets them back. Written on JACK's
// notification thread, read when a port is opened.
class PortConnections {
  public:
    void remember(const std::string& portName, std::vector<std::string> others);
    std::vector<std::string> recall(const std::string& portName) const;

  private:
    mutable std::mutex lock_;  // guards byPort_
    std::map<std::string, std::vector<std::string>> byPort_;
};

}  // namespace vq::jackio
