#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdarg>
#include <cstring>
#include <tuple>

#include "AppTestSupport.h"
#include "Sandbox.h"
#include "app/HeadlessRunner.h"
#include "core/FrameRate.h"
#include "core/TimeSource.h"
#include "prefs/PreferenceKeys.h"

namespace vq::test {
namespace {

// The program itself, run as a child with a preferences store of its own and
// no display.
class HeadlessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(config_.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config_.path());
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        program_.setProcessEnvironment(env);
    }

    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }

    void launch(const QStringList& arguments) {
        program_.start(QStringLiteral(VQ_APP_BINARY), arguments);
        ASSERT_TRUE(program_.waitForStarted(5000));
    }

    // Reads standard output until a line matches; returns the match (empty when
    // none came within the time).
    QRegularExpressionMatch waitForLine(const QString& pattern, int timeoutMs = 15000) {
        const QRegularExpression re(pattern);
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < timeoutMs) {
            while (program_.canReadLine()) {
                const QString line = QString::fromUtf8(program_.readLine()).trimmed();
                seen_ << line;
                QRegularExpressionMatch m = re.match(line);
                if (m.hasMatch()) {
                    return m;
                }
            }
            if (!program_.waitForReadyRead(200) && program_.state() == QProcess::NotRunning) {
                break;
            }
        }
        return {};
    }

    // Sends the signal and returns the exit code of a normal exit (-1 otherwise).
    int endWith(int signalNumber) {
        kill(static_cast<pid_t>(program_.processId()), signalNumber);
        if (!program_.waitForFinished(15000) || program_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return program_.exitCode();
    }

    QVariant stored(const char* key) {
        QSettings store(config_.filePath("Velloquarnite/Velloquarnite.ini"), QSettings::IniFormat);
        return store.value(key);
    }
    void store(const char* key, const QVariant& value) {
        QSettings store(config_.filePath("Velloquarnite/Velloquarnite.ini"), QSettings::IniFormat);
        store.setValue(key, value);
    }

    std::string seen() const { return seen_.join('\n').toStdString(); }

    QTemporaryDir config_;
    QProcess program_;
    QStringList seen_;
};

// Time, rate, output, state and, when the output does nothing, why.
const QString kTimeLine = QStringLiteral(
    R"(^(\d\d):(\d\d):(\d\d)[:;](\d\d)  (?:[0-9.]+(?: DF| ND)?)  (LTC|MTC|NTC|Art-Net)(?: → .+)?  )"
    R"((playing|paused|stopped)(?: \(.+\))?$)");

TEST_F(HeadlessTest, HelpVersionAndUnknownOptions) {
    launch({"--help"});
    ASSERT_TRUE(program_.waitForFinished(10000));
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_TRUE(program_.readAllStandardOutput().contains("--headless"));

    launch({"--version"});
    ASSERT_TRUE(program_.waitForFinished(10000));
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_TRUE(program_.readAllStandardOutput().startsWith("velloquarnite "));

    launch({"--headless", "--loud"});
    ASSERT_TRUE(program_.waitForFinished(10000));
    EXPECT_EQ(program_.exitCode(), 2);
    EXPECT_TRUE(program_.readAllStandardError().contains("--loud"));
}

// Without a JACK server the list says why it has no JACK entry (the other
// devices are there all the same); with one, its entries come first.
TEST_F(HeadlessTest, ListDevicesSaysWhenThereIsNoJackServer) {
    VQ_REQUIRE_SANDBOX();
    launch({"--list-devices"});
    ASSERT_TRUE(program_.waitForFinished(10000));
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_TRUE(program_.readAllStandardOutput().startsWith("JACK: not connected\n"));
    EXPECT_TRUE(program_.readAllStandardError().isEmpty());

    QProcessEnvironment env = program_.processEnvironment();
    env.insert("JACK_DEFAULT_SERVER", "no-such-server");
    env.insert("JACK_NO_START_SERVER", "1");
    program_.setProcessEnvironment(env);
    launch({"--list-devices"});
    ASSERT_TRUE(program_.waitForFinished(10000));
    const QString out = QString::fromUtf8(program_.readAllStandardOutput());
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_FALSE(out.contains("JACK:")) << out.toStdString();
    EXPECT_EQ(err.count("velloquarnite: no JACK server is running, so no JACK device is listed\n"),
              1)
        << err.toStdString();
    EXPECT_EQ(program_.exitCode(), out.isEmpty() ? 1 : 0) << out.toStdString();
}

// A value refused: exit status 2, one line on standard error naming the
// option, nothing on standard output, nothing stored.
TEST_F(HeadlessTest, RefusedValuesExitWithTwoAndOneLine) {
    const std::vector<std::pair<QStringList, QString>> table = {
        {{"--headless", "--fps", "99"}, "--fps takes"},
        {{"--headless", "--level", "-41"}, "--level takes"},
        {{"--headless", "--device", "no such device"}, "--device takes"},
        {{"--headless", "--wait"}, "--wait needs"},
        {{"--headless", "--start-at", "99999999999999999999"}, "--start-at: times run to"},
        {{"--headless", "--goto", "99999999999999999999"}, "--goto: times run to"},
        {{"--headless", "--start-at", "25:00:00:00"}, "--start-at: hours run to 23"},
    };
    for (const auto& [arguments, start] : table) {
        launch(arguments);
        ASSERT_TRUE(program_.waitForFinished(10000));
        EXPECT_EQ(program_.exitCode(), 2) << arguments.join(' ').toStdString();
        const QString err = QString::fromUtf8(program_.readAllStandardError());
        EXPECT_TRUE(err.startsWith("velloquarnite: " + start)) << err.toStdString();
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(program_.readAllStandardOutput().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(config_.filePath("Velloquarnite/Velloquarnite.ini")));
}

// Choices on the command line are stored as the window and the Timeline panel
// store them, and the run starts from them.
TEST_F(HeadlessTest, StoresTheChoicesOfTheCommandLine) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--kind", "mtc", "--fps", "25", "--level", "-18", "--start-at",
            "00:01:00:00", "--start"});
    // The line names the output in use: the sandbox's JACK server takes the MIDI port.
    const auto line =
        waitForLine(QStringLiteral(R"(^00:01:0\d:\d\d  25  MTC → .*mtc_out  playing$)"));
    EXPECT_TRUE(line.hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
    EXPECT_EQ(stored(prefs::kEncoderType).toInt(), 1);
    EXPECT_EQ(stored(prefs::kEncoderFps).toInt(), frameRateNamed("25")->tag);
    EXPECT_FLOAT_EQ(stored(prefs::kEncoderVolume).toFloat(), (40.0f - 18.0f) / 40.0f);
    EXPECT_FLOAT_EQ(stored(prefs::kTimelineStart).toFloat(), 60.0f);
}

