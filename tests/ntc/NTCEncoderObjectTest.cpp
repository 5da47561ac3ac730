#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NTCSlaveRecorder.h"
#include "NTCUdpPeer.h"
#include "Sandbox.h"
#include "ShiftedWallClock.h"
#include "core/TimecodeText.h"
#include "ntc/NTCEncoderObject.h"
#include "ntc/NTCSlave.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

TEST(NTCEncoderObjectText, CountsWholeFramesWithoutWrappingHours) {
    struct Case {
        std::int32_t tag;
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {2, 10.5, "00 : 00 : 10 : 12"},
        {3, 1.0, "00 : 00 : 00 ; 29"},   // 29.97 DF: a real second is not yet 30 frames
        {3, 60.1, "00 : 01 : 00 ; 03"},  // labels 00 and 01 dropped at the minute
        {4, 60.1, "00 : 01 : 00 : 01"},  // 29.97 ND
        {5, 60.1, "00 : 01 : 00 ; 05"},  // 30 DF
        {6, 90000.0, "25 : 00 : 00 : 00"},
        {6, 3723.5, "01 : 02 : 03 : 15"},
        {0, 0.0, "00 : 00 : 00 : 00"},
        {1, 1000000.0 * 3600, "1000000 : 00 : 00 : 00"},
        // No frame count to show: the text is the zero time.
        {6, -1.0, "00 : 00 : 00 : 00"},
        {6, std::numeric_limits<double>::quiet_NaN(), "00 : 00 : 00 : 00"},
    };
    NTCEncoderObject encoder;
    for (const Case& c : cases) {
        encoder.setFrameRate(frameRateForTag(c.tag));
        EXPECT_EQ(encoder.convertTimeToString(c.seconds), c.text)
            << c.seconds << " s at " << frameRateForTag(c.tag).title;
    }
}

TEST(NTCEncoderObjectStopped, KeepsATimeSetWhileStopped) {
    NTCEncoderObject encoder;
    EXPECT_FALSE(encoder.isPlaying());
    EXPECT_FALSE(encoder.hasMaster());
    EXPECT_EQ(encoder.currentTimeSeconds(), 0.0);
    EXPECT_EQ(encoder.currentTimeString(), "00 : 00 : 00 : 00");
    encoder.setCurrentTimeSeconds(50.0);
    EXPECT_EQ(encoder.currentTimeSeconds(), 50.0);
    EXPECT_EQ(encoder.currentTimeString(), "00 : 00 : 50 : 00");
    // What a packet cannot carry is not taken.
    for (const double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        encoder.setCurrentTimeSeconds(bad);
        EXPECT_EQ(encoder.currentTimeSeconds(), 50.0) << bad;
    }
    // Pause and unpause without a master do only their base parts.
    encoder.pause();
    EXPECT_TRUE(encoder.isPaused());
    encoder.unpause();
    EXPECT_FALSE(encoder.isPaused());
    EXPECT_FALSE(encoder.hasMaster());
}

// Names of the "_ntc._udp" services the daemon knows, as avahi-browse lists them.
std::multiset<std::string> announcedNtcServices() {
    std::multiset<std::string> names;
    FILE* pipe = ::popen("avahi-browse --terminate --parsable --no-db-lookup _ntc._udp 2>&1", "r");
    if (pipe == nullptr) {
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // +;interface;protocol;name;type;domain
        std::vector<std::string> fields;
        std::string field;
        for (const char* p = line; *p != '\0' && *p != '\n'; ++p) {
            if (*p == ';') {
                fields.push_back(field);
                field.clear();
            } else {
                field += *p;
            }
        }
        fields.push_back(field);
        if (fields.size() >= 5 && fields[0] == "+" && fields[4] == "_ntc._udp") {
            names.insert(fields[3]);
        }
    }
    ::pclose(pipe);
    return names;
}

class NTCEncoderObjectInSandbox : public ::testing::Test {
  protected:
    void SetUp() override { VQ_REQUIRE_SANDBOX(); }
};

