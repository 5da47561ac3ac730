#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KeyValueLine.h"
#include "Sandbox.h"
#include "ntc/NTCDeviceAbstract.h"
#include "ntc/NTCEncoderObject.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using Fields = std::map<std::string, std::string>;

Fields parseLine(const std::string& line) {
    return test::keyValues(line);
}

double steadySeconds() {
    return static_cast<double>(NTCDeviceAbstract::monotonicNanos()) / 1e9;
}

// Runs the monitor program and hands each line to `onLine` as it arrives;
// returns the program's exit status.
template <typename OnLine>
int runMonitor(const std::string& arguments, OnLine onLine) {
    const std::string command = std::string(VQ_MONITOR_PROGRAM) + " " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return -1;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        onLine(std::string(line));
    }
    return ::pclose(pipe);
}

// The application's encoder in this process, the monitor in another.
TEST(MonitorEndToEnd, ShowsTheTimecodeOfTheApplicationsMaster) {
    VQ_REQUIRE_SANDBOX();
    NTCEncoderObject encoder;
    encoder.start();
    ASSERT_TRUE(encoder.isPlaying()) << encoder.statusText();
    encoder.setCurrentTimeSeconds(3723.51);
    encoder.pause();
    const double pausedAt = encoder.currentTimeSeconds();

    std::vector<Fields> once;
    EXPECT_EQ(runMonitor("--once --timeout 10",
                         [&](const std::string& l) { once.push_back(parseLine(l)); }),
              0);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0]["master"], "127.0.0.1");
    EXPECT_EQ(once[0]["state"], "paused");
    EXPECT_EQ(once[0]["timecode"], "01:02:03:15");
    EXPECT_NEAR(std::stod(once[0]["time"]), pausedAt, 0.005);
    EXPECT_GE(std::stod(once[0]["latency_ms"]), 0.0) << "known once a sync has arrived";

    // While playing: the monitor's time at its own steady-clock reading against
    // the master's, taken back to that same moment.
    encoder.unpause();
    int playingLines = 0;
    EXPECT_EQ(runMonitor("--duration 3 --interval 0.25 --fps 25",
                         [&](const std::string& l) {
                             const double masterNow = encoder.currentTimeSeconds();
                             const double now = steadySeconds();
                             Fields f = parseLine(l);
                             if (f["state"] != "playing") {
                                 return;
                             }
                             ++playingLines;
                             const double masterThen = masterNow - (now - std::stod(f["steady"]));
                             EXPECT_NEAR(std::stod(f["time"]), masterThen, 0.005) << l;
                         }),
              0);
    EXPECT_GE(playingLines, 4) << "the monitor synchronised within about two seconds";
}

// A stopped master still answers: a monitor started then shows it holding
// the time it stopped at, and follows when it starts again.
TEST(MonitorEndToEnd, FindsAStoppedMasterAndFollowsItsNextStart) {
    VQ_REQUIRE_SANDBOX();
    NTCEncoderObject encoder;
    encoder.setCurrentTimeSeconds(1234.5);
    encoder.start();
    ASSERT_TRUE(encoder.hasMaster()) << encoder.statusText();
    encoder.stop();
    const double stoppedAt = encoder.currentTimeSeconds();

    std::vector<Fields> once;
    EXPECT_EQ(runMonitor("--once --timeout 10",
                         [&](const std::string& l) { once.push_back(parseLine(l)); }),
              0);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0]["state"], "paused");
    EXPECT_NEAR(std::stod(once[0]["time"]), stoppedAt, 0.005);

    // One monitor through the start: it shows the master stopped, then playing.
    bool started = false;
    int playing = 0;
    EXPECT_EQ(runMonitor("--duration 4 --interval 0.1",
                         [&](const std::string& l) {
                             Fields f = parseLine(l);
                             if (!started && f["state"] == "paused") {
                                 encoder.start();
                                 started = true;
                             }
                             playing += started && f["state"] == "playing" ? 1 : 0;
                         }),
              0);
    EXPECT_TRUE(started);
    EXPECT_GE(playing, 2) << "the monitor follows the master once it plays again";
}

// A private key file in a folder of its own, removed with it.
class KeyFolder {
  public:
    KeyFolder() {
        char pattern[] = "/tmp/vq-monitor-key-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
        }
    }
    ~KeyFolder() { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, unsigned char fill, mode_t mode) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << std::string(32, static_cast<char>(fill));
        ::chmod(path.c_str(), mode);
        return path;
    }

  private:
    std::string dir_;
};

// With a key the master takes only signed asks: a monitor with the key shows it
// and says so, one without (or with another key) hears nothing, and a key file
// others can read is refused before anything is sent.
TEST(MonitorEndToEnd, FollowsAKeyedMasterWithItsKeyOnly) {
    VQ_REQUIRE_SANDBOX();
    KeyFolder keys;
    const std::string key = keys.write("ntc.key", 'a', 0600);
    NTCEncoderObject encoder(key);
    encoder.setCurrentTimeSeconds(7200.0);
    encoder.start();
    ASSERT_TRUE(encoder.hasMaster()) << encoder.statusText();
    EXPECT_EQ(encoder.outputName(), "authenticated");
    encoder.pause();

    const struct {
        const char* name;
        std::string arguments;
        int status;
        const char* shows;
    } cases[] = {
        {"the key", "--once --timeout 10 --ntc-key-file " + key, 0, "authenticated=yes"},
        {"no key", "--once --timeout 3", 1, "no master answered"},
        {"another key", "--once --timeout 3 --ntc-key-file " + keys.write("other.key", 'b', 0600),
         1, "no master answered"},
        {"a key others can read",
         "--once --timeout 3 --ntc-key-file " + keys.write("open.key", 'a', 0644), 2, "chmod 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        const int status =
            runMonitor(c.arguments + " 2>&1", [&](const std::string& l) { output += l; });
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << output;
        if (c.status == 0) {
            const Fields f = parseLine(output);
            EXPECT_EQ(f.at("state"), "paused");
            EXPECT_NEAR(std::stod(f.at("time")), 7200.0, 0.5);
        }
    }
}

}  // namespace
}  // namespace vq
