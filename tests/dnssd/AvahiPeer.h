#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace vq::test {

// A program of the sandbox (avahi-browse, avahi-publish) run beside the code
// under test as a real peer of the daemon. Its stdout and stderr are read line
// by line as they come; the destructor ends it.
class PeerProcess {
  public:
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The first line from now on for which match is true, or none after timeout.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
    // Ends the program (SIGTERM) and waits for it.
    void terminate();

  private:
    bool readMore(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::string pending_;
};

// One line of `avahi-browse -p -r`: "+"/"-"/"=" then interface, protocol, name
// (unescaped), type, domain and, for "=", host, address, port and TXT.
struct BrowseLine {
    std::string event;
    std::string name;
    std::string type;
    std::string host;
    std::string port;
    std::string txt;
};
std::optional<BrowseLine> parseBrowseLine(const std::string& line);

// avahi-browse -p -r for one type, line-buffered.
std::vector<std::string> browseCommand(const std::string& type);

// The ports a one-shot `avahi-browse -r -t` resolves for the named service.
std::vector<std::string> resolvedPorts(const std::string& type, const std::string& name);

// Exit status of a command run to its end.
int runCommand(const std::vector<std::string>& argv);

// Tests that talk to avahi-daemon: skipped outside the sandbox, failed inside
// it when the daemon does not answer.
class AvahiTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

// Captures standard error, where the diagnostics go, for its lifetime, so
// that a test ending early on a failed assertion does not leave the capture
// open for the next one; what was not taken is shown again at the end.
class StderrCapture {
  public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) {
            std::fputs(testing::internal::GetCapturedStderr().c_str(), stderr);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

  private:
    bool taken_ = false;
};

}  // namespace vq::test