TEST_F(NTCEncoderObjectInSandbox, EveryStartPlaysTheMasterFromWhereTheLastStopped) {
    std::vector<std::string> announced;  // outlives the encoder, which announces to the end
    NTCEncoderObject encoder;
    encoder.addObserver("", [&](std::string_view key, Change phase) {
        announced.push_back(std::string(phase == Change::Will ? "will " : "did ") +
                            std::string(key));
    });
    encoder.setCurrentTimeSeconds(50.0);  // stopped: where the master starts
    encoder.start();
    ASSERT_TRUE(encoder.isPlaying());
    ASSERT_TRUE(encoder.hasMaster());
    EXPECT_EQ(encoder.statusText(), "");
    const std::vector<std::string> expected = {
        "will isPlaying", "did isPlaying",    "will isPaused", "did isPaused", "will isPlaying",
        "did isPlaying",  "will isMulticast", "will ifindex",  "did ifindex",  "did isMulticast"};
    EXPECT_EQ(announced, expected);
    EXPECT_NEAR(encoder.currentTimeSeconds(), 50.0, 0.5);

    std::this_thread::sleep_for(100ms);
    EXPECT_GT(encoder.currentTimeSeconds(), 50.05) << "the time runs while playing";
    encoder.setCurrentTimeSeconds(100.0);
    EXPECT_NEAR(encoder.currentTimeSeconds(), 100.0, 0.05);

    encoder.pause();
    // The pause lands on the master clock's next whole millisecond.
    std::this_thread::sleep_for(2ms);
    const double paused = encoder.currentTimeSeconds();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(encoder.currentTimeSeconds(), paused);
    encoder.unpause();
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(encoder.currentTimeSeconds(), paused);

    const double beforeStop = encoder.currentTimeSeconds();
    encoder.stop();
    EXPECT_FALSE(encoder.isPlaying());
    EXPECT_TRUE(encoder.hasMaster()) << "kept, so that slaves find it stopped";
    const double stoppedAt = encoder.currentTimeSeconds();
    EXPECT_GE(stoppedAt, beforeStop);
    EXPECT_LT(stoppedAt, beforeStop + 0.1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(encoder.currentTimeSeconds(), stoppedAt) << "stopped, the time stands";

    encoder.start();
    EXPECT_NEAR(encoder.currentTimeSeconds(), stoppedAt, 0.5) << "the master plays from there";
}

// A start while playing is a stop and a start: the slaves pause and then play
// on from where the master stood, as after any stop.
TEST_F(NTCEncoderObjectInSandbox, StartTwiceKeepsTheSlavesFollowing) {
    NTCEncoderObject encoder;
    encoder.start();
    ASSERT_TRUE(encoder.hasMaster());
    encoder.setCurrentTimeSeconds(600.0);

    test::NTCSlaveRecorder recorder;  // outlives the slave, which calls it
    NTCSlave slave(NTCEncoderObject::kSourceName, NTCEncoderObject::kGroupAddress, "");
    ASSERT_TRUE(slave.start(recorder.callback()));
    ASSERT_TRUE(recorder.waitForKind(NTC_KIND_SYNC, 1, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return slave.isPlaying(); }, 2.0));
    EXPECT_GT(slave.getTime(), 599.0);
    recorder.take();

    encoder.start();
    ASSERT_TRUE(recorder.waitForKind(NTC_KIND_PAUSE, 1, 2s));
    ASSERT_TRUE(recorder.waitForKind(NTC_KIND_PLAY, 1, 2s));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return slave.isPlaying() &&
                   std::abs(slave.getTime() - encoder.currentTimeSeconds()) < 0.02;
        },
        2.0));
    EXPECT_GT(encoder.currentTimeSeconds(), 600.0) << "the master goes on";
    EXPECT_LT(encoder.currentTimeSeconds(), 610.0);
    EXPECT_TRUE(encoder.isPlaying());
}

// A key that cannot be used keeps the master from running (never unsigned),
// says why, and is taken once the file is right.
TEST_F(NTCEncoderObjectInSandbox, AKeyItCannotUseStopsTheMasterUntilTheFileIsRight) {
    char pattern[] = "/tmp/vq-encoder-key-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string key = dir + "/ntc.key";
    std::ofstream(key) << std::string(32, 'k');
    ::chmod(key.c_str(), 0644);
    {
        NTCEncoderObject encoder(key);
        encoder.start();
        EXPECT_TRUE(encoder.isPlaying());
        EXPECT_FALSE(encoder.hasMaster());
        EXPECT_NE(encoder.statusText().find("not sending"), std::string::npos)
            << encoder.statusText();
        EXPECT_NE(encoder.statusText().find("chmod 600"), std::string::npos)
            << encoder.statusText();
        ::chmod(key.c_str(), 0600);
        EXPECT_TRUE(test::waitUntil([&] { return encoder.hasMaster(); }, 5.0));
        EXPECT_EQ(encoder.statusText().find("not sending"), std::string::npos)
            << encoder.statusText();
        EXPECT_EQ(encoder.outputName(), "authenticated");
    }
    std::filesystem::remove_all(dir);
}

