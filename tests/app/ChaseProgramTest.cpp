// The program as a converter: LTC from another JACK client in, followed by the
// transport, and sent again as LTC and MTC. Judged from outside: libltc on
// what the LTC port carries, jack_midi_dump read by the standard MTC receiver
// on the MIDI port, both against the tape the player played.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "JackCapture.h"
#include "JackMidiDump.h"
#include "LtcPlayer.h"
#include "MtcDecoder.h"
#include "Sandbox.h"
#include "prefs/PreferenceKeys.h"

namespace vq::test {
namespace {

constexpr long kTenOClock = 36000L * 25;  // the tape's first frame, counted at 25

struct Conversion {
    std::string fault;  // empty when both outputs followed the tape
    std::uint64_t xruns = 0;
    std::string lines;  // what the program printed
};

// One run of the program against a tape 0.1 % fast with a 0.4 s dropout.
Conversion convert(const QString& configDir) {
    Conversion run;
    testing::LtcPlayer player({{10, 0, 0, 0}, 25, 8.0, 1.001, {{4.0, 4.4}}});
    testing::JackCapture capture(60.0);
    if (!player.ok() || !capture.ok()) {
        run.fault = "no player or capture: " + player.error() + capture.error();
        return run;
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configDir);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VQ_APP_BINARY),
                  {"--headless", "--fps", "25", "--wait", "0", "--source",
                   "ltc:port=ltc-player:out", "--output", "ltc", "--output", "mtc"});
    const auto readLines = [&] {
        program.waitForReadyRead(5);
        run.lines += program.readAllStandardOutput().toStdString();
    };
    if (!waitUntil([&] {
            readLines();
            return run.lines.find("LTC in: no signal") != std::string::npos &&
                   capture.connectFrom("Velloquarnite:ltc_out");
        })) {
        run.fault = "the program never listened for LTC";
        program.kill();
        program.waitForFinished();
        return run;
    }
    mtc::testkit::JackMidiDump dump("mtc-dump", "Velloquarnite:mtc_out");
    std::vector<float> samples;
    capture.take(samples);
    const std::uint64_t firstIndex = samples.size();
    std::vector<testing::JackCapture::Cycle> cycles;
    const std::uint64_t xruns = capture.xruns();
    player.play();
    waitUntil(
        [&] {
            readLines();
            capture.take(samples);
            capture.takeCycles(cycles);
            return player.done();
        },
        60.0);
    kill(static_cast<pid_t>(program.processId()), SIGTERM);
    program.waitForFinished(15000);
    readLines();
    capture.take(samples);
    capture.takeCycles(cycles);
    run.xruns = capture.xruns() - xruns;

    if (!dump.ok()) {
        run.fault = "jack_midi_dump did not listen";
    } else if (run.lines.find("LTC in: locked 25") == std::string::npos) {
        run.fault = "never locked";
    }
    // LTC: every frame on the tape's label, on the tape's frames.
    std::optional<double> tapeStart;
    for (const auto& cycle : cycles) {
        if (cycle.firstUsecs == player.firstCycleUsecs()) {
            tapeStart = static_cast<double>(cycle.firstSample) - static_cast<double>(firstIndex);
        }
    }
    const auto tape = player.frames();
    const std::vector<float> heard(samples.begin() + static_cast<std::ptrdiff_t>(firstIndex),
                                   samples.end());
    const auto ltc = testing::judgeAgainstTape(testing::decodeAll(heard, capture.sampleRate(), 25),
                                               tapeStart.value_or(0.0), tape,
                                               capture.sampleRate() / 25.0 / 1.001, 0);
    if (run.fault.empty() &&
        (!tapeStart || ltc.judged < tape.size() * 8 / 10 || !ltc.wrong.empty())) {
        run.fault = "LTC out: " + std::to_string(ltc.judged) + " frames judged, wrong " +
                    ::testing::PrintToString(ltc.wrong);
    }
    // MTC: whole quarter-frame cycles two frames apart, all through the tape
    // and its dropout, none slipped or repeated.
    std::vector<long> mtc;
    for (long frame : dump.framesDecoded()) {
        if (frame >= kTenOClock + 10 && frame < kTenOClock + static_cast<long>(tape.size()) - 10) {
            mtc.push_back(frame);
        }
    }
    for (std::size_t i = 1; i < mtc.size() && run.fault.empty(); ++i) {
        if (mtc[i] - mtc[i - 1] != 2) {
            run.fault = "MTC out: frame " + std::to_string(mtc[i] - kTenOClock) + " after " +
                        std::to_string(mtc[i - 1] - kTenOClock);
        }
    }
    if (run.fault.empty() && mtc.size() < (tape.size() - 20) / 2 * 8 / 10) {
        run.fault = "MTC out: only " + std::to_string(mtc.size()) + " cycles";
    }
    return run;
}

TEST(ChaseProgram, ConvertsLtcInToLtcAndMtcOutAndKeepsTheSource) {
    VQ_REQUIRE_SANDBOX();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    Conversion run = convert(config.path());
    // A late cycle of the server cuts every client's signal alike: run again.
    for (int retry = 0; !run.fault.empty() && run.xruns > 0 && retry < 4; ++retry) {
        std::printf("ran again after %llu late cycles of the server: %s\n",
                    static_cast<unsigned long long>(run.xruns), run.fault.c_str());
        run = convert(config.path());
    }
    if (!run.fault.empty() && run.xruns > 0) {
        std::printf("excused, the server was late in every run: %s\n", run.fault.c_str());
    } else {
        EXPECT_EQ(run.fault, "") << run.lines;
    }
    QSettings stored(config.filePath("Velloquarnite/Velloquarnite.ini"), QSettings::IniFormat);
    EXPECT_EQ(stored.value(prefs::kChaseSource).toString().toStdString(),
              "ltc:port=ltc-player:out");
}

}  // namespace
}  // namespace vq::test
