/*
 * Turns command-line arguments into an AppOptions value, and writes the usage text and the manual
 * page from the same option table. parseArguments registers the table's rows with a
 * QCommandLineParser, then lets the rows that were given check their values and store them. A row
 * reports trouble as a short string, which becomes one error line in the result, so nothing here
 * prints or exits. Table order matters, because some rows read what earlier rows stored, above all
 * the frame rate. The text writers rebuild the table and add shared example and reference
 * passages.
 */
#include "app/AppOptions.h"

#include <arpa/inet.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "app/OutputKinds.h"
#include "chase/ChaseSources.h"
#include "core/FrameRate.h"
#include "core/TimecodeText.h"
#include "engine/OutputText.h"
#include "engine/Transport.h"
#include "ltc/LTCEncoderObject.h"

namespace vq {
namespace {

// What the rows read besides the arguments themselves.
struct ParseContext {
    // Both members are borrowed references, so the objects passed to parseArguments must outlive
    // the parse.
    const OutputKinds& kinds;
    const FrameRate& storedRate;
};

// One row per option: the parser, the usage text, the manual page and the
// error lines are all made from it. `apply` gets every value given (in order;
// none for a flag) and returns what is wrong with them, empty when nothing is.
// Rows apply in table order, so a row may read what an earlier one set.
struct OptionRow {
    QStringList names;
    QString valueName;    // empty for a flag
    std::string help;     // lines of at most 60 characters
    std::string accepts;  // what an error says the option takes
    std::function<std::string(const QStringList&, AppOptions&, const ParseContext&)> apply;
};

std::string quoted(const QString& value) {
    return "'" + value.toStdString() + "'";
}

std::optional<double> finiteNumber(const QString& text) {
    bool ok = false;
    // Converting to double also accepts words such as inf and nan, hence the finite test. Callers
    // can then compare ranges without a NaN slipping through, since NaN < 0 is false.
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

const FrameRate& rateInEffect(const AppOptions& options, const ParseContext& context) {
    // A null rate means no --fps was given. The answer is right for a row only if the fps row
    // stands before it in the table; the order typed by the user makes no difference.
    return options.rate != nullptr ? *options.rate : context.storedRate;
}

constexpr const char* kTimeForms = "HH:MM:SS:FF, HH:MM:SS;FF, HH:MM:SS or seconds";

// A flag's row: sets one member.
OptionRow flag(QStringList names, std::string help, bool AppOptions::*member) {
    return {std::move(names),
            {},
            std::move(help),
            {},
            [member](const QStringList&, AppOptions& options, const ParseContext&) {
                // The pointer to member lets one lambda serve any bool option. A flag can't fail,
                // so the returned string is empty.
                options.*member = true;
                return std::string();
            }};
}

// A time option's row: the last value given, read at the rate in effect. A
// label names a time of the day, so its hours run to 23; seconds may reach
// further, as far as the transport places a time.
OptionRow timeRow(QString name, std::string help, std::optional<double> AppOptions::*member) {
    return {{std::move(name)},
            "TIME",
            std::move(help),
            kTimeForms,
            [member](const QStringList& values, AppOptions& options, const ParseContext& context) {
                // The fps row has been applied by now. With --goto 10:00:00:12 --fps 25 the label
                // is still read at 25 fps, although the rate was typed after it.
                const FrameRate& rate = rateInEffect(options, context);
                const TypedTime time =
                    readTypedTime(values.last().toStdString(), rate, TypedHours::WithinDay);
                if (time.problem != TypedTimeProblem::None) {
                    const std::string field = typedTimeProblemText(time.problem, rate);
                    // An empty string would count as success in parseArguments, so a problem
                    // without a text of its own is turned into "bad", which makes refusal() quote
                    // what the option accepts.
                    return field.empty() ? std::string("bad") : field;
                }
                // Typed seconds can run past what a label can express, so the transport's limit is
                // checked separately. The message is built from the constant and follows it if it
                // changes.
                if (time.seconds > engine::kMaxPositionSeconds) {
                    return "times run to " +
                           std::to_string(std::llround(engine::kMaxPositionSeconds)) + " seconds";
                }
                options.*member = time.seconds;
                return std::string();
            }};
}

// A port option's row (TCP or UDP): the last value given, 1 to 65535.
OptionRow portRow(QString name, std::string help, std::string accepts,
                  std::optional<std::uint16_t> AppOptions::*member) {
    return {{std::move(name)},
            "PORT",
            std::move(help),
            std::move(accepts),
            [member](const QStringList& values, AppOptions& options, const ParseContext&) {
                bool ok = false;
                const uint port = values.last().toUInt(&ok);
                // The range is tested on the wide type before the cast: 65536 cast to 16 bits
                // would become 0. Signs and stray letters already make toUInt report failure.
                if (!ok || port == 0 || port > 65535) {
                    return std::string("bad");
                }
                options.*member = static_cast<std::uint16_t>(port);
                return std::string();
            }};
}

// A listening address's row: an IPv4 address of this machine (binding tells
// whether it is one).
OptionRow bindRow(QString name, std::string help, std::string AppOptions::*member) {
    return {{std::move(name)},
            "ADDR",
            std::move(help),
            "an IPv4 address of this machine",
            [member](const QStringList& values, AppOptions& options, const ParseContext&) {
                // Just the form of the address is checked here. An address that belongs to another
                // machine passes, and shows up as wrong when the socket is bound.
                if (!isIpv4Address(values.last().toStdString())) {
                    return std::string("bad");
                }
                options.*member = values.last().toStdString();
                return std::string();
            }};
}

// The order of the rows is part of the logic: kind comes before output, fps before the time and
// offset rows, and time-of-day before source. It is also the order in which the usage text and the
// manual page list the options. The table is built anew on each call, since the accepted kinds
// come from the argument.
std::vector<OptionRow> optionRows(const OutputKinds& kinds) {
    return {
        flag({"headless"},
             "run without a window (the default when neither DISPLAY nor\n"
             "WAYLAND_DISPLAY is set) and print the running timecode",
             &AppOptions::headless),
        flag({"start"}, "start the encoder at launch even if it was stopped last time",
             &AppOptions::start),
        {{"kind"},
         "NAME",
         "output kind, kept as picking it in the window keeps it",
         kinds.names(),
         [](const QStringList& values, AppOptions& o, const ParseContext& c) {
             // With several --kind options the last one wins. The names accepted here and those
             // shown in the error both come from the same OutputKinds.
             const OutputKind* kind = c.kinds.named(values.last().toStdString());
             if (kind == nullptr) {
                 return std::string("bad");
             }
             o.kind = kind->value;
             return std::string();
         }},
        {{"output"},
         "OUTPUT",
         "an output of this run, KIND[:KEY=VALUE,...]; repeat for\n"
         "several at once. offset (-40ms, +2f, -00:00:00:02) and fps\n"
         "for any kind; device and level for ltc; port for mtc; to\n"
         "and interface for artnet",
         kinds.names() + ", each with KEY=VALUE settings",
         [](const QStringList& values, AppOptions& o, const ParseContext& c) {
             const engine::OutputKindTable table = c.kinds.engineKinds();
             // Unlike most value options, every --output counts and adds one entry, in the order
             // typed. The first unreadable one stops the loop; entries already added are dropped
             // with the rest of the options by parseArguments.
             for (const QString& value : values) {
                 const engine::ReadOutput read = engine::readOutputText(value.toStdString(), table);
                 if (!read.config) {
                     // The leading '!' tells refusal() to print the reader's own message alone.
                     // Quoting the last value, as it does otherwise, could name the wrong --output
                     // when several were given.
                     return "!" + read.error;
                 }
                 o.outputs.push_back(*read.config);
             }
             // This works because the kind row has already run, so the clash is found whichever
             // option was typed first.
             if (o.kind) {
                 return std::string("!--kind and --output both choose the outputs; give one");
             }
             return std::string();
         }},
        {{"fps", "rate"},
         "RATE",
         "frame rate, kept for next time",
         frameRateNames(),
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             // frameRateNamed gives null for an unknown name. Refusing that here keeps null free
             // to mean "no rate given" in rateInEffect.
             o.rate = frameRateNamed(values.last().toStdString());
             return std::string(o.rate == nullptr ? "bad" : "");
         }},
        timeRow("start-at",
                "where the timeline starts, kept as the Timeline panel\n"
                "keeps it; the time stands there at this launch",
                &AppOptions::startAt),
        timeRow("goto", "where the time stands at launch (this run only)", &AppOptions::goTo),
        {{"level"},
         "DBFS",
         "LTC level in dBFS, kept for next time (-18 is the\n"
         "usual line-up level)",
         "a level in dBFS from -40 to 0",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             const auto dbfs = readLevelDbfs(values.last().toStdString());
             if (!dbfs) {
                 return std::string("bad");
             }
             o.levelDbfs = *dbfs;
             return std::string();
         }},
        {{"device"},
         "NAME",
         "LTC audio device, as --list-devices names it, kept for\n"
         "next time",
         "a device name --list-devices shows",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             // Trimming serves just this test for a blank name. The name itself is stored as
             // typed, with any outer spaces, because it has to match a listed device.
             if (values.last().trimmed().isEmpty()) {
                 return std::string("bad");
             }
             o.device = values.last().toStdString();
             return std::string();
         }},
        flag({"list-devices"}, "list the LTC audio devices and exit", &AppOptions::listDevices),
        {{"time-of-day"},
         "ZONE",
         "follow the system clock on every output: local or utc\n"
         "(off runs free again); kept as the Source choice keeps it",
         "local, utc or off",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             const std::string value = values.last().toStdString();
             // This option's word for the free-running mode is "off", handled before the lookup.
             // "free" is refused below even if timeModeNamed knows it, so the option takes no more
             // than its help and error lines say.
             o.timeMode =
                 value == "off" ? std::optional(TimeMode::FreeRunning) : timeModeNamed(value);
             return std::string(!o.timeMode || value == "free" ? "bad" : "");
         }},
        {{"source"},
         "SOURCE",
         "where the time comes from, KIND[:KEY=VALUE,...]: free, tod\n"
         "(the time of day; zone=utc), or an input the transport\n"
         "follows: ltc (port, a JACK port to read), mtc (port, a\n"
         "JACK MIDI port) or artnet (interface); with offset, lock\n"
         "(frames, 3), freewheel (seconds, 1) and after (stop or\n"
         "run); kept for next time",
         "free, tod, ltc, mtc or artnet, each with KEY=VALUE settings",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             // The last --source wins. The reader is given the source kinds available to this
             // program, so what it can accept depends on that list as well as on the text.
             const engine::ReadSource read =
                 engine::readSourceText(values.last().toStdString(), chase::availableSourceKinds());
             if (!read.config) {
                 return "!" + read.error;
             }
             o.source = read.config;
             // A source that doesn't chase also sets the time mode. As this row comes after
             // time-of-day, it overrides that option: --time-of-day local --source free ends up
             // free-running. A chasing source leaves the mode as the earlier row set it.
             if (!read.config->chases()) {
                 o.timeMode = read.config->kind == engine::SourceKind::TimeOfDay
                                  ? read.config->zone
                                  : TimeMode::FreeRunning;
             }
             return std::string();
         }},
        {{"offset"},
         "OFFSET",
         "add this signed time to what every output sends, such as\n"
         "-01:00:00:00; kept for next time",
         "+HH:MM:SS:FF or -HH:MM:SS:FF within a day",
         [](const QStringList& values, AppOptions& o, const ParseContext& c) {
             // The offset's frame count depends on the rate, so this row too relies on fps
             // standing earlier in the table. An unreadable text leaves the offset empty, which is
             // what the return line tests.
             const TypedOffset typed =
                 readTypedOffset(values.last().toStdString(), rateInEffect(o, c));
             o.offset = typed.offset;
             return std::string(typed.offset ? "" : "bad");
         }},
        {{"user-bits"},
         "BITS",
         "what LTC's user bits carry: none, date (the date and time\n"
         "zone) or eight hex digits; kept for next time",
         "none, date or eight hex digits",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             const std::string value = values.last().toStdString();
             if (value == "none" || value == "date") {
                 // The two words are tried before the hex reader. They carry no digits of their
                 // own, so the value beside the kind is 0.
                 o.userBits =
                     UserBits{value == "none" ? UserBitsKind::None : UserBitsKind::DateAndZone, 0};
             } else if (const auto hex = readUserBitsHex(value)) {
                 o.userBits = UserBits{UserBitsKind::Hex, *hex};
             } else {
                 return std::string("bad");
             }
             return std::string();
         }},
        {{"connect"},
         "PORT",
         "also connect the JACK output (LTC audio or MTC MIDI) to\n"
         "this JACK port, for this run (repeat for several;\n"
         "jack_lsp lists the ports)",
         "a JACK port, CLIENT:PORT",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             for (const QString& port : values) {
                 // The colon must have text on both sides. In "system:playback_1" it is at index 6
                 // and passes; no colon gives -1 and ":in" gives 0, both refused, as is "system:".
                 // Further colons inside the port name are allowed.
                 if (port.indexOf(QLatin1Char(':')) <= 0 || port.endsWith(QLatin1Char(':'))) {
                     // Several ports may be given, so the message carries the one at fault after
                     // "bad " instead of letting refusal() quote the last.
                     return "bad '" + port.toStdString() + "'";
                 }
                 o.connect.push_back(port.toStdString());
             }
             return std::string();
         }},
        {{"wait"},
         "SEC",
         "headless: exit with status 1 when the output has not\n"
         "started within SEC seconds (default 10; 0 waits for ever)",
         "seconds, 0 or more",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             const auto seconds = finiteNumber(values.last());
             // Zero is let through on purpose: it is the documented way to wait for ever. NaN and
             // infinity were already turned away by finiteNumber.
             if (!seconds || *seconds < 0.0) {
                 return std::string("bad");
             }
             o.waitSeconds = *seconds;
             return std::string();
         }},
        flag({"quiet-status"},
             "headless: print the status line only when the state, kind,\n"
             "rate or output changes, and every 10 minutes, not every\n"
             "second (the default when standard output is the systemd\n"
             "journal; a terminal keeps its one refreshed line)",
             &AppOptions::quietStatus),
        portRow("osc-port",
                "take OSC remote control on this UDP port (off by default).\n"
                "OSC has no authentication: whoever reaches the port\n"
                "controls the timecode",
                "a UDP port from 1 to 65535", &AppOptions::oscPort),
        bindRow("osc-bind",
                "the address OSC listens on (default 127.0.0.1, this\n"
                "machine only)",
                &AppOptions::oscBind),
        portRow("web-port",
                "serve the clock as a web page on this TCP port, for\n"
                "phones and tablets (off by default; the preference\n"
                "PREFERENCES_WEB_PORT turns it on too). Controls need\n"
                "the token --web-token shows",
                "a TCP port from 1 to 65535", &AppOptions::webPort),
        bindRow("web-bind",
                "the address the web page is served on (default\n"
                "127.0.0.1, this machine only; the show network's\n"
                "address of this machine for phones)",
                &AppOptions::webBind),
        flag({"web-token"}, "show the web page's control token and exit",
             &AppOptions::showWebToken),
        {{"artnet-to"},
         "ADDR",
         "send Art-Net to this IPv4 address instead of the interface's\n"
         "broadcast address, for this run (repeat for several)",
         "an IPv4 address",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             // Repeated addresses add up, and a bad one is named by its own text, which need not
             // be the last one typed.
             for (const QString& value : values) {
                 if (!isIpv4Address(value.toStdString())) {
                     return "bad " + quoted(value);
                 }
                 o.artnetTo.push_back(value.toStdString());
             }
             return std::string();
         }},
        {{"interface"},
         "NAME",
         "network interface Art-Net goes out on, for this run",
         "an interface name such as eth0",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             // The name is stored without looking it up, so a misspelt interface isn't noticed
             // during parsing.
             o.netInterface = values.last().toStdString();
             return std::string();
         }},
        {{"ntc-key-file"},
         "FILE",
         "sign NTC with the shared key in FILE and take only signed\n"
         "datagrams (at least 32 bytes, readable by its owner only;\n"
         "kept for later runs, \"\" for none). Without a key NTC has\n"
         "no authentication",
         "a key file",
         [](const QStringList& values, AppOptions& o, const ParseContext&) {
             // Parsing keeps just the path. The file isn't opened here, so its length and
             // permissions play no part in whether the command line is accepted.
             o.ntcKeyFile = values.last().toStdString();
             return std::string();
         }},
        flag({"h", "help"}, "show this text", &AppOptions::help),
        flag({"version"}, "show the version", &AppOptions::version),
    };
}

