#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/FrameRate.h"

namespace vq::monitor {

struct MonitorOptions {
    std::string source = "Velloquarnite";
    std::string master;  // empty: ask the group
    std::string group = "224.0.0.123";
    const FrameRate* rate = &frameRateForTag(kDefaultFrameRateTag);  // of the timecode shown
    bool once = false;
    std::optional<double> duration;  // seconds of plain lines, then exit
    double interval = 1.0;           // seconds between plain lines
    double timeout = 15.0;           // seconds to wait for a master with --once
    std::string keyFile;             // the shared NTC key; empty: none
    bool help = false;
};

// The options, or the reason they cannot be used (empty `error` when fine).
struct ParsedOptions {
    MonitorOptions options;
    std::string error;
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace vq::monitor
