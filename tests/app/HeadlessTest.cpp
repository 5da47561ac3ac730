#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "Sandbox.h"
#include "core/FrameRate.h"
#include "core/PreferenceKeys.h"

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
    R"(^(\d\d):(\d\d):(\d\d)[:;](\d\d)  (?:[0-9.]+(?: DF| ND)?)  (LTC|MTC|NTC|Art-Net)  )"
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

// A value refused: exit status 2, one line on standard error naming the
// option, nothing on standard output, nothing stored.
TEST_F(HeadlessTest, RefusedValuesExitWithTwoAndOneLine) {
    const std::vector<std::pair<QStringList, QString>> table = {
        {{"--headless", "--fps", "99"}, "--fps takes"},
        {{"--headless", "--level", "-41"}, "--level takes"},
        {{"--headless", "--device", "no such device"}, "--device takes"},
        {{"--headless", "--wait"}, "--wait needs"},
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
    const auto line = waitForLine(QStringLiteral(R"(^00:01:0\d:\d\d  25  MTC  playing$)"));
    EXPECT_TRUE(line.hasMatch()) << seen();
    EXPECT_EQ(endWith(SIGTERM), 0);
    EXPECT_EQ(stored(prefs::kEncoderType).toInt(), 1);
    EXPECT_EQ(stored(prefs::kEncoderFps).toInt(), frameRateNamed("25")->tag);
    EXPECT_FLOAT_EQ(stored(prefs::kEncoderVolume).toFloat(), (40.0f - 18.0f) / 40.0f);
    EXPECT_FLOAT_EQ(stored(prefs::kTimelineStart).toFloat(), 60.0f);
}

// A rate given on the command line is stored, and the line marks drop-frame.
TEST_F(HeadlessTest, RunsAtTheRateGivenAndShowsDropFrame) {
    VQ_REQUIRE_SANDBOX();
    store(prefs::kEncoderType, 1);  // MTC: no audio device needed
    launch({"--headless", "--rate", "29.97df"});
    const auto line = waitForLine(
        QStringLiteral(R"(^\d\d:\d\d:\d\d;\d\d  29.97 DF  MTC  (playing|paused|stopped)$)"));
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

// Diagnostics (the NTC master's "waiting for packets ...") go to standard
// error; standard output holds nothing but status lines.
TEST_F(HeadlessTest, DiagnosticsStayOffTheStatusLines) {
    VQ_REQUIRE_SANDBOX();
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
    EXPECT_EQ(err.count("waiting for packets ...\n"), 1) << err.toStdString();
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

}  // namespace
}  // namespace vq::test