std::string dashed(const QString& name) {
    // One-letter names get one dash and longer ones two, so "h" becomes -h and "help" becomes
    // --help.
    return (name.size() > 1 ? "--" : "-") + name.toStdString();
}

// The error line of a row whose value was refused. `problem` is "bad" (the
// last value), "bad 'X'" (the value X) or a reason of the row's own.
std::string refusal(const OptionRow& row, const std::string& problem, const QStringList& values) {
    // The row's first name is used whichever alias was typed, so a bad --rate value is reported
    // under --fps.
    const std::string option = dashed(row.names.front());
    const std::string accepts = row.accepts;
    // The prefixes are tested from the most special to the general case, and anything left is
    // taken as a reason. For --osc-port 70000 the row returns "bad", giving "--osc-port takes a
    // UDP port from 1 to 65535, not '70000'". A new reason must not begin with '!' or "bad "
    // unless it means that form.
    if (problem.rfind('!', 0) == 0) {
        return option + ": " + problem.substr(1);  // a reason that names the value itself
    }
    if (problem == "bad") {
        return option + " takes " + accepts + ", not " + quoted(values.last());
    }
    if (problem.rfind("bad ", 0) == 0) {
        return option + " takes " + accepts + ", not " + problem.substr(4);
    }
    return option + ": " + problem + ", not " + quoted(values.last());
}

