#include <gtest/gtest.h>
#include <signal.h>

#include <QSignalSpy>
#include <thread>

#include "AppTestSupport.h"
#include "app/AppOptions.h"
#include "app/IdleInhibitor.h"
#include "app/SignalWatcher.h"
#include "app/StartUp.h"
#include "app/SystemOutputKinds.h"

namespace vq::test {
namespace {

TEST(StartUp, TimerSlackIsLoweredAndInheritedByNewThreads) {
    const std::uint64_t before = currentTimerSlack();
    ASSERT_TRUE(lowerTimerSlack(kTimerSlackNs));
    EXPECT_EQ(currentTimerSlack(), kTimerSlackNs);
    std::uint64_t inThread = 0;
    std::thread([&] { inThread = currentTimerSlack(); }).join();
    EXPECT_EQ(inThread, kTimerSlackNs);
    EXPECT_FALSE(lowerTimerSlack(0)) << "0 would restore the default, not lower it";
    ASSERT_TRUE(lowerTimerSlack(before));
}

struct OptionsCase {
    std::vector<std::string> arguments;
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
        {{"start"}, false, false, false, false, true},
        {{"--rate", "29.97df", "--headless"}, true, false, false, false, false},
        {{"--rate", "29.98"}, false, false, false, false, true},
        {{"--rate"}, false, false, false, false, true},
        {{"--kind"}, false, false, false, false, true},
    };
    const OutputKinds kinds = systemOutputKinds(nullptr);
    for (const OptionsCase& c : table) {
        const AppOptions o = parseArguments(c.arguments, kinds);
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(o.headless, c.headless) << what;
        EXPECT_EQ(o.start, c.start) << what;
        EXPECT_EQ(o.help, c.help) << what;
        EXPECT_EQ(o.version, c.version) << what;
        EXPECT_EQ(!o.error.empty(), c.error) << what;
    }
    EXPECT_EQ(parseArguments({"--rate", "29.97df"}, kinds).rate, &frameRateForTag(3));
    EXPECT_EQ(parseArguments({"--rate", "30"}, kinds).rate, &frameRateForTag(6));
    EXPECT_EQ(parseArguments({"--start"}, kinds).rate, nullptr);
}

TEST(AppOptionsTest, ReadsKindAndNetworkOptions) {
    const OutputKinds kinds = systemOutputKinds(nullptr);
    const AppOptions mtc = parseArguments({"--kind", "mtc"}, kinds);
    EXPECT_EQ(mtc.error, "");
    EXPECT_EQ(mtc.kind, 1);
    EXPECT_EQ(parseArguments({"--kind=ntc"}, kinds).kind, 2);
    EXPECT_EQ(parseArguments({}, kinds).kind, std::nullopt);

    const AppOptions bogus = parseArguments({"--kind", "smpte"}, kinds);
    EXPECT_NE(bogus.error.find("smpte"), std::string::npos) << bogus.error;
    EXPECT_NE(bogus.error.find(kinds.names()), std::string::npos) << bogus.error;

    const AppOptions to = parseArguments(
        {"--artnet-to", "127.0.0.2", "--interface", "veth0", "--artnet-to", "10.0.0.9"}, kinds);
    EXPECT_EQ(to.error, "");
    EXPECT_EQ(to.artnetTo, (std::vector<std::string>{"127.0.0.2", "10.0.0.9"}));
    EXPECT_EQ(to.netInterface, "veth0");
    for (const char* bad : {"host.example", "10.0.0", "10.0.0.256", ""}) {
        EXPECT_NE(parseArguments({"--artnet-to", bad}, kinds).error, "") << bad;
    }
}

TEST(SignalWatcherTest, TerminationSignalsArriveOnTheMainThread) {
    SignalWatcher::blockTerminationSignals();
    SignalWatcher watcher;
    ASSERT_TRUE(watcher.isValid());
    QSignalSpy spy(&watcher, &SignalWatcher::terminationRequested);
    raise(SIGTERM);
    raise(SIGINT);
    ASSERT_TRUE(spy.wait(2000) || spy.count() > 0);
    pumpEvents(50);
    ASSERT_EQ(spy.count(), 2);
    // Pending signals come lowest number first.
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGINT);
    EXPECT_EQ(spy.at(1).at(0).toInt(), SIGTERM);
}

}  // namespace
}  // namespace vq::test
