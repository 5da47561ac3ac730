#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ReceivedDatagrams.h"
#include "net/SocketListener.h"
#include "net/SocketSender.h"

namespace vq {
namespace {

using test::Datagram;
using test::ReceivedDatagrams;

constexpr std::uint16_t kPort = 41312;

TEST(SocketSender, AFailedSendIsReportedAsFailed) {
    VQ_REQUIRE_SANDBOX();
    SocketSender sender(kPort, "", false);
    EXPECT_TRUE(sender.isConnected());
    EXPECT_EQ(sender.getEndpoint().address().to_string(), "0.0.0.0");
    EXPECT_EQ(sender.getEndpoint().port(), 0);
    const char byte = 'x';
    // Port 0 cannot be sent to; an IPv6 address through an IPv4 socket neither.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sender.sendData(&byte, 1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("send to 0.0.0.0:0: "), std::string::npos) << err;
    EXPECT_FALSE(sender.sendTo(&byte, 1, "::1", kPort));
    EXPECT_FALSE(sender.sendTo(&byte, 1, "not-an-address", kPort));
    EXPECT_TRUE(sender.sendTo(&byte, 1, "127.0.0.1", kPort));
}

TEST(SocketSender, UnparsableAddressIsReportedAndFallsBackToAnyAddress) {
    testing::internal::CaptureStderr();
    SocketSender sender(kPort, "not-an-address", true);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("AbstractSocketObject init failed: ", 0), 0u) << out;
    EXPECT_NE(out.find("Invalid argument"), std::string::npos) << out;
    EXPECT_EQ(sender.getAddress(), "not-an-address");
    EXPECT_EQ(sender.getEndpoint().address().to_string(), "0.0.0.0");
    EXPECT_EQ(sender.getEndpoint().port(), kPort);
    EXPECT_TRUE(sender.isMulticast());
}

TEST(SocketSender, RefusesEmptyDataAndMissingSocket) {
    SocketSender sender(kPort, "127.0.0.1", false);
    const char byte = 'x';
    EXPECT_FALSE(sender.sendData(nullptr, 1));
    EXPECT_FALSE(sender.sendData(&byte, 0));
    sender.disconnect();
    EXPECT_FALSE(sender.isConnected());
    EXPECT_FALSE(sender.sendData(&byte, 1));
}

TEST(SocketSender, SetAddressRedirectsWithTheOldPort) {
    VQ_REQUIRE_SANDBOX();
    ReceivedDatagrams received;
    SocketListener listener(64, kPort);
    listener.start(received.callback());
    SocketSender sender(kPort, "127.0.0.9", false);  // loopback answers for 127/8
    sender.setAddress("127.0.0.1");
    EXPECT_EQ(sender.getEndpoint().port(), kPort);
    ASSERT_TRUE(sender.sendData("abc", 3));
    Datagram got;
    ASSERT_TRUE(received.next(got));
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "abc");
}

TEST(SocketSender, ConcurrentSendsAllArrive) {
    VQ_REQUIRE_SANDBOX();
    ReceivedDatagrams received;
    SocketListener listener(64, kPort);
    listener.start(received.callback());
    SocketSender sender(kPort, "127.0.0.1", false);
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&sender, t] {
            for (int i = 0; i < kEach; ++i) {
                const unsigned char payload[2] = {static_cast<unsigned char>(t),
                                                  static_cast<unsigned char>(i)};
                EXPECT_TRUE(sender.sendData(payload, sizeof(payload)));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<int> seen;
    Datagram got;
    while (seen.size() < kThreads * kEach && received.next(got)) {
        ASSERT_EQ(got.bytes.size(), 2u);
        seen.insert(got.bytes[0] * 1000 + got.bytes[1]);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vq