std::string unknownAsTyped(const QStringList& arguments, const QString& name) {
    for (const QString& argument : arguments) {
        // Cutting at the first '=' lets "--loud=3" match the name "loud" and be reported as
        // "--loud". Both dash forms are compared, since the parser is set to take long names after
        // a single dash.
        const QString bare = argument.section(QLatin1Char('='), 0, 0);
        if (bare == QStringLiteral("--") + name || bare == QStringLiteral("-") + name) {
            return bare.toStdString();
        }
    }
    return name.toStdString();
}

// A value option given last with nothing after it.
const OptionRow* missingValue(const std::vector<OptionRow>& rows, const QStringList& list) {
    // last() needs a non-empty list; parseArguments guarantees it by putting the program name
    // first.
    const QString last = list.last();
    for (const OptionRow& row : rows) {
        for (const QString& name : row.names) {
            if (!row.valueName.isEmpty() && (last == "--" + name || last == "-" + name)) {
                return &row;
            }
        }
    }
    return nullptr;
}

// Example command lines, one per kind; what each kind is usually given.
std::vector<std::pair<std::string, std::string>> examples(const OutputKinds& kinds) {
    std::vector<std::pair<std::string, std::string>> lines;
    // Going through the kinds keeps the examples in step with the program: a new kind gets a plain
    // line with its label even without a branch of its own below.
    for (const OutputKind& kind : kinds.all()) {
        std::string extra;
        std::string what = kind.label + " at the stored rate";
        if (kind.name == "ltc") {
            extra = " --fps 25 --start-at 01:00:00:00 --level -18 --device \"JACK: system\"";
            what = "LTC at 25 fps from 01:00:00:00, at line-up level, to the system playback ports";
        } else if (kind.name == "mtc") {
            extra = " --fps 24 --connect system:midi_playback_1";
            what = "MTC at 24 fps, also to the first MIDI playback port";
        } else if (kind.name == "ntc") {
            extra = " --fps 29.97df --osc-port 9000";
            what = "NTC at 29.97 drop-frame, remote-controlled by OSC";
        } else if (kind.name == "artnet") {
            extra = " --interface eth0 --fps 30";
            what = "Art-Net at 30 fps, broadcast on eth0";
        }
        lines.emplace_back("velloquarnite --headless --start --kind " + kind.name + extra, what);
    }
    lines.emplace_back(
        "velloquarnite --headless --start --fps 25 --output \"ltc:device=JACK: system\" --output "
        "mtc --output artnet:to=10.0.0.5,offset=-40ms --output ntc",
        "LTC, MTC, Art-Net (40 ms behind the others) and NTC at once, from one transport");
    return lines;
}