// A slave of our own judges what goes out: the master's time is the time of
// day, through a step of the wall clock and across midnight; an offset moves
// what goes out in either mode, not the position.
TEST_F(NTCEncoderObjectInSandbox, TheMastersTimeIsTheTimeOfDayWithTheOffset) {
    using test::ShiftedWallClock;
    auto clock = std::make_shared<ShiftedWallClock>(ShiftedWallClock::kMidnightNs - 3'000'000'000);
    auto source = std::make_shared<TimeSource>(clock);
    NTCEncoderObject encoder;
    encoder.setTimeSource(source);
    encoder.setFrameRate(frameRateForTag(2));
    source->setOffset(*readTypedOffset("+00:00:10:00", frameRateForTag(2)).offset);
    source->setMode(TimeMode::Utc);
    encoder.start();
    ASSERT_TRUE(encoder.hasMaster());
    test::NTCSlaveRecorder recorder;  // outlives the slaves, which call it
    auto slave = std::make_unique<NTCSlave>(NTCEncoderObject::kSourceName,
                                            NTCEncoderObject::kGroupAddress, "");
    ASSERT_TRUE(slave->start(recorder.callback()));
    // Seconds of the day the slave should show, offset applied.
    auto wanted = [&] {
        const double day = 86400.0;
        const double t = static_cast<double>(clock->realtimeNs() % ShiftedWallClock::kDayNs) / 1e9;
        return std::fmod(t + 10.0, day);
    };
    auto slaveFollows = [&](double seconds) {
        return test::waitUntil(
            [&] {
                encoder.tick();
                return slave->isPlaying() && std::abs(slave->getTime() - wanted()) < 0.01;
            },
            seconds);
    };
    EXPECT_TRUE(slaveFollows(3.0)) << slave->getTime() << " for " << wanted();
    clock->step(-3600'000'000'000);  // an hour back
    EXPECT_TRUE(slaveFollows(1.0)) << slave->getTime() << " for " << wanted();
    // What goes out reaches midnight in half a second.
    clock->step(std::llround((86'400.0 - 0.5 - wanted()) * 1e9));
    EXPECT_TRUE(slaveFollows(1.0)) << slave->getTime() << " for " << wanted();
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(slaveFollows(1.0)) << slave->getTime() << " for " << wanted();
    EXPECT_LT(slave->getTime(), 1.0) << "past midnight the day starts again";
    encoder.stop();
    slave.reset();

    source->setMode(TimeMode::FreeRunning);
    encoder.setCurrentTimeSeconds(100.0);
    encoder.start();
    NTCSlave freeSlave(NTCEncoderObject::kSourceName, NTCEncoderObject::kGroupAddress, "");
    ASSERT_TRUE(freeSlave.start(recorder.callback()));
    ASSERT_TRUE(test::waitUntil([&] { return freeSlave.isPlaying(); }, 5.0));
    EXPECT_NEAR(freeSlave.getTime() - encoder.currentTimeSeconds(), 10.0, 0.05);
}

TEST_F(NTCEncoderObjectInSandbox, RegistersOnceAcrossStartsAndWithdrawsAtTeardown) {
    // An earlier test's registration may take a moment to go.
    ASSERT_TRUE(test::waitUntil([] { return announcedNtcServices().empty(); }, 5.0))
        << "another _ntc._udp service is announced";
    {
        NTCEncoderObject encoder;
        EXPECT_FALSE(encoder.isAnnounced());
        encoder.start();
        encoder.stop();
        encoder.start();
        encoder.stop();
        EXPECT_TRUE(encoder.isAnnounced()) << "kept while stopped";
        // The daemon renames a second registration of the same name, so one
        // name "ntc" (per interface and protocol) means one registration.
        std::multiset<std::string> names;
        test::waitUntil([&] { return !(names = announcedNtcServices()).empty(); }, 5.0);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>{"ntc"});
    }
    EXPECT_TRUE(test::waitUntil([] { return announcedNtcServices().empty(); }, 5.0));
}

TEST_F(NTCEncoderObjectInSandbox, TakenPortIsWaitedForAndServedOnceFree) {
    NTCEncoderObject encoder;
    encoder.setCurrentTimeSeconds(20.0);
    {
        test::NTCUdpPeer holder("0.0.0.0", 1313, "", false);
        testing::internal::CaptureStderr();
        encoder.start();
        std::this_thread::sleep_for(3 * NTCEncoderObject::kRetryPeriod);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(encoder.isPlaying()) << "playing as asked, waiting for the port";
        EXPECT_FALSE(encoder.hasMaster());
        EXPECT_NE(encoder.statusText().find("waiting for UDP port 1313"), std::string::npos)
            << encoder.statusText();
        EXPECT_NE(err.find("1313"), std::string::npos) << err;
        EXPECT_EQ(err.find("1313"), err.rfind("1313")) << "said once, the retries are quiet";
        EXPECT_EQ(encoder.currentTimeSeconds(), 20.0);
    }
    EXPECT_TRUE(test::waitUntil([&] { return encoder.hasMaster(); }, 2.0));
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_NEAR(encoder.currentTimeSeconds(), 20.0, 2.0) << "from where it waited";
    const double served = encoder.currentTimeSeconds();
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(encoder.currentTimeSeconds(), served) << "running";
}

// The service daemon restarts while the encoder plays (as after a package
// upgrade): the registration it dropped is made again once it is back.
TEST_F(NTCEncoderObjectInSandbox, ServiceIsAnnouncedAgainAfterTheDaemonRestarts) {
    ASSERT_TRUE(test::waitUntil([] { return announcedNtcServices().empty(); }, 5.0))
        << "another _ntc._udp service is announced";
    NTCEncoderObject encoder;
    encoder.start();
    ASSERT_TRUE(test::waitUntil([] { return announcedNtcServices().count("ntc") == 1; }, 5.0));

    testing::internal::CaptureStderr();
    ASSERT_EQ(std::system("avahi-daemon -k"), 0);
    EXPECT_TRUE(test::waitUntil([&] { return !encoder.isAnnounced(); }, 5.0));
    EXPECT_TRUE(test::waitUntil(
        [&] { return encoder.statusText().find("not announced") != std::string::npos; }, 2.0))
        << encoder.statusText();
    ASSERT_EQ(std::system("for i in $(seq 100); do avahi-daemon -c || break; sleep 0.05; done; "
                          "avahi-daemon -D --no-chroot --no-drop-root --no-rlimits && "
                          "for i in $(seq 100); do avahi-daemon -c && exit 0; sleep 0.05; done; "
                          "exit 1"),
              0);
    EXPECT_TRUE(test::waitUntil([&] { return encoder.isAnnounced(); }, 2.0))
        << encoder.statusText();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(test::waitUntil([] { return announcedNtcServices().count("ntc") == 1; }, 5.0))
        << "seen again on the network";
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_TRUE(encoder.hasMaster()) << "the timecode went on meanwhile";
}

// Runs only as the child of the test below, in a mount namespace whose system
// bus socket is hidden, so that the service daemon cannot be reached.
TEST(NTCEncoderObjectHiddenDaemon, DISABLED_Child) {
    NTCEncoderObject encoder;
    testing::internal::CaptureStderr();
    encoder.start();
    encoder.stop();
    encoder.start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(encoder.isPlaying()) << "the timecode goes out without the announcement";
    EXPECT_FALSE(encoder.isAnnounced());
    EXPECT_NE(encoder.statusText().find("no DNS-SD service daemon"), std::string::npos)
        << encoder.statusText();
    EXPECT_EQ(err.find("no DNS-SD service daemon"), err.rfind("no DNS-SD service daemon"))
        << "reported once on stderr, not at every start: " << err;
}

TEST_F(NTCEncoderObjectInSandbox, WithoutTheServiceDaemonPlaysAndSaysWhy) {
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command =
        "unshare --mount sh -c 'mount -t tmpfs none /run/dbus && exec " + std::string(self) +
        " --gtest_also_run_disabled_tests --gtest_filter=NTCEncoderObjectHiddenDaemon.*'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace vq