// A timeline start far into a long timeline is kept to the frame (a float
// would lose one past about 145 hours), and shown as the hour of the day.
TEST_F(HeadlessTest, KeepsALateTimelineStartExactly) {
    VQ_REQUIRE_SANDBOX();
    const double late = 145 * 3600.0 + 0.04;  // frame 1 of 145 h at 25 fps
    launch({"--headless", "--kind", "mtc", "--fps", "25", "--start-at",
            QString::number(late, 'g', 17)});
    EXPECT_TRUE(waitForLine(R"(^01:00:00:01  25  MTC)").hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
    EXPECT_EQ(stored(prefs::kTimelineStart).toDouble(), late);
}

// Stored values the program cannot use are each named once, and the
// defaults hold: 30 fps, a timeline from 0.
TEST_F(HeadlessTest, StoredValuesThatCannotBeUsedAreNamedOnce) {
    VQ_REQUIRE_SANDBOX();
    store(prefs::kEncoderType, 1);
    store(prefs::kEncoderFps, 42);
    store(prefs::kTimelineStart, 1e300);
    store(prefs::kEncoderVolume, 1e9);
    launch({"--headless", "--output", "ltc", "--output", "mtc"});
    EXPECT_TRUE(waitForLine(R"(^00:00:00:00  30  LTC)").hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    for (const char* line : {
             "Preferences: PREFERENCES_ENCODER_FPS: 42 is not a frame rate's number, using 6\n",
             "Preferences: PREFERENCES_TIMELINE_START: 1e+300 is not a number from 0 to 36000000, "
             "using 0\n",
             "Preferences: PREFERENCES_ENCODER_VOLUME: 1e+09 is not a number from 0 to 1, "
             "using 0.8\n",
         }) {
        EXPECT_EQ(err.count(line), 1) << line << " in:\n" << err.toStdString();
    }
}

// --artnet-to alone needs no interface that can broadcast (the sandbox has
// only loopback, which cannot): packets go to the address given.
TEST_F(HeadlessTest, ArtNetToAnAddressAloneSends) {
    VQ_REQUIRE_SANDBOX();
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6454);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval wait{5, 0};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    launch({"--headless", "--kind", "artnet", "--artnet-to", "127.0.0.1", "--start"});
    int packets = 0;
    char data[64];
    while (packets < 3 && recv(receiver, data, sizeof data, 0) >= 8) {
        packets += std::memcmp(data, "Art-Net\0", 8) == 0 ? 1 : 0;
    }
    close(receiver);
    EXPECT_EQ(packets, 3);
    const auto line = waitForLine(kTimeLine);
    ASSERT_TRUE(line.hasMatch()) << seen();
    EXPECT_EQ(line.captured(6), "playing");
    EXPECT_FALSE(line.captured(0).contains('(')) << "a reason for sending nothing";
    EXPECT_EQ(endWith(SIGTERM), 0);
}

// A rate given on the command line is stored, and the line marks drop-frame.
TEST_F(HeadlessTest, RunsAtTheRateGivenAndShowsDropFrame) {
    VQ_REQUIRE_SANDBOX();
    store(prefs::kEncoderType, 1);  // MTC: no audio device needed
    launch({"--headless", "--rate", "29.97df"});
    const auto line = waitForLine(QStringLiteral(
        R"(^\d\d:\d\d:\d\d;\d\d  29.97 DF  MTC(?: → .+)?  (playing|paused|stopped)$)"));
    EXPECT_TRUE(line.hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
    EXPECT_EQ(stored(prefs::kEncoderFps).toInt(), 3);
}

// An output that cannot start ends the program with status 1 and its reason
// after --wait; with --wait 0 it keeps waiting (as a service started at boot
// before its interface comes up must).
TEST_F(HeadlessTest, OutputThatCannotStartEndsWithItsReasonAfterTheWait) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--kind", "artnet", "--interface", "nosuch0", "--start", "--wait", "1"});
    ASSERT_TRUE(program_.waitForFinished(15000));
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 1);
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_TRUE(err.contains(QRegularExpression(
        "velloquarnite: Art-Net did not start within 1 s: Art-Net is not sent: .*nosuch0")))
        << err.toStdString();
    for (const QString& line :
         QString::fromUtf8(program_.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(QRegularExpression(kTimeLine).match(line).hasMatch()) << line.toStdString();
    }

    launch({"--headless", "--kind", "artnet", "--interface", "nosuch0", "--start", "--wait", "0"});
    EXPECT_FALSE(program_.waitForFinished(3000)) << "gave up although --wait 0";
    EXPECT_EQ(endWith(SIGTERM), 0);
}

// Whoever reads the status lines may go away (`velloquarnite --headless | head
// -1`): every kind of output goes on, says once that the lines stop, and ends
// normally on SIGTERM.
TEST_F(HeadlessTest, EveryKindOutlivesTheReaderOfItsStatusLines) {
    VQ_REQUIRE_SANDBOX();
    for (const char* kind : {"ltc", "mtc", "ntc", "artnet"}) {
        SCOPED_TRACE(kind);
        QProcess reader;  // takes one line and goes
        QProcess program;
        program.setProcessEnvironment(program_.processEnvironment());
        program.setStandardOutputProcess(&reader);
        reader.start("head", {"-n", "1"});
        program.start(QStringLiteral(VQ_APP_BINARY),
                      {"--headless", "--start", "--kind", kind, "--wait", "0"});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(reader.waitForFinished(15000));
        const QString line = QString::fromUtf8(reader.readAll()).trimmed();
        EXPECT_TRUE(QRegularExpression(kTimeLine).match(line).hasMatch()) << line.toStdString();
        QString err;
        QElapsedTimer elapsed;
        elapsed.start();
        program.setReadChannel(QProcess::StandardError);
        while (!err.contains("status lines went away") && elapsed.elapsed() < 15000 &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(200);
            err += QString::fromUtf8(program.readAllStandardError());
        }
        ASSERT_EQ(program.state(), QProcess::Running)
            << "ended by the closed pipe; exit status " << program.exitStatus() << ", "
            << err.toStdString();
        kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(15000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        err += QString::fromUtf8(program.readAllStandardError());
        EXPECT_EQ(err.count("status lines went away"), 1) << err.toStdString();
    }
}

// Without the right to real-time scheduling (CAP_SYS_NICE dropped by setpriv,
// the sandbox's RLIMIT_RTPRIO being 0) the MTC loop runs on as an ordinary
// thread and the refusal is said once.
TEST_F(HeadlessTest, RefusedRealTimePriorityIsSaidOnce) {
    VQ_REQUIRE_SANDBOX();
    program_.start("setpriv", {"--bounding-set=-sys_nice", "--inh-caps=-sys_nice",
                               QStringLiteral(VQ_APP_BINARY), "--headless", "--start", "--kind",
                               "mtc", "--wait", "0"});
    ASSERT_TRUE(program_.waitForStarted(5000));
    // The retry thread says it within its period; three lines take longer.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForLine(kTimeLine).hasMatch()) << seen();
    }
    EXPECT_EQ(endWith(SIGTERM), 0) << seen();
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_EQ(err.count("refused real-time priority"), 1) << err.toStdString();
}

// Without a window, standard error is where the web page's address is read:
// it is said by default, not only when a logging rule asks for it.
TEST_F(HeadlessTest, SaysWhereTheWebPageIs) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--kind", "mtc", "--web-port", "8080", "--wait", "0"});
    ASSERT_TRUE(waitForLine(kTimeLine).hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0) << seen();
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_EQ(err.count("web: the clock is at http://127.0.0.1:8080/"), 1) << err.toStdString();
}

