#include "app/AppOptions.h"

#include <cstdlib>

namespace vq {

AppOptions parseArguments(const std::vector<std::string>& arguments) {
    AppOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--rate") {
            options.rate = i + 1 < arguments.size() ? frameRateNamed(arguments[++i]) : nullptr;
            if (options.rate == nullptr) {
                options.error = "--rate needs one of 23.976, 24, 25, 29.97df, 29.97, 30df, 30";
                break;
            }
        } else if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--start") {
            options.start = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            options.error = "unknown option '" + argument + "'";
            break;
        }
    }
    return options;
}

std::string usageText() {
    return "Usage: velloquarnite [--headless] [--start] [--rate RATE]\n"
           "\n"
           "Timecode generator: LTC audio (JACK, PulseAudio or ALSA), MIDI time code and\n"
           "NTC on the local network. The encoder kind, timeline, LTC level and device, and\n"
           "whether the encoder was running are restored from the last session.\n"
           "\n"
           "  --headless  run without a window (the default when neither DISPLAY nor\n"
           "              WAYLAND_DISPLAY is set); prints the running timecode and stops\n"
           "              on SIGINT or SIGTERM, keeping the running state for next time\n"
           "  --start     start the encoder at launch even if it was stopped last time\n"
           "  --rate RATE frame rate, kept for next time: 23.976, 24, 25, 29.97df,\n"
           "              29.97 (non-drop), 30df or 30\n"
           "  --help      show this text\n"
           "  --version   show the version\n";
}

std::string versionText() {
    return std::string("velloquarnite ") + VQ_VERSION + "\n";
}

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace vq
