#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "AvahiPeer.h"
#include "dnssd/DNSSDService.h"
#include "dnssd/DNSSDThread.h"
#include "dnssd/TxtRecord.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

void DNSSD_API ignoreBrowseReply(DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType,
                                 const char*, const char*, const char*, void*) {}

void onSignal(int) {}

// A thread of this process as the kernel sees it: whether it is blocked in
// poll (the loop's wait), and how many times it has blocked so far.
struct ThreadWait {
    bool inPoll = false;
    long blocks = 0;
};

ThreadWait waitOf(pid_t thread) {
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    ThreadWait wait;
    std::ifstream call(task + "/syscall");
    long number = -1;
    call >> number;
    wait.inPoll = number == SYS_poll || number == SYS_ppoll;
    std::ifstream status(task + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) {
            wait.blocks = std::stol(line.substr(key.size()));
        }
    }
    return wait;
}

class DNSSDThreadLoopTest : public test::AvahiTest {};

TEST_F(DNSSDThreadLoopTest, SingleModeWithoutAReplyEndsAfterAboutHalfASecond) {
    DNSSDService nobody("local", "_vqnobody._udp", "nobody");
    const auto begin = std::chrono::steady_clock::now();
    nobody.resolve();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(nobody.getSdRef(), nullptr);
    EXPECT_EQ(nobody.getHost(), "127.0.0.1");
    EXPECT_EQ(nobody.getPort(), 8000);
}

TEST_F(DNSSDThreadLoopTest, AnInterruptedWaitIsReportedAndTheLoopGoesOn) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    quietAvahiCompatWarning();
    DNSServiceRef sdRef = nullptr;
    ASSERT_EQ(DNSServiceBrowse(&sdRef, 0, 0, "_vqquiet._udp", "", &ignoreBrowseReply, nullptr),
              kDNSServiceErr_NoError);
    DNSSDThread loop;
    loop.adopt(sdRef);
    test::StderrCapture captured;
    std::atomic<pid_t> runnerId{0};
    std::thread runner([&] {
        runnerId = static_cast<pid_t>(syscall(SYS_gettid));
        loop.run(false);
    });
    // Until the loop sits in its wait; the signal interrupts it there, and the
    // loop is back in it (having blocked once more) once the error is handled.
    ASSERT_TRUE(test::waitUntil([&] { return runnerId != 0 && waitOf(runnerId).inPoll; }));
    const long blocksBefore = waitOf(runnerId).blocks;
    pthread_kill(runner.native_handle(), SIGUSR1);
    EXPECT_TRUE(test::waitUntil([&] {
        const ThreadWait now = waitOf(runnerId);
        return now.inPoll && now.blocks > blocksBefore;
    })) << "the loop is not waiting again after the interruption";
    EXPECT_NE(loop.getSdRef(), nullptr) << "the loop ended after an interruption";
    EXPECT_TRUE(loop.isRunning());

    loop.stop();  // not the loop's own thread, and it holds no thread: only asks
    runner.join();
    EXPECT_EQ(loop.getSdRef(), nullptr);
    EXPECT_EQ(captured.take(), "Select error: Interrupted system call (4)\n");
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace vq