// Diagnostics go to standard error, standard output holds nothing but status
// lines; informational lines (the NTC master's "waiting for packets ...")
// only when a logging rule asks for them, and then once.
TEST_F(HeadlessTest, DiagnosticsStayOffTheStatusLines) {
    VQ_REQUIRE_SANDBOX();
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "vq.*.info=true" : "by default");
        QProcessEnvironment env = program_.processEnvironment();
        env.insert("QT_LOGGING_RULES", asked ? "vq.*.info=true" : "");
        program_.setProcessEnvironment(env);
        seen_.clear();
        launch({"--headless", "--kind", "ntc", "--start"});
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(waitForLine(kTimeLine).hasMatch()) << seen();
        }
        EXPECT_EQ(endWith(SIGTERM), 0);
        while (program_.canReadLine()) {
            seen_ << QString::fromUtf8(program_.readLine()).trimmed();
        }
        for (const QString& line : seen_) {
            EXPECT_TRUE(QRegularExpression(kTimeLine).match(line).hasMatch()) << line.toStdString();
        }
        const QString err = QString::fromUtf8(program_.readAllStandardError());
        EXPECT_EQ(err.count("waiting for packets ...\n"), asked ? 1 : 0) << err.toStdString();
        if (!asked) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
    }
}

// A damaged preferences file is named once, in the program's words, and the
// program runs on the defaults.
TEST_F(HeadlessTest, UnreadablePreferencesAreNamedOnce) {
    VQ_REQUIRE_SANDBOX();
    const QString file = config_.filePath("Velloquarnite/Velloquarnite.ini");
    QDir().mkpath(QFileInfo(file).path());
    QFile garbage(file);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(
        "[General]\nPREFERENCES_ENCODER_TYPE=banana\n"
        "PREFERENCES_ENCODER_FPS=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3\\0foo)\n");
    garbage.close();
    launch({"--headless"});
    const auto line = waitForLine(kTimeLine);
    ASSERT_TRUE(line.hasMatch()) << seen();
    EXPECT_EQ(line.captured(5), "LTC");
    EXPECT_EQ(endWith(SIGTERM), 0);
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_EQ(err.count("Preferences: " + file + " unreadable, using defaults\n"), 1)
        << err.toStdString();
    EXPECT_FALSE(err.contains("QVariant")) << err.toStdString();
    EXPECT_FALSE(err.contains("invalid type")) << err.toStdString();
}

// A lock in the way of the preferences (a folder, which no one can take or
// clear away) is named once; the command line's choice still holds for the
// run, and SIGTERM, which stores the running state, ends the program within
// 2 s.
TEST_F(HeadlessTest, StuckPreferencesLockNeitherHangsNorLosesTheRunsChoices) {
    VQ_REQUIRE_SANDBOX();
    const QString file = config_.filePath("Velloquarnite/Velloquarnite.ini");
    ASSERT_TRUE(QDir().mkpath(file + ".lock"));
    launch({"--headless", "--kind", "mtc", "--start"});
    const auto line = waitForLine(kTimeLine);
    ASSERT_TRUE(line.hasMatch()) << seen();
    EXPECT_EQ(line.captured(5), "MTC");
    QElapsedTimer ending;
    ending.start();
    EXPECT_EQ(endWith(SIGTERM), 0);
    EXPECT_LT(ending.elapsed(), 2000);
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_EQ(err.count("Preferences: cannot write " + file + ": locked\n"), 1)
        << err.toStdString();
}

// SIGHUP reads the preferences again: a kind stored meanwhile takes over, at
// the same position.
TEST_F(HeadlessTest, HangUpAppliesThePreferencesAgain) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--kind", "mtc", "--goto", "00:10:00:00"});
    const auto before = waitForLine(kTimeLine);
    ASSERT_TRUE(before.hasMatch()) << seen();
    EXPECT_EQ(before.captured(5), "MTC");
    store(prefs::kEncoderType, 2);
    kill(static_cast<pid_t>(program_.processId()), SIGHUP);
    QRegularExpressionMatch ntc;
    for (int i = 0; i < 5 && !ntc.hasMatch(); ++i) {
        const auto next = waitForLine(kTimeLine);
        if (next.captured(5) == "NTC") {
            ntc = next;
        }
    }
    ASSERT_TRUE(ntc.hasMatch()) << seen();
    EXPECT_EQ(ntc.captured(1).toInt() * 60 + ntc.captured(2).toInt(), 10) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0) << "SIGHUP must not end the program";
}

// liblo's own command-line sender, to the program's OSC port.
void oscsend(const QString& url, const QStringList& message) {
    QProcess send;
    send.start("oscsend", QStringList{url} + message);
    ASSERT_TRUE(send.waitForFinished(5000));
    ASSERT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
}

