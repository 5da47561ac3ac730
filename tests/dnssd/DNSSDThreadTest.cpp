#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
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
    std::thread runner([&] { loop.run(false); });
    // Let the browse settle so that the loop sits in its wait.
    std::this_thread::sleep_for(1s);
    pthread_kill(runner.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(1s);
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
