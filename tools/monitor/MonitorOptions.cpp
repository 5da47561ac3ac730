/*
 * Turns the monitor's command line into checked options and builds the help text.
 * QCommandLineParser splits the arguments, and parseOptions then writes only the options that were
 * given over the struct's defaults. Every refusal comes back as text in the error field, so a
 * caller must look at that before the options, which may be only partly filled by then. The help
 * text is written by hand apart from the fps entry, so a change of an option or a default has to
 * be made there as well.
 */
#include "MonitorOptions.h"

#include <QCommandLineParser>
#include <QStringList>
#include <charconv>
#include <cmath>

namespace vq::monitor {
namespace {

// The whole text must be one number: "1.5" gives 1.5, while "1.5s", " 2" and an empty text give
// nothing. from_chars ignores the locale, so the decimal sign is a point on every machine.
std::optional<double> readPositive(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan", which pass the first two tests and are stopped by
    // isfinite.
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// The application's rate names, and 23.98 as users often write 23.976.
const FrameRate* rateNamed(std::string_view name) {
    // Null when no rate has the name; parseOptions turns that into an error.
    return frameRateNamed(name == "23.98" ? std::string_view("23.976") : name);
}

// An option's lines of the usage: `help` wrapped in the column after `option`,
// within 79 characters.
std::string optionLines(std::string_view option, std::string_view help) {
    constexpr std::size_t kHelpColumn = 23;
    constexpr std::size_t kWidth = 79;
    std::string text = "  " + std::string(option);
    // "  -f, --fps RATE" has 16 characters and gets 7 spaces. resize would cut a longer text at
    // the column, so an option must stay short enough to leave a gap before its help.
    text.resize(kHelpColumn, ' ');
    std::size_t lineStart = 0;
    bool first = true;
    while (!help.empty()) {
        const std::size_t end = help.find(' ');
        const std::string_view word = help.substr(0, end);
        // The 1 is the space before the word: a line of 70 characters still takes a word of 8, but
        // a word of 9 starts a new line. The first word stays beside its option whatever its
        // length.
        if (!first && text.size() - lineStart + 1 + word.size() > kWidth) {
            text += '\n';
            lineStart = text.size();
            text.append(kHelpColumn, ' ');
        } else if (!first) {
            text += ' ';
        }
        text += word;
        first = false;
        // The last word has no space after it. npos + 1 wraps to 0, so without this case substr
        // would return the same word again and the loop would never end.
        help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    return text + '\n';
}

}  // namespace

std::string usageText() {
    const std::string fps = optionLines(
        "-f, --fps RATE", "frame rate of the timecode shown: " + frameRateNames() +
                              " (df: drop-frame; default " +
                              std::string(frameRateForTag(kDefaultFrameRateTag).name) + ")");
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
           "  -g, --group ADDR     multicast group (default 224.0.0.123)\n" +
           fps +
           "      --once           wait until synchronised to a master, print one plain\n"
           "                       line and exit (status 1 if none within --timeout)\n"
           "  -d, --duration SEC   print plain lines for SEC seconds, then exit\n"
           "  -i, --interval SEC   seconds between plain lines (default 1)\n"
           "  -t, --timeout SEC    how long --once waits for a master (default 15)\n"
           "  -k, --ntc-key-file FILE\n"
           "                       follow a master that requires this shared key (the\n"
           "                       file's bytes, at least 32, readable by its owner\n"
           "                       only); only datagrams signed with it are taken\n"
           "  -h, --help           this text\n"
           "\n"
           "Plain lines are key=value pairs: master, state (waiting, playing, paused,\n"
           "stopped, idle), time (seconds), timecode, latency_ms (-1 until known),\n"
           "offset_s and steady (this machine's monotonic clock, seconds).\n"
           "The master listens on UDP port 1313, the monitor on port 1312.\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    QCommandLineParser parser;
    // Without a value name the parser treats the option as a plain switch and takes no argument
    // for it.
    const auto option = [&](QStringList names, QString valueName = {}) {
        parser.addOption(QCommandLineOption(names, {}, valueName));
    };
    option({"s", "source"}, "NAME");
    option({"m", "master"}, "ADDR");
    option({"g", "group"}, "ADDR");
    option({"f", "fps"}, "RATE");
    option({"once"});
    option({"d", "duration"}, "SEC");
    option({"i", "interval"}, "SEC");
    option({"t", "timeout"}, "SEC");
    option({"k", "ntc-key-file"}, "FILE");
    option({"h", "help"});
    // The parser skips the first entry as the program's name; without it the user's first argument
    // would be lost.
    QStringList list{QStringLiteral("velloquarnite-monitor")};
    for (const std::string& arg : args) {
        list << QString::fromStdString(arg);
    }
    ParsedOptions parsed;
    MonitorOptions& o = parsed.options;
    // parse() hands an error back, where process() would print it and exit by itself.
    if (!parser.parse(list)) {
        parsed.error = parser.errorText().toStdString();
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.error =
            "unexpected argument \"" + parser.positionalArguments().front().toStdString() + "\"";
        return parsed;
    }
    const auto text = [&](const char* name) { return parser.value(name).toStdString(); };
    // An absent option keeps its default. A bad number leaves the field alone and sets the error;
    // if several are bad, the last one read is the one reported.
    const auto number = [&](const char* name, auto assign) {
        if (!parser.isSet(name)) {
            return;
        }
        const auto read = readPositive(text(name));
        if (!read) {
            parsed.error =
                std::string("--") + name + " needs a positive number, not \"" + text(name) + "\"";
            return;
        }
        assign(*read);
    };
    // Help does not end the parsing: a bad value given beside it is still an error.
    o.help = parser.isSet("help");
    o.once = parser.isSet("once");
    if (parser.isSet("source")) {
        o.source = text("source");
    }
    if (parser.isSet("master")) {
        o.master = text("master");
    }
    if (parser.isSet("group")) {
        o.group = text("group");
    }
    o.keyFile = text("ntc-key-file");
    if (parser.isSet("fps")) {
        o.rate = rateNamed(text("fps"));
        if (o.rate == nullptr) {
            parsed.error = "--fps takes " + frameRateNames() + ", not \"" + text("fps") + "\"";
            return parsed;
        }
    }
    number("duration", [&](double v) { o.duration = v; });
    number("interval", [&](double v) { o.interval = v; });
    number("timeout", [&](double v) { o.timeout = v; });
    // Leaves before the checks below, which would replace the message about a bad number with
    // their own.
    if (!parsed.error.empty()) {
        return parsed;
    }
    if (o.once && o.duration) {
        parsed.error = "--once and --duration exclude each other";
    } else if (o.group.empty()) {
        // The default group is not empty, so this is reached only by an empty value given
        // explicitly.
        parsed.error = "--group needs an address";
    } else if (parser.isSet("ntc-key-file") && o.keyFile.empty()) {
        // isSet tells an empty file name from no option at all. main takes an empty keyFile to
        // mean no key, so letting it through would start the monitor without one.
        parsed.error = "--ntc-key-file needs a file";
    }
    return parsed;
}

}  // namespace vq::monitor