// liblo's own dump of what arrives on a port, one message a line.
class OscDump {
  public:
    explicit OscDump(int port) {
        dump_.start("oscdump", {"-L", QString::number(port)});
        EXPECT_TRUE(dump_.waitForStarted(5000));
        QThread::msleep(300);  // until it listens
    }
    ~OscDump() {
        dump_.kill();
        dump_.waitForFinished(5000);
    }
    // The messages so far: "/velloquarnite/time siiiis "00:00:01:02" 0 0 1 2 "playing"".
    QStringList lines() {
        pumpEvents(0);
        received_ += QString::fromUtf8(dump_.readAllStandardOutput());
        QStringList out;
        for (const QString& line : received_.split('\n', Qt::SkipEmptyParts)) {
            out << line.section(' ', 1);  // without the time stamp
        }
        return out;
    }

  private:
    QProcess dump_;
    QString received_;
};

const QString kOscUrl = QStringLiteral("osc.udp://127.0.0.1:9000");

// Each method through oscsend, the time through oscdump: every frame while
// playing (25 a second at 25 fps), and each change of state.
TEST_F(HeadlessTest, OscMethodsFromOscsendAndTheFeedInOscdump) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--kind", "mtc", "--fps", "25", "--osc-port", "9000"});
    // The second line comes from the event loop, when OSC listens.
    ASSERT_TRUE(waitForLine(kTimeLine).hasMatch() && waitForLine(kTimeLine).hasMatch()) << seen();
    OscDump dump(9002);
    oscsend(kOscUrl, {"/velloquarnite/subscribe", "s", "osc.udp://127.0.0.1:9002/"});
    oscsend(kOscUrl, {"/velloquarnite/start"});
    ASSERT_TRUE(waitForLine(R"(  25  MTC(?: → .+)?  playing$)").hasMatch()) << seen();
    QThread::msleep(2000);
    oscsend(kOscUrl, {"/velloquarnite/pause"});
    ASSERT_TRUE(waitForLine(R"(  MTC(?: → .+)?  paused$)").hasMatch()) << seen();

    // While playing: one message per frame, frames in order.
    const QRegularExpression time(
        R"re(^/velloquarnite/time siiiis "(\d\d:\d\d:\d\d:\d\d)" (\d+) (\d+) (\d+) (\d+) "(\w+)"$)re");
    int playing = 0, repeated = 0, skipped = 0;
    long long last = -1;
    bool pausedSeen = false;
    QStringList sources;
    for (const QString& line : dump.lines()) {
        if (line.startsWith("/velloquarnite/source ")) {
            sources << line;
            continue;
        }
        const auto m = time.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        pausedSeen = pausedSeen || m.captured(6) == "paused";
        if (m.captured(6) != "playing") {
            continue;
        }
        const long long frame =
            ((m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong()) * 60 +
             m.captured(4).toLongLong()) *
                25 +
            m.captured(5).toLongLong();
        repeated += frame == last;
        skipped += last >= 0 && frame > last + 1;
        last = frame;
        ++playing;
    }
    EXPECT_GE(playing, 45) << "two seconds at 25 fps";
    EXPECT_EQ(repeated, 0);
    EXPECT_LE(skipped, 2) << "a frame missed now and then on a loaded machine, no more";
    EXPECT_TRUE(pausedSeen);
    // The source, heard once on subscribing: it did not change.
    EXPECT_EQ(sources, QStringList{R"(/velloquarnite/source ss "free" "")"});

    oscsend(kOscUrl, {"/velloquarnite/resume"});
    ASSERT_TRUE(waitForLine(R"(  MTC(?: → .+)?  playing$)").hasMatch()) << seen();
    oscsend(kOscUrl, {"/velloquarnite/stop"});
    ASSERT_TRUE(waitForLine(R"(  MTC(?: → .+)?  stopped$)").hasMatch()) << seen();
    oscsend(kOscUrl, {"/velloquarnite/goto", "s", "01:00:00:00"});
    ASSERT_TRUE(waitForLine(R"(^01:00:00:00  25  MTC(?: → .+)?  stopped$)").hasMatch()) << seen();
    oscsend(kOscUrl, {"/velloquarnite/goto", "d", "7.5"});
    ASSERT_TRUE(waitForLine(R"(^00:00:07:12  25  MTC(?: → .+)?  stopped$)").hasMatch()) << seen();
    oscsend(kOscUrl, {"/velloquarnite/fps", "s", "29.97df"});
    ASSERT_TRUE(waitForLine(R"(;\d\d  29.97 DF  MTC(?: → .+)?  stopped$)").hasMatch()) << seen();
    EXPECT_EQ(stored(prefs::kEncoderFps).toInt(), 3);
    oscsend(kOscUrl, {"/velloquarnite/offset", "s", "+01:00:00:00"});
    QThread::msleep(300);
    const TimecodeOffset anHour{false, {1, 0, 0, 0}};
    EXPECT_EQ(stored(prefs::kTimeOffset).toString().toStdString(), anHour.storedText());
    oscsend(kOscUrl, {"/velloquarnite/kind", "s", "ntc"});
    ASSERT_TRUE(waitForLine(R"(  NTC(?: → .+)?  stopped$)").hasMatch()) << seen();
    EXPECT_EQ(stored(prefs::kEncoderType).toInt(), 2);

    oscsend(kOscUrl, {"/velloquarnite/unsubscribe", "s", "osc.udp://127.0.0.1:9002/"});
    QThread::msleep(200);
    const auto before = dump.lines().size();
    oscsend(kOscUrl, {"/velloquarnite/start"});
    ASSERT_TRUE(waitForLine(R"(  NTC(?: → .+)?  playing$)").hasMatch()) << seen();
    QThread::msleep(500);
    EXPECT_EQ(dump.lines().size(), before) << "sent after unsubscribe";
    EXPECT_EQ(endWith(SIGTERM), 0);
}