// The line breaks here are kept in both the usage text and the manual page. The three passages
// below keep theirs in the usage text, while the manual page joins them into paragraphs.
constexpr const char* kDescription =
    "Timecode generator: LTC audio (JACK, PulseAudio or ALSA), MIDI time code, and\n"
    "timecode on the local network (NTC, Art-Net), any mix of them at once from one\n"
    "transport. The set of outputs, frame rate, timeline, LTC level and device, and\n"
    "whether the transport was running are restored from the last session\n"
    "(~/.config/Velloquarnite/Velloquarnite.ini); options apply on top of them.\n";

constexpr const char* kSignals =
    "SIGINT and SIGTERM stop in order, keeping the running state for next time.\n"
    "SIGHUP reads the preferences again and applies them, as daemons do.\n";

constexpr const char* kExitStatus =
    "0 stopped on request; 1 the output did not start within --wait\n"
    "(headless); 2 the command line was not understood.\n";

constexpr const char* kOsc =
    "OSC methods, under /velloquarnite/: start, stop, pause, resume,\n"
    "goto ,s \"HH:MM:SS:FF\" or ,d SECONDS, fps ,s RATE, kind ,s NAME, offset ,s,\n"
    "subscribe and unsubscribe [,s URL] (default: the sender; another port of the\n"
    "sender's own address only). A subscription lapses after 10 s unless renewed.\n"
    "A subscriber gets\n"
    "/velloquarnite/time ,siiiis (text, hours, minutes, seconds, frames, state) at\n"
    "each frame, at most 30 a second, and at every change of state. outputs is\n"
    "answered with /velloquarnite/output ,isisss (number, kind, on, offset, state,\n"
    "reason) per output; output/enable and output/disable ,i N and output/offset\n"
    ",is N OFFSET change one. Anything not understood is answered with\n"
    "/velloquarnite/error and changes nothing.\n";

}  // namespace

