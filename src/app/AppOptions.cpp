#include "app/AppOptions.h"

#include <arpa/inet.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cstdlib>

#include "app/OutputKinds.h"

namespace vq {
namespace {

// "23.976, 24, 25, 29.97df, 29.97, 30df or 30"
std::string rateNames() {
    std::string text;
    const auto rates = frameRates();
    for (std::size_t i = 0; i < rates.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::string(rates[i].name);
    }
    return text;
}

// One row per option: the parser and the usage text are both made from it.
struct OptionRow {
    QStringList names;
    QString valueName;  // empty for a flag
    std::string help;
};

std::vector<OptionRow> optionRows(const OutputKinds& kinds) {
    return {
        {{"headless"},
         {},
         "run without a window (the default when neither DISPLAY nor\n"
         "WAYLAND_DISPLAY is set); prints the running timecode and stops\n"
         "on SIGINT or SIGTERM, keeping the running state for next time"},
        {{"start"}, {}, "start the encoder at launch even if it was stopped last time"},
        {{"rate"}, "RATE", "frame rate, kept for next time: " + rateNames()},
        {{"kind"},
         "NAME",
         "output kind: " + kinds.names() +
             "\n(kept as the choice, as picking it in the window is)"},
        {{"artnet-to"},
         "ADDR",
         "send Art-Net to this IPv4 address instead of the interface's\n"
         "broadcast address (repeat for several)"},
        {{"interface"}, "NAME", "network interface Art-Net goes out on (e.g. eth0)"},
        {{"h", "help"}, {}, "show this text"},
        {{"version"}, {}, "show the version"},
    };
}

std::string unknownAsTyped(const QStringList& arguments, const QString& name) {
    for (const QString& argument : arguments) {
        const QString bare = argument.section(QLatin1Char('='), 0, 0);
        if (bare == QStringLiteral("--") + name || bare == QStringLiteral("-") + name) {
            return bare.toStdString();
        }
    }
    return name.toStdString();
}

bool isIpv4Address(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

AppOptions parseArguments(const std::vector<std::string>& arguments, const OutputKinds& kinds) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : optionRows(kinds)) {
        parser.addOption(
            QCommandLineOption(row.names, QString::fromStdString(row.help), row.valueName));
    }
    QStringList list{QStringLiteral("velloquarnite")};  // the parser skips the program name
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    AppOptions options;
    if (!parser.parse(list)) {
        // Named as typed ("--loud"), not as the parser strips it ("loud").
        const QStringList unknown = parser.unknownOptionNames();
        options.error = unknown.isEmpty()
                            ? parser.errorText().toStdString()
                            : "unknown option '" + unknownAsTyped(list, unknown.front()) + "'";
        return options;
    }
    if (!parser.positionalArguments().isEmpty()) {
        options.error =
            "unexpected argument '" + parser.positionalArguments().front().toStdString() + "'";
        return options;
    }
    options.headless = parser.isSet(QStringLiteral("headless"));
    options.start = parser.isSet(QStringLiteral("start"));
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    if (parser.isSet(QStringLiteral("rate"))) {
        options.rate = frameRateNamed(parser.value(QStringLiteral("rate")).toStdString());
        if (options.rate == nullptr) {
            options.error = "--rate needs one of " + rateNames();
            return options;
        }
    }
    if (parser.isSet(QStringLiteral("kind"))) {
        const std::string name = parser.value(QStringLiteral("kind")).toStdString();
        const OutputKind* kind = kinds.named(name);
        if (kind == nullptr) {
            options.error = "unknown kind '" + name + "' (one of " + kinds.names() + ")";
            return options;
        }
        options.kind = kind->value;
    }
    for (const QString& value : parser.values(QStringLiteral("artnet-to"))) {
        const std::string address = value.toStdString();
        if (!isIpv4Address(address)) {
            options.error = "--artnet-to takes an IPv4 address, not '" + address + "'";
            return options;
        }
        options.artnetTo.push_back(address);
    }
    if (parser.isSet(QStringLiteral("interface"))) {
        options.netInterface = parser.value(QStringLiteral("interface")).toStdString();
    }
    return options;
}

std::string usageText(const OutputKinds& kinds) {
    std::string text =
        "Usage: velloquarnite [options]\n"
        "\n"
        "Timecode generator: LTC audio (JACK, PulseAudio or ALSA), MIDI time code, and\n"
        "timecode on the local network (NTC, Art-Net). The output kind, frame rate,\n"
        "timeline, LTC level and device, and whether the encoder was running are\n"
        "restored from the last session (~/.config/Velloquarnite/Velloquarnite.ini).\n"
        "\n";
    constexpr std::size_t kHelpColumn = 20;
    for (const OptionRow& row : optionRows(kinds)) {
        std::string head = " ";
        for (const QString& name : row.names) {
            head += (head.size() > 1 ? ", " : " ") + std::string(name.size() > 1 ? "--" : "-") +
                    name.toStdString();
        }
        if (!row.valueName.isEmpty()) {
            head += " " + row.valueName.toStdString();
        }
        head.resize(std::max(head.size() + 2, kHelpColumn), ' ');
        std::string help = row.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1)) {
            help.insert(at + 1, kHelpColumn, ' ');
        }
        text += head + help + "\n";
    }
    return text;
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
