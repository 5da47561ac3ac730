#include "MonitorOptions.h"

#include <charconv>
#include <cmath>

namespace vq::monitor {
namespace {

std::optional<double> readPositive(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// The application's rate names, and 23.98 as users often write 23.976.
const FrameRate* rateNamed(std::string_view name) {
    return frameRateNamed(name == "23.98" ? std::string_view("23.976") : name);
}

}  // namespace

std::string usageText() {
    return "Usage: velloquarnite-monitor [options]\n"
           "\n"
           "Follows an NTC master on the network as a slave and shows, on one line\n"
           "refreshed 30 times a second, the master's address, its transport state,\n"
           "the timecode, the master's measured latency to this machine and the offset\n"
           "of the synchronised clock from this machine's monotonic clock.\n"
           "\n"
           "Options:\n"
           "  -s, --source NAME    source name to follow (default Velloquarnite;\n"
           "                       an empty name follows any source)\n"
           "  -m, --master ADDR    ask this master directly instead of the group\n"
           "  -g, --group ADDR     multicast group (default 224.0.0.123)\n"
           "  -f, --fps RATE       frame rate of the timecode shown: 23.976, 24, 25,\n"
           "                       29.97df, 29.97 (non-drop), 30df or 30 (default 30)\n"
           "      --once           wait until synchronised to a master, print one plain\n"
           "                       line and exit (status 1 if none within --timeout)\n"
           "  -d, --duration SEC   print plain lines for SEC seconds, then exit\n"
           "  -i, --interval SEC   seconds between plain lines (default 1)\n"
           "  -t, --timeout SEC    how long --once waits for a master (default 15)\n"
           "  -h, --help           this text\n"
           "\n"
           "Plain lines are key=value pairs: master, state (waiting, playing, paused,\n"
           "stopped, idle), time (seconds), timecode, latency_ms (-1 until known),\n"
           "offset_s and steady (this machine's monotonic clock, seconds).\n"
           "The master listens on UDP port 1313, the monitor on port 1312.\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    MonitorOptions& o = parsed.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                parsed.error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto number = [&](auto assign) {
            std::string text;
            if (!value(text)) {
                return;
            }
            const auto read = readPositive(text);
            if (!read) {
                parsed.error = arg + " needs a positive number, not \"" + text + "\"";
                return;
            }
            assign(*read);
        };
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-s" || arg == "--source") {
            value(o.source);
        } else if (arg == "-m" || arg == "--master") {
            value(o.master);
        } else if (arg == "-g" || arg == "--group") {
            value(o.group);
        } else if (arg == "-f" || arg == "--fps") {
            std::string name;
            if (value(name)) {
                o.rate = rateNamed(name);
                if (o.rate == nullptr) {
                    parsed.error = arg + " needs a rate from the list, not \"" + name + "\"";
                }
            }
        } else if (arg == "--once") {
            o.once = true;
        } else if (arg == "-d" || arg == "--duration") {
            number([&](double v) { o.duration = v; });
        } else if (arg == "-i" || arg == "--interval") {
            number([&](double v) { o.interval = v; });
        } else if (arg == "-t" || arg == "--timeout") {
            number([&](double v) { o.timeout = v; });
        } else {
            parsed.error = "unknown option \"" + arg + "\"";
        }
        if (!parsed.error.empty()) {
            return parsed;
        }
    }
    if (o.once && o.duration) {
        parsed.error = "--once and --duration exclude each other";
    } else if (o.group.empty()) {
        parsed.error = "--group needs an address";
    }
    return parsed;
}

}  // namespace vq::monitor
