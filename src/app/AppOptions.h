#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/FrameRate.h"

namespace vq {

class OutputKinds;

// What the command line asks for: whether to run without a window, whether to
// start the encoder at once, which rate and output kind, where Art-Net goes,
// and the usual --help and --version.
struct AppOptions {
    bool headless = false;
    bool start = false;
    bool help = false;
    bool version = false;
    const FrameRate* rate = nullptr;          // --rate, from the table of rates
    std::optional<std::int32_t> kind;         // stored value of the kind --kind names
    std::vector<std::string> artnetTo;        // --artnet-to addresses, in order
    std::optional<std::string> netInterface;  // --interface
    std::string error;                        // empty when the command line was understood
};

// Reads the arguments after the program name; the kinds --kind takes come
// from `kinds`.
AppOptions parseArguments(const std::vector<std::string>& arguments, const OutputKinds& kinds);

std::string usageText(const OutputKinds& kinds);
std::string versionText();

// Whether a window can be shown: X11 or Wayland is named in the environment.
bool displayAvailable();

}  // namespace vq
