/*
 * Checks both what a sender reports and what a listener on the same port really gets. Bad input
 * and failed sends have to come back as false, or as zero progress in a batch, and not as
 * exceptions. The delivery tests start the listener before sending and then read until enough has
 * arrived or a wait fails, so a lost datagram ends in a failed comparison and not in a hang.
 */
#include <gtest/gtest.h>

#include <array>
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

// The socket is open but the sender's own endpoint is no usable target, so sendData fails while
// sendTo, which brings its own address, can still work.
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
    // Also shows that the failed sends before it left the socket usable.
    EXPECT_TRUE(sender.sendTo(&byte, 1, "127.0.0.1", kPort));
}

// Construction does not throw: the text is kept for getAddress(), while the endpoint gets the
// any-address and keeps the port.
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

// Null data, zero length and a closed socket each give false.
TEST(SocketSender, RefusesEmptyDataAndMissingSocket) {
    SocketSender sender(kPort, "127.0.0.1", false);
    const char byte = 'x';
    EXPECT_FALSE(sender.sendData(nullptr, 1));
    EXPECT_FALSE(sender.sendData(&byte, 0));
    sender.disconnect();
    EXPECT_FALSE(sender.isConnected());
    EXPECT_FALSE(sender.sendData(&byte, 1));
}

// setAddress takes no port, so the new endpoint has to carry over the one from construction.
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
        // The number is copied because the loop variable changes while threads run; the sender is
        // shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&sender, t] {
            for (int i = 0; i < kEach; ++i) {
                const unsigned char payload[2] = {static_cast<unsigned char>(t),
                                                  static_cast<unsigned char>(i)};
                EXPECT_TRUE(sender.sendData(payload, sizeof(payload)));
                // Spreads the sends out, so the receive buffer is less likely to overflow.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Arrival order between threads is open, so a set of distinct keys is counted.
    std::set<int> seen;
    Datagram got;
    while (seen.size() < kThreads * kEach && received.next(got)) {
        ASSERT_EQ(got.bytes.size(), 2u);
        // The index stays below 1000, so keys cannot collide: thread 3, datagram 24 gives 3024.
        seen.insert(got.bytes[0] * 1000 + got.bytes[1]);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A batch larger than the system takes in one call, with datagrams that cannot
// be sent at its edges: each of those is skipped, every other one arrives once,
// in order (the listener reads them a batch at a time too).
TEST(SocketSender, SendAllSkipsWhatFailsAndHandsOnTheRestInOrder) {
    VQ_REQUIRE_SANDBOX();
    ReceivedDatagrams received;
    SocketListener listener(64, kPort);
    // 1095 datagrams come without pauses; a larger buffer gives the listener room to fall behind.
    listener.requestReceiveBuffer(4 << 20);
    listener.start(received.callback());
    SocketSender sender(kPort, "", false);
    const std::string good = "127.0.0.1";
    const std::string v6 = "::1";
    const std::string unparsable = "not-an-address";
    // The first and last entries, and both sides of 1024, the most messages Linux takes in one
    // batched send.
    const std::set<int> failing = {0, 511, 1023, 1024, 1099};
    // Sized once and not grown later, since the batch holds pointers into it.
    std::vector<std::array<unsigned char, 2>> payloads(1100);
    std::vector<OutgoingDatagram> batch;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // The index, high byte first: 1099 becomes 4 and 75, and 4 * 256 + 75 gives it back.
        payloads[i] = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        const bool fails = failing.count(static_cast<int>(i)) != 0;
        // Odd failing entries get the IPv6 address, even ones the unparsable text, so both kinds
        // of failure occur in one batch.
        batch.push_back(OutgoingDatagram{payloads[i].data(), payloads[i].size(),
                                         fails ? (i % 2 != 0 ? &v6 : &unparsable) : &good, kPort});
    }
    EXPECT_EQ(sender.sendAll(batch), payloads.size() - failing.size());
    std::vector<int> arrived;
    Datagram got;
    while (arrived.size() < payloads.size() - failing.size() && received.next(got)) {
        ASSERT_EQ(got.bytes.size(), 2u);
        arrived.push_back(got.bytes[0] * 256 + got.bytes[1]);
    }
    std::vector<int> expected;
    for (int i = 0; i < static_cast<int>(payloads.size()); ++i) {
        if (failing.count(i) == 0) {
            expected.push_back(i);
        }
    }
    // Comparing vectors checks order and repeats as well as presence.
    EXPECT_EQ(arrived, expected);
    // A duplicate sent after the last expected datagram would turn up here.
    EXPECT_FALSE(received.next(got, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace vq
