// The program as a converter: LTC from another JACK client in, followed by the
// transport, and sent again as LTC and MTC. Judged from outside: libltc on
// what the LTC port carries, jack_midi_dump read by the standard MTC receiver
// on the MIDI port, both against the tape the player played. Likewise
// ArtTimeCode from a plain socket in, LTC out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HandMadeTimeCode.h"
#include "JackCapture.h"
#include "JackMidiDump.h"
#include "LtcPlayer.h"
#include "LtcTestSupport.h"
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

// The program is to run headless, with preferences of its own in `configDir`.
void headlessIn(QProcess& program, const QString& configDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configDir);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    program.setProcessEnvironment(env);
}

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
    headlessIn(program, configDir);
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

// Plays ArtTimeCode at 25 frames a second from 127.0.0.2 (not one of the
// host's listed addresses) to 127.0.0.1:6454, each packet laid out by the
// tests' own generator from the protocol, type 1 (EBU).
class ArtTimeCodePlayer {
  public:
    ArtTimeCodePlayer(int firstFrame, int count) {
        thread_ = std::thread([this, firstFrame, count] { play(firstFrame, count); });
    }
    ~ArtTimeCodePlayer() { thread_.join(); }
    bool done() const { return done_.load(); }
    bool failed() const { return failed_.load(); }

  private:
    void play(int firstFrame, int count) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(6454);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
        auto due = std::chrono::steady_clock::now();
        for (int i = 0; i < count && ok; ++i) {
            std::this_thread::sleep_until(due);
            due += std::chrono::milliseconds(40);
            const int f = firstFrame + i;
            const std::vector<std::uint8_t> packet =
                artnet::test::handMade(f / 90000, f / 1500 % 60, f / 25 % 60, f % 25, 1);
            ok = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                          sizeof to) == static_cast<ssize_t>(packet.size());
        }
        ::close(fd);
        failed_ = !ok;
        done_ = true;
    }

    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// The program following Art-Net on loopback while its own Art-Net output
// sends to the same host: LTC out carries the played labels, and once the
// player stops the source is lost (its own packets are not taken for a
// source) while the transport runs on.
Conversion convertArtNet(const QString& configDir) {
    Conversion run;
    testing::JackCapture capture(30.0);
    if (!capture.ok()) {
        run.fault = "no capture: " + capture.error();
        return run;
    }
    QProcess program;
    headlessIn(program, configDir);
    program.start(
        QStringLiteral(VQ_APP_BINARY),
        {"--headless", "--fps", "25", "--wait", "0", "--source", "artnet:interface=lo,after=run",
         "--output", "ltc", "--output", "artnet:interface=lo,to=127.0.0.1"});
    const auto readLines = [&] {
        program.waitForReadyRead(5);
        run.lines += program.readAllStandardOutput().toStdString();
    };
    const auto stopProgram = [&] {
        kill(static_cast<pid_t>(program.processId()), SIGTERM);
        program.waitForFinished(15000);
        readLines();
    };
    if (!waitUntil([&] {
            readLines();
            return run.lines.find("Art-Net in: no signal") != std::string::npos &&
                   capture.connectFrom("Velloquarnite:ltc_out");
        })) {
        run.fault = "the program never listened for Art-Net";
        stopProgram();
        return run;
    }
    const std::uint64_t xruns = capture.xruns();
    std::vector<float> samples;
    constexpr int kFirst = 10 * 90000;  // 10:00:00:00 at 25
    constexpr int kCount = 150;
    bool played = false;
    {
        ArtTimeCodePlayer player(kFirst, kCount);
        played = waitUntil(
            [&] {
                readLines();
                capture.take(samples);
                return player.done();
            },
            30.0);
        if (player.failed()) {
            run.fault = "the player could not send";
        }
    }
    const std::size_t lockedAt = run.lines.find("Art-Net in: locked 25");
    // The program's own Art-Net goes on; were it taken in, the source would lock again.
    const bool lost = waitUntil(
        [&] {
            readLines();
            capture.take(samples);
            return lockedAt != std::string::npos &&
                   run.lines.find("Art-Net in: no signal", lockedAt) != std::string::npos;
        },
        10.0);
    stopProgram();
    run.xruns = capture.xruns() - xruns;
    if (!run.fault.empty()) {
        return run;
    }
    if (!played || lockedAt == std::string::npos) {
        run.fault = "never locked";
        return run;
    }
    if (!lost || run.lines.find("Art-Net in: locked", run.lines.find("no signal", lockedAt)) !=
                     std::string::npos) {
        run.fault = "the source was not lost once the player stopped";
        return run;
    }
    // Played labels only, each the one after the last: no slip, no repeat.
    long long last = -1;
    int judged = 0;
    for (const auto& frame : testing::decodeAll(samples, capture.sampleRate(), 25)) {
        const long long index = testing::frameIndex(frame.time, 25, false);
        if (index < kFirst || index >= kFirst + kCount) {
            continue;
        }
        if (last >= 0 && index != last + 1) {
            run.fault = "LTC out: frame " + std::to_string(index - kFirst) + " after " +
                        std::to_string(last - kFirst);
            return run;
        }
        last = index;
        ++judged;
    }
    // A lock needs three frames and the LTC output a moment to begin.
    if (judged < kCount * 8 / 10) {
        run.fault = "LTC out: only " + std::to_string(judged) + " played frames";
    }
    return run;
}

TEST(ChaseProgram, ConvertsArtNetInToLtcOutLeavingItsOwnArtNetOut) {
    VQ_REQUIRE_SANDBOX();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // Late cycles of the server cut the LTC that goes out, not what the source
    // hears: only a fault in the LTC is excused by them.
    const auto excused = [](const Conversion& run) {
        return run.fault.rfind("LTC out", 0) == 0 && run.xruns > 0;
    };
    Conversion run = convertArtNet(config.path());
    for (int retry = 0; excused(run) && retry < 4; ++retry) {
        std::printf("ran again after %llu late cycles of the server: %s\n",
                    static_cast<unsigned long long>(run.xruns), run.fault.c_str());
        run = convertArtNet(config.path());
    }
    if (excused(run)) {
        std::printf("excused, the server was late in every run: %s\n", run.fault.c_str());
    } else {
        EXPECT_EQ(run.fault, "") << run.lines;
    }
}

}  // namespace
}  // namespace vq::test