// The source set through OSC with --source's text: the engine follows it, the
// status line and the feed say how it is heard, the preferences keep it, and a
// source that cannot be taken is refused, leaving the one in use.
TEST_F(HeadlessTest, OscSetsTheSourceAndFeedsItsStatus) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--kind", "mtc", "--fps", "25", "--osc-port", "9000"});
    ASSERT_TRUE(waitForLine(kTimeLine).hasMatch() && waitForLine(kTimeLine).hasMatch()) << seen();
    OscDump dump(9002);
    oscsend(kOscUrl, {"/velloquarnite/subscribe", "s", "osc.udp://127.0.0.1:9002/"});
    const auto heard = [&](const QString& wanted) {
        return waitUntil([&] { return dump.lines().contains(wanted); });
    };
    EXPECT_TRUE(heard(R"(/velloquarnite/source ss "free" "")"))
        << dump.lines().join('\n').toStdString();

    struct Step {
        const char* text;
        const char* statusLine;  // the end of the status line once taken
        const char* fed;         // the feed's source message
        const char* stored;      // the preference
    };
    const Step steps[] = {
        {"artnet:interface=lo,lock=5", "  Art-Net in: no signal$",
         R"(/velloquarnite/source ss "artnet:interface=lo,lock=5" "Art-Net in: no signal")",
         "artnet:interface=lo,lock=5"},
        {"artnet:interface=vq-none", "  Art-Net in: no interface vq-none with an IPv4 address$",
         R"(/velloquarnite/source ss "artnet:interface=vq-none" )"
         R"("Art-Net in: no interface vq-none with an IPv4 address")",
         "artnet:interface=vq-none"},
        {"tod:zone=utc", "  MTC(?: → .+)?  stopped$",
         R"(/velloquarnite/source ss "tod:zone=utc" "")", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        oscsend(kOscUrl, {"/velloquarnite/source", "s", step.text});
        EXPECT_TRUE(waitForLine(step.statusLine).hasMatch()) << seen();
        EXPECT_TRUE(heard(step.fed)) << dump.lines().join('\n').toStdString();
        EXPECT_EQ(stored(prefs::kChaseSource).toString().toStdString(), step.stored);
    }
    EXPECT_EQ(stored(prefs::kTimeSource).toInt(), static_cast<int>(TimeMode::Utc));
    // Refused: nothing changes, nothing is fed until a source is taken again
    // (messages are read and fed in order).
    const auto before = dump.lines().size();
    oscsend(kOscUrl, {"/velloquarnite/source", "s", "artnet:port=x"});
    oscsend(kOscUrl, {"/velloquarnite/source", "s", "radio"});
    oscsend(kOscUrl, {"/velloquarnite/source", "s", "free"});
    QStringList sourcesAfter;
    ASSERT_TRUE(waitUntil([&] {
        sourcesAfter = dump.lines()
                           .mid(static_cast<qsizetype>(before))
                           .filter(QRegularExpression("^/velloquarnite/source "));
        return !sourcesAfter.isEmpty();
    }));
    EXPECT_EQ(sourcesAfter, QStringList{R"(/velloquarnite/source ss "free" "")"});
    EXPECT_EQ(stored(prefs::kChaseSource).toString().toStdString(), "");
    EXPECT_EQ(endWith(SIGTERM), 0);
}

// The time OSC sends is the time the status line shows: the offset applied,
// the time of day with it, drop-frame labels with their separator.
TEST_F(HeadlessTest, OscTimeIsTheTimeTheStatusLineShows) {
    VQ_REQUIRE_SANDBOX();
    struct Run {
        const char* what;
        QStringList arguments;
        bool timeOfDay;
    };
    const Run runs[] = {
        {"free running, an hour's offset",
         {"--fps", "29.97df", "--goto", "00:09:59;00", "--offset", "+01:00:00:00"},
         false},
        {"time of day in UTC, five seconds back",
         {"--fps", "29.97df", "--time-of-day", "utc", "--offset", "-00:00:05:00"},
         true},
    };
    const QRegularExpression oscTime(
        R"re(^/velloquarnite/time siiiis "(\d\d:\d\d:\d\d;\d\d)" \d+ \d+ \d+ \d+ "(\w+)"$)re");
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        seen_.clear();
        launch(QStringList{"--headless", "--kind", "mtc", "--osc-port", "9000"} + run.arguments);
        // The second line comes from the event loop, when OSC listens.
        ASSERT_TRUE(waitForLine(kTimeLine).hasMatch() && waitForLine(kTimeLine).hasMatch())
            << seen();
        OscDump dump(9002);
        oscsend(kOscUrl, {"/velloquarnite/subscribe", "s", "osc.udp://127.0.0.1:9002/"});
        oscsend(kOscUrl, {"/velloquarnite/start"});
        QStringList shown;  // the status lines' times while playing
        while (shown.size() < 3) {
            const auto line = waitForLine(kTimeLine);
            ASSERT_TRUE(line.hasMatch()) << seen();
            if (line.captured(6) == "playing") {
                shown << line.captured(0).section(' ', 0, 0);
                if (run.timeOfDay) {
                    // Judged against the test's own reading of the wall clock.
                    const QTime now = QDateTime::currentDateTimeUtc().time().addSecs(-5);
                    const QTime label = QTime::fromString(shown.last().left(8), "hh:mm:ss");
                    EXPECT_LE(std::abs(label.secsTo(now)), 2) << shown.last().toStdString();
                }
            }
        }
        if (!run.timeOfDay) {
            oscsend(kOscUrl, {"/velloquarnite/pause"});
            const auto paused = waitForLine(R"(  MTC(?: → .+)?  paused$)");
            ASSERT_TRUE(paused.hasMatch()) << seen();
            QThread::msleep(300);
            const QStringList lines = dump.lines();
            ASSERT_FALSE(lines.isEmpty());
            const auto last = oscTime.match(lines.last());
            ASSERT_TRUE(last.hasMatch()) << lines.last().toStdString();
            EXPECT_EQ(last.captured(2).toStdString(), "paused");
            EXPECT_EQ(last.captured(1).toStdString(),
                      seen_.last().section(' ', 0, 0).toStdString());
            EXPECT_TRUE(shown.first().startsWith("01:09:59;") || shown.first().startsWith("01:10:"))
                << shown.first().toStdString();
        }
        // Every frame goes out while playing, so the frame the status line
        // showed is among them (one may be missed on a loaded machine).
        QStringList sent;
        for (const QString& line : dump.lines()) {
            if (line.startsWith("/velloquarnite/source ")) {
                EXPECT_EQ(line.toStdString(), run.timeOfDay
                                                  ? R"(/velloquarnite/source ss "tod:zone=utc" "")"
                                                  : R"(/velloquarnite/source ss "free" "")");
                continue;
            }
            const auto m = oscTime.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            sent << m.captured(1);
        }
        int found = 0;
        for (const QString& time : shown) {
            found += sent.contains(time) ? 1 : 0;
        }
        EXPECT_GE(found, static_cast<int>(shown.size()) - 1)
            << shown.join(' ').toStdString() << " not in what OSC sent";
        EXPECT_EQ(endWith(SIGTERM), 0);
    }
}