std::optional<double> readLevelDbfs(std::string_view text) {
    const auto dbfs =
        finiteNumber(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Both ends are included, so 0 and the floor itself pass while 0.5 is refused. The help text
    // and the error line spell out the range in words and must be changed together with the
    // constant.
    if (!dbfs || *dbfs < LTCEncoderObject::kLevelFloorDbfs || *dbfs > 0.0) {
        return std::nullopt;
    }
    return dbfs;
}

bool isIpv4Address(std::string_view text) {
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// Works in three stages: the parser splits the list, the rows check and store their values, and
// then rules that span two options are tested. The first problem ends the work, and the caller
// learns of it from the error member, so that member must be looked at before any other.
AppOptions parseArguments(const std::vector<std::string>& arguments, const OutputKinds& kinds,
                          const FrameRate& storedRate) {
    const std::vector<OptionRow> rows = optionRows(kinds);
    QCommandLineParser parser;
    // Without this mode "-start" would be read as the separate letters s, t, a, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : rows) {
        // An empty value name is what makes Qt treat the option as a flag that takes no value.
        parser.addOption(
            QCommandLineOption(row.names, QString::fromStdString(row.help), row.valueName));
    }
    QStringList list{QStringLiteral("velloquarnite")};  // the parser skips the program name
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    AppOptions options;
    // parse() reports failure back, where process() would print a message and end the program
    // itself. The causes are tried from the most specific: an unknown name, then a value missing
    // at the end, then Qt's own text for the rest, such as a value given to a flag.
    if (!parser.parse(list)) {
        // Named as typed ("--loud"), not as the parser strips it ("loud").
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            options.error = "unknown option '" + unknownAsTyped(list, unknown.front()) + "'";
        } else if (const OptionRow* row = missingValue(rows, list)) {
            options.error = dashed(row->names.front()) + " needs " + row->valueName.toStdString() +
                            ": " + row->accepts;
        } else {
            options.error = parser.errorText().toStdString();
        }
        return options;
    }
    if (!parser.positionalArguments().isEmpty()) {
        options.error =
            "unexpected argument '" + parser.positionalArguments().front().toStdString() + "'";
        return options;
    }
    const ParseContext context{kinds, storedRate};
    // Rows run in table order, not in the order typed. Asking by the first name is enough, as Qt
    // counts an alias as the same option: --rate 25 is found under "fps".
    for (const OptionRow& row : rows) {
        if (!parser.isSet(row.names.front())) {
            continue;
        }
        const QStringList values = parser.values(row.names.front());
        const std::string problem = row.apply(values, options, context);
        if (!problem.empty()) {
            // The row may have stored part of its values before failing, and earlier rows have
            // stored theirs. A fresh object carries the error without any of them.
            AppOptions refused;
            refused.error = refusal(row, problem, values);
            return refused;
        }
    }
    // This needs the results of two rows, so it waits until the loop is done. isSet tells whether
    // the address was typed, which the plain string member can't show by itself.
    if (parser.isSet(QStringLiteral("osc-bind")) && !options.oscPort) {
        // Said rather than ignored: the user meant OSC to listen somewhere.
        AppOptions refused;
        refused.error = "--osc-bind needs --osc-port: OSC is off without a port";
        return refused;
    }
    if (parser.isSet(QStringLiteral("web-bind")) && !options.webPort) {
        AppOptions refused;
        refused.error = "--web-bind needs --web-port: the web page is off without a port";
        return refused;
    }
    return options;
}

