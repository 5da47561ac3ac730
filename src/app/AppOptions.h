#pragma once

#include <string>
#include <vector>

#include "core/FrameRate.h"

namespace vq {

// What the command line asks for. The program takes few options: whether to
// run without a window, whether to start the encoder at once, and the usual
// --help and --version.
struct AppOptions {
    bool headless = false;
    bool start = false;
    bool help = false;
    bool version = false;
    const FrameRate* rate = nullptr;  // --rate NAME: picked and stored as in the window
    std::string error;                // empty when the command line was understood
};

// Reads the arguments after the program name.
AppOptions parseArguments(const std::vector<std::string>& arguments);

std::string usageText();
std::string versionText();

// Whether a window can be shown: X11 or Wayland is named in the environment.
bool displayAvailable();

}  // namespace vq