// A port another program holds is said once; OSC listens as soon as it is
// free, without a restart.
TEST_F(HeadlessTest, OscListensOnceItsPortIsFree) {
    VQ_REQUIRE_SANDBOX();
    // Not inherited by the program, which would then hold the port itself.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    launch({"--headless", "--kind", "mtc", "--fps", "25", "--osc-port", "9000"});
    ASSERT_TRUE(waitForLine(kTimeLine).hasMatch() && waitForLine(kTimeLine).hasMatch()) << seen();
    close(holder);
    QThread::msleep(2500);  // one retry of the program's
    oscsend(kOscUrl, {"/velloquarnite/start"});
    EXPECT_TRUE(waitForLine(R"(  MTC(?: → .+)?  playing$)", 5000).hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
    const QString err = QString::fromUtf8(program_.readAllStandardError());
    EXPECT_EQ(err.count("OSC: cannot listen on 127.0.0.1:9000: Address already in use\n"), 1)
        << err.toStdString();
    EXPECT_EQ(err.count("OSC: listening on 127.0.0.1:9000\n"), 1) << err.toStdString();
}

// A UDP socket of the test's own, to read the answers sent back to a sender.
class OscPeer {
  public:
    OscPeer() {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any);
        timeval wait{2, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~OscPeer() { close(socket_); }
    void send(const QByteArray& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9000);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(socket_, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The answer as "PATH TYPES ARG ARG" (strings only), empty when none came.
    std::string answer() {
        char data[2048];
        const ssize_t n = recv(socket_, data, sizeof data, 0);
        if (n <= 0) {
            return {};
        }
        lo_message m = lo_message_deserialise(data, static_cast<std::size_t>(n), nullptr);
        if (m == nullptr) {
            return "(not OSC)";
        }
        const std::string types = lo_message_get_types(m);
        std::string text = std::string(data) + " " + types;
        lo_arg** argv = lo_message_get_argv(m);
        for (int i = 0; i < lo_message_get_argc(m); ++i) {
            // Arguments sit where the datagram puts them, 4-byte aligned only.
            std::int32_t number = 0;
            if (types[static_cast<std::size_t>(i)] == 'i') {
                std::memcpy(&number, argv[i], sizeof number);
            }
            text += " " + (types[static_cast<std::size_t>(i)] == 'i'
                               ? std::to_string(number)
                               : std::string(reinterpret_cast<const char*>(argv[i])));
        }
        lo_message_free(m);
        return text;
    }

  private:
    int socket_ = -1;
};

QByteArray oscMessage(const char* path, const char* types, ...) {
    lo_message m = lo_message_new();
    va_list args;
    va_start(args, types);
    for (const char* t = types; *t; ++t) {
        if (*t == 's') {
            lo_message_add_string(m, va_arg(args, const char*));
        } else if (*t == 'd') {
            lo_message_add_double(m, va_arg(args, double));
        } else if (*t == 'i') {
            lo_message_add_int32(m, va_arg(args, int));
        }
    }
    va_end(args);
    std::size_t size = 0;
    void* data = lo_message_serialise(m, path, nullptr, &size);
    QByteArray bytes(static_cast<const char*>(data), static_cast<qsizetype>(size));
    std::free(data);
    lo_message_free(m);
    return bytes;
}

// Whatever is not understood is answered with the reason and changes nothing.
TEST_F(HeadlessTest, OscAnswersMalformedMessagesAndChangesNothing) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--kind", "mtc", "--fps", "25", "--osc-port", "9000"});
    // The second line comes from the event loop, when OSC listens.
    ASSERT_TRUE(waitForLine(kTimeLine).hasMatch() && waitForLine(kTimeLine).hasMatch()) << seen();
    OscPeer peer;
    const std::vector<std::pair<QByteArray, std::string>> table = {
        {oscMessage("/velloquarnite/goto", "s", "banana"),
         "/velloquarnite/error ss /velloquarnite/goto takes HH:MM:SS:FF, HH:MM:SS;FF, HH:MM:SS or "
         "seconds, not 'banana'"},
        {oscMessage("/velloquarnite/goto", "s", "25:00:00:00"),
         "/velloquarnite/error ss /velloquarnite/goto hours run to 23, not '25:00:00:00'"},
        {oscMessage("/velloquarnite/goto", "d", 1e300),
         "/velloquarnite/error ss /velloquarnite/goto takes a time from 0 to 36000000 seconds"},
        {oscMessage("/velloquarnite/goto", "ss", "1", "2"),
         "/velloquarnite/error ss /velloquarnite/goto takes ,s \"HH:MM:SS:FF\" or ,d seconds, not "
         ",ss"},
        {oscMessage("/velloquarnite/fps", "s", "99"),
         "/velloquarnite/error ss /velloquarnite/fps takes a rate name (23.976, 24, 25, 29.97df, "
         "29.97, 30df, 30), not '99'"},
        {oscMessage("/velloquarnite/offset", "s", "soon"),
         "/velloquarnite/error ss /velloquarnite/offset takes +HH:MM:SS:FF or -HH:MM:SS:FF within "
         "a day, not 'soon'"},
        {oscMessage("/velloquarnite/kind", "i", 3),
         "/velloquarnite/error ss /velloquarnite/kind takes ,s, not ,i"},
        {oscMessage("/velloquarnite/start", "i", 1),
         "/velloquarnite/error ss /velloquarnite/start takes no arguments, not ,i"},
        {oscMessage("/velloquarnite/explode", ""),
         "/velloquarnite/error ss /velloquarnite/explode unknown method"},
        {oscMessage("/other/start", ""), "/velloquarnite/error ss /other/start unknown method"},
        {oscMessage("/velloquarnite/subscribe", "s", "osc.udp://example.org:9/"),
         "/velloquarnite/error ss /velloquarnite/subscribe takes an URL osc.udp://IPV4:PORT/, not "
         "osc.udp://example.org:9/"},
        {QByteArray("hello, world"), "/velloquarnite/error ss  not an OSC message"},
        {QByteArray("#bundle\0\0\0\0\0\0\0\0\1", 16),
         "/velloquarnite/error ss #bundle bundles are not taken; send one message at a time"},
    };
    for (const auto& [bytes, answer] : table) {
        peer.send(bytes);
        EXPECT_EQ(peer.answer(), answer);
    }
    EXPECT_TRUE(waitForLine(R"(^00:00:00:00  25  MTC(?: → .+)?  stopped$)").hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
}

// Several outputs from the command line, listed, switched and shifted by OSC;
// what OSC refuses is answered and changes nothing.
TEST_F(HeadlessTest, OscListsSwitchesAndShiftsTheOutputsOfTheSet) {
    VQ_REQUIRE_SANDBOX();
    launch({"--headless", "--fps", "25", "--output", "mtc", "--output", "artnet:to=127.0.0.1",
            "--output", "ntc", "--osc-port", "9000"});
    const QString all =
        QStringLiteral(R"(  25  MTC(?: → [^,]+)?, Art-Net(?: → [^,]+)?, NTC.*  stopped)");
    ASSERT_TRUE(waitForLine(all).hasMatch() && waitForLine(all).hasMatch()) << seen();
    OscPeer peer;
    peer.send(oscMessage("/velloquarnite/outputs", ""));
    const QRegularExpression line(
        R"re(^/velloquarnite/output isisss (\d+) (\w+) ([01]) (\S+) (\w+) ?(.*)$)re");
    std::vector<std::tuple<int, QString, QString>> listed;  // id, kind, offset
    for (int i = 0; i < 3; ++i) {
        const auto m = line.match(QString::fromStdString(peer.answer()));
        ASSERT_TRUE(m.hasMatch()) << i;
        EXPECT_EQ(m.captured(3), "1");
        listed.emplace_back(m.captured(1).toInt(), m.captured(2), m.captured(4));
    }
    EXPECT_EQ(listed, (std::vector<std::tuple<int, QString, QString>>{
                          {1, "mtc", "0"}, {2, "artnet", "0"}, {3, "ntc", "0"}}));

    peer.send(oscMessage("/velloquarnite/output/disable", "i", 1));
    ASSERT_TRUE(waitForLine(R"(  25  Art-Net(?: → [^,]+)?, NTC.*  stopped)").hasMatch()) << seen();
    peer.send(oscMessage("/velloquarnite/output/offset", "is", 2, "-40ms"));
    peer.send(oscMessage("/velloquarnite/outputs", ""));
    EXPECT_EQ(line.match(QString::fromStdString(peer.answer())).captured(3), "0") << "MTC is off";
    EXPECT_EQ(line.match(QString::fromStdString(peer.answer())).captured(4), "-40ms");
    EXPECT_TRUE(line.match(QString::fromStdString(peer.answer())).hasMatch());

    const std::vector<std::pair<QByteArray, std::string>> refused = {
        {oscMessage("/velloquarnite/output/offset", "is", 2, "soon"),
         "/velloquarnite/error ss /velloquarnite/output/offset takes a signed time under an hour "
         "(-40ms, +2f or -00:00:00:02), not 'soon'"},
        {oscMessage("/velloquarnite/output/enable", "i", 42),
         "/velloquarnite/error ss /velloquarnite/output/enable no output 42"},
        {oscMessage("/velloquarnite/output/enable", "s", "mtc"),
         "/velloquarnite/error ss /velloquarnite/output/enable takes ,i OUTPUT, not ,s"},
    };
    for (const auto& [bytes, answer] : refused) {
        peer.send(bytes);
        EXPECT_EQ(peer.answer(), answer);
    }
    peer.send(oscMessage("/velloquarnite/output/enable", "i", 1));
    ASSERT_TRUE(waitForLine(all).hasMatch()) << seen();
    EXPECT_TRUE(stored(prefs::kOutputs).toString().isEmpty()) << "this run's outputs are not kept";
    EXPECT_EQ(endWith(SIGTERM), 0);
}

// What --output gives an output holds for the run: neither the set nor the
// LTC level and device the window keeps are written.
TEST_F(HeadlessTest, OutputSettingsOnTheCommandLineAreThisRunsOnly) {
    VQ_REQUIRE_SANDBOX();
    launch(
        {"--headless", "--output", "ltc:level=-10,device=JACK: not connected", "--output", "mtc"});
    ASSERT_TRUE(
        waitForLine(
            R"(  LTC → JACK port Velloquarnite:ltc_out → not connected, MTC(?: → .+)?  stopped)")
            .hasMatch())
        << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
    EXPECT_FALSE(stored(prefs::kEncoderVolume).isValid());
    EXPECT_FALSE(stored(prefs::kEncoderDevice).isValid());
    EXPECT_TRUE(stored(prefs::kOutputs).toString().isEmpty());
}

// Bound to loopback (the default), a message to another address of the host
// gets nothing; bound to that address, it is obeyed.
TEST_F(HeadlessTest, OscIsNotReachableOnAnotherAddressUnlessBoundThere) {
    VQ_REQUIRE_SANDBOX();
    QProcess ip;
    ip.start("ip", {"addr", "replace", "10.200.0.1/32", "dev", "lo"});
    ASSERT_TRUE(ip.waitForFinished(5000));
    ASSERT_EQ(ip.exitCode(), 0) << ip.readAllStandardError().toStdString();

    launch({"--headless", "--kind", "mtc", "--osc-port", "9000"});
    // The second line comes from the event loop, when OSC listens.
    ASSERT_TRUE(waitForLine(kTimeLine).hasMatch() && waitForLine(kTimeLine).hasMatch()) << seen();
    oscsend("osc.udp://10.200.0.1:9000", {"/velloquarnite/start"});
    for (int i = 0; i < 2; ++i) {
        const auto line = waitForLine(kTimeLine);
        ASSERT_TRUE(line.hasMatch()) << seen();
        EXPECT_EQ(line.captured(6), "stopped");
    }
    EXPECT_EQ(endWith(SIGTERM), 0);

    seen_.clear();
    launch({"--headless", "--kind", "mtc", "--osc-port", "9000", "--osc-bind", "10.200.0.1"});
    ASSERT_TRUE(waitForLine(kTimeLine).hasMatch() && waitForLine(kTimeLine).hasMatch()) << seen();
    oscsend("osc.udp://10.200.0.1:9000", {"/velloquarnite/start"});
    EXPECT_TRUE(waitForLine(R"(  MTC(?: → .+)?  playing$)").hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
}

// --connect joins the output to the named JACK ports, as jack_lsp -c shows;
// a port that does not exist is named on standard error.
TEST_F(HeadlessTest, ConnectsTheOutputToTheNamedJackPorts) {
    VQ_REQUIRE_SANDBOX();
    QProcess monitor;
    monitor.start("jack_midi_dump", {});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    QThread::msleep(1000);
    launch({"--headless", "--kind", "mtc", "--start", "--connect", "midi-monitor:input",
            "--connect", "nobody:in"});
    ASSERT_TRUE(waitForLine(R"(  MTC(?: → .+)?  playing$)").hasMatch()) << seen();
    QProcess lsp;
    lsp.start("jack_lsp", {"-c", "Velloquarnite:mtc_out"});
    ASSERT_TRUE(lsp.waitForFinished(5000));
    const QString connections = QString::fromUtf8(lsp.readAllStandardOutput());
    EXPECT_TRUE(connections.contains(
        QRegularExpression("^\\s+midi-monitor:input$", QRegularExpression::MultilineOption)))
        << connections.toStdString();
    EXPECT_EQ(endWith(SIGTERM), 0);
    monitor.terminate();
    monitor.waitForFinished(5000);
    EXPECT_TRUE(program_.readAllStandardError().contains(
        "JACK: cannot connect Velloquarnite:mtc_out to nobody:in: no such port"));
}

TEST_F(HeadlessTest, RunsPrintsAndStopsOnSignalsKeepingTheRunningState) {
    VQ_REQUIRE_SANDBOX();
    // Started on request: the time runs and the running state is stored.
    launch({"--headless", "--start"});
    const auto first = waitForLine(kTimeLine + "");
    ASSERT_TRUE(first.hasMatch()) << seen();
    EXPECT_EQ(first.captured(5), "LTC");
    EXPECT_EQ(first.captured(6), "playing") << seen();
    const auto later = waitForLine(kTimeLine);
    ASSERT_TRUE(later.hasMatch()) << seen();
    EXPECT_GT(later.captured(0).left(11), first.captured(0).left(11)) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0) << seen();
    EXPECT_EQ(stored(prefs::kEncoderPlaying).toFloat(), 1.0f);

    // No display and no option: headless all the same, and the stored running
    // state starts the encoder again.
    seen_.clear();
    launch({});
    const auto resumed = waitForLine(kTimeLine);
    ASSERT_TRUE(resumed.hasMatch()) << seen();
    EXPECT_EQ(resumed.captured(6), "playing") << seen();
    EXPECT_EQ(endWith(SIGINT), 0) << seen();
    EXPECT_EQ(stored(prefs::kEncoderPlaying).toFloat(), 1.0f);

    // Stored as stopped, kind MTC: restored so.
    store(prefs::kEncoderPlaying, 0.0f);
    store(prefs::kEncoderType, 1);
    seen_.clear();
    launch({"--headless"});
    const auto stopped = waitForLine(kTimeLine);
    ASSERT_TRUE(stopped.hasMatch()) << seen();
    EXPECT_EQ(stopped.captured(5), "MTC");
    EXPECT_EQ(stopped.captured(6), "stopped");
    EXPECT_EQ(endWith(SIGTERM), 0) << seen();
    EXPECT_EQ(stored(prefs::kEncoderPlaying).toFloat(), 0.0f);
}

// Into the journal (standard output is the stream systemd names in
// JOURNAL_STREAM) or with --quiet-status, a status line only when what it
// says changes; a file or pipe that is not the journal, even with the
// variable inherited, keeps a line a second. State changes come through OSC.
TEST_F(HeadlessTest, StatusLinesOnlyOnChangesIntoTheJournal) {
    VQ_REQUIRE_SANDBOX();
    struct Case {
        const char* what;
        bool journal;  // JOURNAL_STREAM names the output file, else another file
        QStringList extra;
        bool changesOnly;
    };
    const Case cases[] = {
        {"standard output is the journal", true, {}, true},
        {"--quiet-status", false, {"--quiet-status"}, true},
        {"the journal's variable inherited by another stream", false, {}, false},
    };
    const QString output = config_.filePath("status.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(output);
        ASSERT_TRUE(QFile(output).open(QIODevice::WriteOnly));
        struct stat status {};
        ASSERT_EQ(stat((c.journal ? output : config_.path()).toUtf8().constData(), &status), 0);
        QProcessEnvironment env = program_.processEnvironment();
        env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
        program_.setProcessEnvironment(env);
        program_.setStandardOutputFile(output);
        store(prefs::kEncoderPlaying, 0.0f);  // the last case ended playing
        launch(QStringList{"--headless", "--kind", "mtc", "--fps", "25", "--osc-port", "9000"} +
               c.extra);
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(pumpUntil([&] { return file.size() > 0; }, 10000));
        QThread::msleep(1000);  // until OSC listens
        oscsend(kOscUrl, {"/velloquarnite/start"});
        QThread::msleep(1500);
        oscsend(kOscUrl, {"/velloquarnite/pause"});
        QThread::msleep(3500);
        EXPECT_EQ(endWith(SIGTERM), 0);

        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QStringList states;  // each line without its time
        int repeats = 0;
        for (const QString& line : lines) {
            ASSERT_TRUE(QRegularExpression(kTimeLine).match(line).hasMatch()) << line.toStdString();
            const QString state = line.section("  ", 1);
            repeats += !states.isEmpty() && states.last() == state ? 1 : 0;
            states << state;
        }
        const std::string seenLines = lines.join('\n').toStdString();
        if (c.changesOnly) {
            EXPECT_EQ(repeats, 0) << seenLines;
            ASSERT_GE(states.size(), 3) << seenLines;
            EXPECT_TRUE(states.first().endsWith("stopped")) << seenLines;
            EXPECT_TRUE(states.last().endsWith("paused")) << seenLines;
            EXPECT_LE(states.size(), 4) << "a change of output (the MIDI port found) at most";
        } else {
            EXPECT_GE(lines.size(), 6) << seenLines;
            EXPECT_GE(repeats, 3) << seenLines;
        }
    }
}

// Each change once, and the same line again only after ten minutes.
TEST(StatusLineThrottle, PassesChangesAndAHeartbeat) {
    constexpr std::int64_t kBeat = StatusLineThrottle::kHeartbeatMs;
    StatusLineThrottle throttle;
    const std::vector<std::tuple<std::string, std::int64_t, bool>> steps = {
        {"25  MTC  stopped", 0, true},
        {"25  MTC  stopped", 1000, false},
        {"25  MTC  playing", 2000, true},
        {"25  MTC  playing", 2000 + kBeat - 1, false},
        {"25  MTC  playing", 2000 + kBeat, true},
        {"25  MTC  stopped", 2000 + kBeat + 1, true},
        {"25  MTC  playing", 2000 + kBeat + 2, true},
    };
    for (const auto& [state, at, due] : steps) {
        EXPECT_EQ(throttle.due(state, at), due) << state << " at " << at;
    }
}

}  // namespace
}  // namespace vq::test