std::string usageText(const OutputKinds& kinds) {
    std::string text = std::string("Usage: velloquarnite [options]\n\n") + kDescription + "\n";
    // Help text starts at this column, counted from 0, on the first line and on the continuation
    // lines alike.
    constexpr std::size_t kHelpColumn = 22;
    for (const OptionRow& row : optionRows(kinds)) {
        std::string head = " ";
        for (const QString& name : row.names) {
            // The head starts as one space, so its size tells whether a name has been added yet.
            // The first name gets a second space, later ones a comma: "  --fps, --rate RATE".
            head += (head.size() > 1 ? ", " : " ") + dashed(name);
        }
        if (!row.valueName.isEmpty()) {
            head += " " + row.valueName.toStdString();
        }
        // At least two spaces separate head and help. "  --fps, --rate RATE" is 20 characters and
        // pads to exactly 22; "  --ntc-key-file FILE" is 21 and grows to 23, so its first help
        // line starts one column later than the rest.
        head.resize(std::max(head.size() + 2, kHelpColumn), ' ');
        std::string help = row.help;
        const std::string accepts = row.accepts;
        if (!accepts.empty()) {
            help += "\n(" + accepts + ")";
        }
        // Indents the continuation lines in place. The search resumes just after the newline
        // found, and the inserted text is spaces only, so the loop moves on to the next original
        // newline and ends.
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1)) {
            help.insert(at + 1, kHelpColumn, ' ');
        }
        text += head + help + "\n";
    }
    text += "\nExamples:\n";
    for (const auto& [line, what] : examples(kinds)) {
        text += "  " + line + "\n      " + what + "\n";
    }
    text += std::string("\n") + kOsc + "\n" + kSignals + "\nExit status:\n" + kExitStatus;
    return text;
}

