/*
 * Checks the parts of the program around its start: timer slack, command line, manual page and
 * termination signals. The option tests run tables through parseArguments(), handing it the output
 * kinds and in places a stored frame rate, and compare the AppOptions that come back, down to the
 * exact error text in the second table. The manual page test sets manPageText() with the groff
 * program and searches the result for the example lines of usageText(). The slack and signal tests
 * change state of the running thread or process, so their order of saving, changing and restoring
 * matters.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <cerrno>
#include <cmath>
#include <functional>
#include <thread>

#include "AppTestSupport.h"
#include "app/AppOptions.h"
#include "app/IdleInhibitor.h"
#include "app/SignalWatcher.h"
#include "app/StartUp.h"
#include "app/SystemOutputKinds.h"

namespace vq::test {
namespace {

// Timer slack belongs to a thread, and a new thread takes it from the one that creates it, so
// lowering it once before other threads start is enough to reach them. The test runs on the
// runner's own thread, so it keeps the value it found and puts it back.
TEST(StartUp, TimerSlackIsLoweredAndInheritedByNewThreads) {
    const std::uint64_t before = currentTimerSlack();
    ASSERT_TRUE(lowerTimerSlack(kTimerSlackNs));
    EXPECT_EQ(currentTimerSlack(), kTimerSlackNs);
    std::uint64_t inThread = 0;
    // join() comes before inThread is read, so the thread's write is complete and needs no lock.
    std::thread([&] { inThread = currentTimerSlack(); }).join();
    EXPECT_EQ(inThread, kTimerSlackNs);
    EXPECT_FALSE(lowerTimerSlack(0)) << "0 would restore the default, not lower it";
    ASSERT_TRUE(lowerTimerSlack(before));
}

// One command line and the flags it must give. The rows fill the members by position, so the order
// of the bools is the order of the columns in the table.
struct OptionsCase {
    std::vector<std::string> arguments;
    // error means only that AppOptions::error is not empty; the wording is checked by the table of
    // ValueCase. A row with error set expects the other four to be false, even when "--headless"
    // was read before the argument that is refused.
    bool headless, start, help, version, error;
};

TEST(AppOptionsTest, ReadsTheFlagsAndRefusesOthers) {
    const std::vector<OptionsCase> table = {
        {{}, false, false, false, false, false},
        {{"--headless"}, true, false, false, false, false},
        {{"--headless", "--start"}, true, true, false, false, false},
        {{"--start"}, false, true, false, false, false},
        {{"--help"}, false, false, true, false, false},
        {{"-h"}, false, false, true, false, false},
        {{"--version"}, false, false, false, true, false},
        // A command line not understood is not acted on at all.
        {{"--headless", "--frobnicate"}, false, false, false, false, true},
        {{"--headless", "--fps", "99"}, false, false, false, false, true},
        {{"start"}, false, false, false, false, true},
        {{"--rate", "29.97df", "--headless"}, true, false, false, false, false},
    };
    // No JACK session is needed here: the kinds serve the parser only as a list to read the
    // command line against.
    const OutputKinds kinds = systemOutputKinds(nullptr);
    for (const OptionsCase& c : table) {
        const AppOptions o = parseArguments(c.arguments, kinds);
        // The last argument labels a failure, since several rows share the first one. back() on an
        // empty vector is undefined, hence the separate label for the empty command line.
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(o.headless, c.headless) << what;
        EXPECT_EQ(o.start, c.start) << what;
        EXPECT_EQ(o.help, c.help) << what;
        EXPECT_EQ(o.version, c.version) << what;
        EXPECT_EQ(!o.error.empty(), c.error) << what;
    }
}

// Each option with a value it takes (and what that sets) and one it refuses
// (and the line that says so: the option's name and what it takes).
struct ValueCase {
    // Must parse with an empty error.
    std::vector<std::string> good;
    // Looks at just the fields this row is about, so a new option does not touch the other rows.
    std::function<bool(const AppOptions&)> holds;
    std::vector<std::string> bad;
    // The whole error text expected for bad, compared character by character; rewording a message
    // in the parser means changing it here too.
    std::string line;
};

// Each row is parsed twice, once with the good arguments and once with the bad ones. The third
// argument of parseArguments() is the stored rate, 25, which applies when the line has no --fps.
// In the time rows frame 24 is therefore the last of a second: 01:00:00:24 is 3600 + 24/25 =
// 3600.96 seconds, and 01:00:00:25 is refused.
TEST(AppOptionsTest, EachOptionTakesItsValuesAndNamesWhatItTakes) {
    const OutputKinds kinds = systemOutputKinds(nullptr);
    const FrameRate& r25 = *frameRateNamed("25");
    const std::vector<ValueCase> table = {
        {{"--fps", "29.97df"},
         [](const AppOptions& o) { return o.rate == &frameRateForTag(3); },
         {"--fps", "29.98"},
         "--fps takes 23.976, 24, 25, 29.97df, 29.97, 30df or 30, not '29.98'"},
        {{"--rate=30"},
         [](const AppOptions& o) { return o.rate == &frameRateForTag(6); },
         {"--rate"},
         "--fps needs RATE: 23.976, 24, 25, 29.97df, 29.97, 30df or 30"},
        {{"--kind", "mtc"},
         [](const AppOptions& o) { return o.kind == 1; },
         {"--kind", "smpte"},
         "--kind takes ltc, mtc, ntc, artnet, not 'smpte'"},
        {{"--kind=ntc"},
         [](const AppOptions& o) { return o.kind == 2; },
         {"--kind"},
         "--kind needs NAME: ltc, mtc, ntc, artnet"},
        // Times are read at the rate given, wherever it stands on the line.
        {{"--start-at", "01:00:00:24", "--fps", "25"},
         [](const AppOptions& o) { return std::abs(o.startAt.value_or(0) - 3600.96) < 1e-9; },
         {"--fps", "25", "--start-at", "01:00:00:25"},
         "--start-at: frames at 25 run to 24, not '01:00:00:25'"},
        {{"--goto", "90"},
         [](const AppOptions& o) { return o.goTo == 90.0; },
         {"--goto", "1:61:00"},
         "--goto: minutes run to 59, not '1:61:00'"},
        {{"--goto", "23:59:59:24", "--fps", "25"},
         [](const AppOptions& o) { return std::abs(o.goTo.value_or(0) - 86399.96) < 1e-9; },
         {"--goto", "banana"},
         "--goto takes HH:MM:SS:FF, HH:MM:SS;FF, HH:MM:SS or seconds, not 'banana'"},
        // A label is a time of the day: the hour of the day is not read into it.
        {{"--start-at", "36000000"},
         [](const AppOptions& o) { return o.startAt == 36000000.0; },
         {"--start-at", "25:00:00:00"},
         "--start-at: hours run to 23, not '25:00:00:00'"},
        {{"--start-at", "90000"},
         [](const AppOptions& o) { return o.startAt == 90000.0; },
         {"--start-at", "99999999999999999999"},
         "--start-at: times run to 36000000 seconds, not '99999999999999999999'"},
        {{"--goto", "00:00:59"},
         [](const AppOptions& o) { return o.goTo == 59.0; },
         {"--goto", "36000000.5"},
         "--goto: times run to 36000000 seconds, not '36000000.5'"},
        {{"--level", "-18"},
         [](const AppOptions& o) { return o.levelDbfs == -18.0; },
         {"--level", "3"},
         "--level takes a level in dBFS from -40 to 0, not '3'"},
        {{"--device", "JACK: system"},
         [](const AppOptions& o) { return o.device == "JACK: system"; },
         {"--device", " "},
         "--device takes a device name --list-devices shows, not ' '"},
        {{"--list-devices"},
         [](const AppOptions& o) { return o.listDevices; },
         {"--list-devices=x"},
         "Unexpected value after '--list-devices'."},
        {{"--connect", "system:playback_1", "--connect", "x:in"},
         [](const AppOptions& o) {
             // An option given twice adds to the list in the order typed; it does not replace the
             // first value. One bad entry refuses the whole line, as the bad arguments show with a
             // good port before the wrong one.
             return o.connect == std::vector<std::string>{"system:playback_1", "x:in"};
         },
         {"--connect", "system:playback_1", "--connect", "playback_2"},
         "--connect takes a JACK port, CLIENT:PORT, not 'playback_2'"},
        {{"--wait", "0"},
         [](const AppOptions& o) { return o.waitSeconds == 0.0; },
         {"--wait", "-1"},
         "--wait takes seconds, 0 or more, not '-1'"},
        {{"--osc-port", "9000"},
         [](const AppOptions& o) { return o.oscPort == 9000; },
         {"--osc-port", "65536"},
         "--osc-port takes a UDP port from 1 to 65535, not '65536'"},
        {{"--osc-bind", "10.1.2.3", "--osc-port", "9000"},
         [](const AppOptions& o) { return o.oscBind == "10.1.2.3"; },
         {"--osc-port", "9000", "--osc-bind", "localhost"},
         "--osc-bind takes an IPv4 address of this machine, not 'localhost'"},
        {{"--osc-port", "9000", "--osc-bind", "127.0.0.1"},
         [](const AppOptions& o) { return o.oscBind == "127.0.0.1" && o.oscPort == 9000; },
         {"--osc-bind", "10.1.2.3"},
         "--osc-bind needs --osc-port: OSC is off without a port"},
        {{"--web-port", "8080"},
         [](const AppOptions& o) { return o.webPort == 8080 && o.webBind == "127.0.0.1"; },
         {"--web-port", "0"},
         "--web-port takes a TCP port from 1 to 65535, not '0'"},
        {{"--web-port", "8080", "--web-bind", "192.168.1.20"},
         [](const AppOptions& o) { return o.webBind == "192.168.1.20"; },
         {"--web-port", "8080", "--web-bind", "phone.local"},
         "--web-bind takes an IPv4 address of this machine, not 'phone.local'"},
        {{"--web-token"},
         [](const AppOptions& o) { return o.showWebToken && !o.webPort; },
         {"--web-bind", "10.1.2.3"},
         "--web-bind needs --web-port: the web page is off without a port"},
        {{"--artnet-to", "127.0.0.2", "--artnet-to", "10.0.0.9"},
         [](const AppOptions& o) {
             // Repeated addresses collect in order, as the ports of --connect do.
             return o.artnetTo == std::vector<std::string>{"127.0.0.2", "10.0.0.9"};
         },
         {"--artnet-to", "10.0.0.256"},
         "--artnet-to takes an IPv4 address, not '10.0.0.256'"},
        {{"--interface", "veth0"},
         [](const AppOptions& o) { return o.netInterface == "veth0"; },
         {"--interface"},
         "--interface needs NAME: an interface name such as eth0"},
        {{"--time-of-day", "utc"},
         [](const AppOptions& o) { return o.timeMode == TimeMode::Utc; },
         {"--time-of-day", "free"},
         "--time-of-day takes local, utc or off, not 'free'"},
        {{"--time-of-day", "local", "--time-of-day", "off"},
         [](const AppOptions& o) { return o.timeMode == TimeMode::FreeRunning; },
         {"--time-of-day", "gmt"},
         "--time-of-day takes local, utc or off, not 'gmt'"},
        // Read at the rate in effect (25 here): frame 24 exists, 25 does not.
        {{"--offset", "-01:00:00:24"},
         [](const AppOptions& o) {
             // The sign covers the whole label, frames included: one hour at 25 is 3600 * 25 =
             // 90000 frames, and 24 more make -90024, not -90000 + 24. The test of o.offset comes
             // first because an unset one must not be dereferenced.
             return o.offset && o.offset->frames(frameRateForTag(2)) == -(90000 + 24);
         },
         {"--offset", "+00:00:00:25"},
         "--offset takes +HH:MM:SS:FF or -HH:MM:SS:FF within a day, not '+00:00:00:25'"},
        {{"--user-bits", "0badCAFE"},
         [](const AppOptions& o) {
             // Upper and lower case digits mix freely, and the leading zero counts as one of the
             // eight. The refused value has seven digits, so a short one is not padded.
             return o.userBits == UserBits{UserBitsKind::Hex, 0x0BADCAFE};
         },
         {"--user-bits", "0badCAF"},
         "--user-bits takes none, date or eight hex digits, not '0badCAF'"},
        {{"--user-bits", "date"},
         [](const AppOptions& o) { return o.userBits->kind == UserBitsKind::DateAndZone; },
         {"--user-bits", "time"},
         "--user-bits takes none, date or eight hex digits, not 'time'"},
    };
    for (const ValueCase& c : table) {
        // 25 is passed as the stored rate for good and bad lines alike, so a row that wants
        // another rate has to name it with --fps.
        const AppOptions good = parseArguments(c.good, kinds, r25);
        // front() is used without a check, so no row may have an empty good or bad list.
        EXPECT_EQ(good.error, "") << c.good.front();
        EXPECT_TRUE(c.holds(good)) << c.good.front();
        EXPECT_EQ(parseArguments(c.bad, kinds, r25).error, c.line) << c.bad.front();
    }
    // Without --fps, times are read at the stored rate.
    EXPECT_DOUBLE_EQ(
        parseArguments({"--goto", "00:00:01:29"}, kinds, frameRateForTag(6)).goTo.value_or(0),
        1.0 + 29.0 / 30.0);
    // The same label as above, which is 1 + 29/30 seconds at 30, must fail at 25, where frames run
    // to 24. This shows that the stored rate decides and not a fixed one.
    EXPECT_NE(parseArguments({"--goto", "00:00:01:29"}, kinds, r25).error, "");
    // The default when --wait is absent. It differs from the 0 that "--wait 0" gives in the table,
    // so leaving the option out and asking for no wait stay apart.
    EXPECT_EQ(parseArguments({}, kinds).waitSeconds, 10.0);
    EXPECT_EQ(parseArguments({}, kinds).oscBind, "127.0.0.1");
}

// The manual page as groff sets it keeps each example as the help text gives
// it, quotes and all, so that a line copied from either runs the same.
TEST(AppOptionsTest, TheManualPageKeepsEachExampleAsTyped) {
    const OutputKinds kinds = systemOutputKinds(nullptr);
    QProcess groff;
    // The options keep the output easy to compare: -P-cbou tells the terminal driver to leave out
    // colour, overstriking and underlining, which would put extra characters inside words. The
    // line length of 400n and HY=0 keep examples from being broken or hyphenated.
    groff.start("groff", {"-man", "-Tutf8", "-P-cbou", "-rLL=400n", "-rHY=0"});
    ASSERT_TRUE(groff.waitForStarted(5000));
    groff.write(QByteArray::fromStdString(manPageText(kinds)));
    // groff reads its input to the end, so without closing the channel it would not finish and the
    // wait below would run out.
    groff.closeWriteChannel();
    ASSERT_TRUE(groff.waitForFinished(10000));
    // simplified() turns runs of spaces and line breaks into one space, so indentation and line
    // ends play no part. U+2010, which groff can set for a hyphen, becomes the ASCII character
    // that the help text uses. Quotes are not converted, so a typographic one makes the search
    // fail.
    const QString page =
        QString::fromUtf8(groff.readAllStandardOutput()).simplified().replace(QChar(0x2010), '-');
    int examples = 0;
    for (const QString& line : QString::fromStdString(usageText(kinds)).split('\n')) {
        // An example is a help line that starts, after its indentation, with the program's name
        // and an option.
        if (line.trimmed().startsWith("velloquarnite --")) {
            ++examples;
            EXPECT_TRUE(page.contains(line.simplified())) << line.toStdString();
        }
    }
    // Without this the loop would pass with nothing compared, for instance after a change to how
    // the help text begins its examples.
    EXPECT_GE(examples, 1) << "the help text shows examples";
}

// Blocking has to come before raise(): a blocked signal stays pending for the watcher to pick up,
// while an unblocked one would take its default action and end the test program.
TEST(SignalWatcherTest, TerminationSignalsArriveOnTheMainThread) {
    SignalWatcher::blockTerminationSignals();
    SignalWatcher watcher;
    ASSERT_TRUE(watcher.isValid());
    QSignalSpy spy(&watcher, &SignalWatcher::terminationRequested);
    raise(SIGTERM);
    raise(SIGINT);
    // wait() reports only a signal emitted while it runs, so count() covers one that arrived
    // earlier. Either way one may be enough to get past this line, and the events pumped next let
    // the second come in.
    ASSERT_TRUE(spy.wait(2000) || spy.count() > 0);
    pumpEvents(50);
    ASSERT_EQ(spy.count(), 2);
    // Pending signals come lowest number first.
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGINT);
    // SIGTERM was raised first but has the higher number, 15 against 2, so it comes second.
    EXPECT_EQ(spy.at(1).at(0).toInt(), SIGTERM);
}

// Takes the place of signalfd() in the watcher, with the same parameters, and fails the way the
// real call does when the process has no file descriptors left.
int refuseSignalFd(int, const sigset_t*, int) {
    errno = EMFILE;
    return -1;
}

// Written from a signal handler, so it has the integer type that the C standard allows there.
sig_atomic_t gTerminationSeen = 0;
void noteTermination(int) {
    gTerminationSeen = 1;
}

// Without a signalfd the termination signals must not stay blocked, or nothing
// but SIGKILL would end the program; it says so once.
TEST(SignalWatcherTest, WithoutASignalFdTerminationIsNotBlocked) {
    // The signals must be blocked first, or the test would not show that the watcher's constructor
    // unblocks them when it gets no descriptor.
    SignalWatcher::blockTerminationSignals();
    ::testing::internal::CaptureStderr();
    SignalWatcher watcher(nullptr, &refuseSignalFd);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(watcher.isValid());
    // The first and the last place found are the same when the text occurs once, but also when it
    // does not occur at all, since both are then npos. The next line rules that out.
    EXPECT_EQ(err.find("cannot watch for signals"), err.rfind("cannot watch for signals"));
    EXPECT_NE(err.find("cannot watch for signals"), std::string::npos) << err;

    // A handler of the test's stands in for the default action, which would end the test.
    struct sigaction mine {};
    // The braces above set the other members to zero, so the handler runs with no flags and no
    // extra signals in its mask.
    mine.sa_handler = noteTermination;
    struct sigaction before {};
    sigaction(SIGTERM, &mine, &before);
    gTerminationSeen = 0;
    // When SIGTERM is not blocked, the handler has run by the time raise() returns, so the flag
    // can be read at once.
    raise(SIGTERM);
    const bool delivered = gTerminationSeen != 0;
    // Left pending when still blocked: taken back, so that it reaches no other test.
    SignalWatcher::blockTerminationSignals();
    // sigtimedwait() needs the signal to be blocked, hence the call above. A timeout of zero makes
    // it a poll: it takes a pending SIGTERM if there is one and otherwise returns at once, so it
    // does not hang when the signal was delivered.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    const timespec none{0, 0};
    sigtimedwait(&term, nullptr, &none);
    // The old action returns only after the pending signal is gone; the other way round, a SIGTERM
    // unblocked later would meet that action and could end the run.
    sigaction(SIGTERM, &before, nullptr);
    EXPECT_TRUE(delivered) << "SIGTERM stayed blocked";
}

}  // namespace
}  // namespace vq::test