std::string versionText() {
    return std::string("velloquarnite ") + VQ_VERSION + "\n";
}

namespace {

// Text as roff reads it: hyphens that are minus signs, and no line starting
// with a control character.
std::string roff(std::string text) {
    // Feed this plain text only. Font changes such as \fB must be added around its result, because
    // a backslash passed in is escaped and would be printed.
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // The first character counts as a line start too, so a caller must put the result at the
        // start of a line or accept a harmless zero-width mark before a leading dot or quote.
        if (lineStart && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        if (c == '-') {
            out += "\\-";
        } else if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

std::string joined(std::string text) {
    // Swaps one character for another, so the length stays the same and a trailing newline becomes
    // a trailing space. The manual page can then fill the lines to the reader's width.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

std::string manPageText(const OutputKinds& kinds) {
    // The version is joined by literal concatenation here, so VQ_VERSION has to be a string
    // literal; a variable would not compile.
    std::string page = ".TH VELLOQUARNITE 1 \"\" \"velloquarnite " VQ_VERSION
                       "\" \"User Commands\"\n"
                       ".SH NAME\nvelloquarnite \\- timecode generator\n"
                       ".SH SYNOPSIS\n.B velloquarnite\n[\\fIoptions\\fR]\n"
                       ".SH DESCRIPTION\n" +
                       roff(kDescription) + ".SH OPTIONS\n";
    for (const OptionRow& row : optionRows(kinds)) {
        std::string head;
        for (const QString& name : row.names) {
            // The name is escaped first and then wrapped in bold, which keeps the font codes
            // themselves out of roff().
            head += (head.empty() ? "" : ", ") + std::string("\\fB") + roff(dashed(name)) + "\\fR";
        }
        if (!row.valueName.isEmpty()) {
            head += " \\fI" + row.valueName.toStdString() + "\\fR";
        }
        // Joining comes before escaping, so the hand-broken help has a single line start left for
        // roff() to guard.
        std::string help = joined(row.help);
        const std::string accepts = row.accepts;
        if (!accepts.empty() && !row.valueName.isEmpty()) {
            help += " (" + accepts + ")";
        }
        page += ".TP\n" + head + "\n" + roff(help) + "\n";
    }
    page += ".SH EXAMPLES\n";
    for (const auto& [line, what] : examples(kinds)) {
        // Set as text, not as .B's arguments, whose quotes roff would take away.
        page += ".TP\n\\fB" + roff(line) + "\\fR\n" + roff(what) + "\n";
    }
    // Requests such as .SH must begin a line. The joined passages have lost their final newline,
    // so one is put before each heading that follows them.
    page += ".SH OSC\n" + roff(joined(kOsc)) + "\n.SH SIGNALS\n" + roff(joined(kSignals)) +
            "\n.SH EXIT STATUS\n" + roff(joined(kExitStatus)) +
            "\n.SH FILES\n.TP\n.I ~/.config/Velloquarnite/Velloquarnite.ini\n"
            "the preferences\n"
            ".TP\n.I ~/.config/systemd/user/velloquarnite.service\n"
            "or the installed user unit: runs the headless mode "
            "(\\fBsystemctl \\-\\-user enable \\-\\-now velloquarnite\\fR)\n";
    return page;
}

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display. Just the environment is read; no
    // connection is tried, so a stale value still gives true.
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace vq
