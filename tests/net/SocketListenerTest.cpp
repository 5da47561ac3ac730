/*
 * Runs a listener against real UDP sockets on one fixed port. A test starts it with a callback,
 * sends datagrams over loopback or a multicast group, and checks what the callback was given. The
 * callback runs on the listener's thread, so results come back through a ReceivedDatagrams or
 * through a mutex and condition variable. start() has the socket open when it returns, while
 * isReceiving() may turn true later, so tests that depend on a running loop wait for it. The
 * failure cases cover a refused bind, a refused join and a callback that throws.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ReceivedDatagrams.h"
#include "net/SocketListener.h"
#include "net/SocketSender.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::ReceivedDatagrams;

// The sender tests use 41312, so the two suites can run side by side without hearing each other's
// datagrams.
constexpr std::uint16_t kPort = 41313;
constexpr const char* kGroup = "224.0.0.123";

// Each datagram is read back before the next is sent, so a result is matched to its payload
// without a sequence number. Of 200 bytes the first 148 are kept; UDP does not hand the rest to
// the next read.
TEST(SocketListener, CutsDatagramsToTheBufferAndNamesTheSenderWithoutPort) {
    VQ_REQUIRE_SANDBOX();
    ReceivedDatagrams received;
    SocketListener listener(148, kPort, kGroup);
    EXPECT_FALSE(listener.isConnected());
    listener.start(received.callback());
    EXPECT_TRUE(listener.isConnected());
    SocketSender sender(kPort, "127.0.0.1", false);
    // Above, at and below the buffer size, then the smallest length sendData accepts.
    const struct {
        std::size_t sent;
        std::size_t expected;
    } cases[] = {{200, 148}, {148, 148}, {100, 100}, {1, 1}};
    for (const auto& c : cases) {
        std::vector<unsigned char> payload(c.sent);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // With at most 200 bytes no value repeats, so a shifted or wrongly cut payload would
            // show.
            payload[i] = static_cast<unsigned char>(i);
        }
        ASSERT_TRUE(sender.sendData(payload.data(), payload.size()));
        Datagram got;
        ASSERT_TRUE(received.next(got)) << c.sent;
        EXPECT_EQ(got.bytes.size(), c.expected) << c.sent;
        // Compares over the received length, so a cut datagram is checked against the head of its
        // payload.
        EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), payload.begin()));
        EXPECT_EQ(got.sender, "127.0.0.1");
    }
}

// For a multicast group the kernel gives each member socket its own copy; a unicast datagram to a
// shared port would reach just one of them.
TEST(SocketListener, TwoListenersShareAPortAndBothHearTheGroup) {
    VQ_REQUIRE_SANDBOX();
    ReceivedDatagrams first;
    ReceivedDatagrams second;
    SocketListener a(16, kPort, kGroup);
    SocketListener b(16, kPort, kGroup);
    a.start(first.callback());
    b.start(second.callback());
    // Both must have joined before the send, as a group datagram is not kept for later members.
    ASSERT_TRUE(a.isConnected() && b.isConnected());
    SocketSender sender(kPort, kGroup, true);
    ASSERT_TRUE(sender.sendData("group", 5));
    Datagram got;
    ASSERT_TRUE(first.next(got));
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "group");
    ASSERT_TRUE(second.next(got));
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "group");
}

TEST(SocketListener, StopsAndStartsAgain) {
    VQ_REQUIRE_SANDBOX();
    // "waiting for packets ..." is an informational line, shown when asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("vq.net.info=true"));
    ReceivedDatagrams received;
    SocketListener listener(16, kPort);
    // Capturing begins before the first start, or its log line would be missing from the count of
    // two.
    testing::internal::CaptureStderr();
    listener.start(received.callback());
    ASSERT_TRUE(test::waitUntil([&] { return listener.isReceiving(); }));
    listener.stop();
    EXPECT_FALSE(listener.isConnected());
    EXPECT_FALSE(listener.isReceiving());

    listener.start(received.callback());
    ASSERT_TRUE(test::waitUntil([&] { return listener.isReceiving(); }));
    SocketSender sender(kPort, "127.0.0.1", false);
    ASSERT_TRUE(sender.sendData("again", 5));
    Datagram got;
    ASSERT_TRUE(received.next(got));
    listener.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    // Moves one character past each hit, so the same line is not found twice and the search ends
    // at npos.
    for (auto at = err.find("waiting for packets ...\n"); at != std::string::npos;
         at = err.find("waiting for packets ...\n", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << err;
    // Filter rules hold for the whole process, so they are reset for the tests that follow.
    QLoggingCategory::setFilterRules({});
}

// reconnect() takes no callback, so the one given to start() has to outlive the change of socket.
TEST(SocketListener, ReconnectKeepsReceiving) {
    VQ_REQUIRE_SANDBOX();
    ReceivedDatagrams received;
    SocketListener listener(16, kPort);
    listener.start(received.callback());
    ASSERT_TRUE(test::waitUntil([&] { return listener.isReceiving(); }));
    listener.reconnect();
    ASSERT_TRUE(test::waitUntil([&] { return listener.isReceiving(); }));
    SocketSender sender(kPort, "127.0.0.1", false);
    ASSERT_TRUE(sender.sendData("x", 1));
    Datagram got;
    EXPECT_TRUE(received.next(got));
}

// An exception that left the thread function would call std::terminate. The listener is expected
// to print it, end its loop and clear both flags.
TEST(SocketListener, ThrowingCallbackEndsTheThreadAndDisconnects) {
    VQ_REQUIRE_SANDBOX();
    SocketListener listener(16, kPort);
    testing::internal::CaptureStderr();
    listener.start([](const unsigned char*, unsigned long, const std::string&) {
        throw std::runtime_error("callback failed");
    });
    ASSERT_TRUE(test::waitUntil([&] { return listener.isReceiving(); }));
    SocketSender sender(kPort, "127.0.0.1", false);
    ASSERT_TRUE(sender.sendData("x", 1));
    EXPECT_TRUE(
        test::waitUntil([&] { return !listener.isConnected() && !listener.isReceiving(); }));
    // Here stop() meets a thread that has already ended by itself.
    listener.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception: callback failed\n"), std::string::npos) << err;
}

TEST(SocketListener, GroupThatDidNotParseFailsAtTheJoin) {
    VQ_REQUIRE_SANDBOX();
    // Swallows what the constructor prints about the group; the failure under test comes later,
    // from start().
    testing::internal::CaptureStderr();
    SocketListener listener(16, kPort, "no.group");
    testing::internal::GetCapturedStderr();
    try {
        listener.start([](const unsigned char*, unsigned long, const std::string&) {});
        FAIL() << "joining 0.0.0.0 succeeded";
    } catch (const boost::system::system_error& e) {
        // rfind with position 0 can match at the very start only, so this is a prefix test that
        // names the failing step.
        EXPECT_EQ(std::string(e.what()).rfind("set_option: ", 0), 0u) << e.what();
    }
}

TEST(SocketListener, BindRefusedWithoutPermission) {
    VQ_REQUIRE_SANDBOX();
    if (geteuid() == 0) {
        // Root may bind low ports; a port taken without address reuse is the
        // other way to be refused.
        boost::asio::io_context context;
        // Opens and binds without asking for address reuse. On Linux both sockets must ask for it,
        // so the listener's bind fails even for root.
        boost::asio::ip::udp::socket holder(
            context, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), kPort));
        SocketListener listener(16, kPort);
        try {
            listener.connect();
            FAIL() << "bound a port held without address reuse";
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("bind: ", 0), 0u) << e.what();
        }
        // Not taken for a listener that hears: a later start tries again and fails.
        EXPECT_FALSE(listener.isConnected());
        EXPECT_THROW(listener.start([](const unsigned char*, unsigned long, const std::string&) {}),
                     boost::system::system_error);
        EXPECT_FALSE(listener.isReceiving());
        return;
    }
    SocketListener listener(16, 80);
    try {
        listener.connect();
        FAIL() << "bound port 80 without permission";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("bind: ", 0), 0u) << e.what();
    }
}

TEST(SocketListener, ArrivalsAreStampedAndTheGrantedBufferIsReported) {
    VQ_REQUIRE_SANDBOX();
    SocketListener listener(16, kPort);
    // Asks for 4 MiB before the socket is opened. The kernel may grant another size, so the test
    // below wants only a positive number.
    listener.requestReceiveBuffer(4 << 20);
    std::mutex arrivalsLock;
    std::condition_variable arrived;
    std::vector<std::int64_t> arrivals;
    listener.start([&](const unsigned char*, unsigned long, const std::string&, std::int64_t at) {
        // Held up here, so that the second datagram waits in the kernel.
        std::this_thread::sleep_for(50ms);
        // Taken after the sleep, so the waiting test is not shut out for those 50 ms.
        std::lock_guard lock(arrivalsLock);
        arrivals.push_back(at);
        arrived.notify_all();
    });
    EXPECT_GT(listener.receiveBufferBytes(), 0);
    EXPECT_TRUE(listener.hasKernelTimestamps());
    SocketSender sender(kPort, "127.0.0.1", false);
    // Comparable with the stamps only because they are on the steady clock too.
    const auto sentAt = std::chrono::steady_clock::now().time_since_epoch().count();
    ASSERT_TRUE(sender.sendData("a", 1));
    ASSERT_TRUE(sender.sendData("b", 1));
    std::unique_lock lock(arrivalsLock);
    ASSERT_TRUE(arrived.wait_for(lock, 3s, [&] { return arrivals.size() == 2; }));
    // Both were stamped when they arrived, not when the callback got to them.
    EXPECT_GE(arrivals[0], sentAt);
    // 20 ms in nanoseconds. Stamps taken in the callback would lie at least 50 ms apart.
    EXPECT_LT(arrivals[1] - arrivals[0], 20'000'000);
    // A callback still running needs this lock and could otherwise hold up the stop.
    lock.unlock();
    // The vector and its mutex were declared after the listener and are destroyed before it, so
    // the callback must have ended by then.
    listener.stop();
}

// The destructor must not wait for a thread that was never started.
TEST(SocketListener, NeverStartedListenerIsDestroyedAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    { SocketListener listener(16, kPort, kGroup); }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

}  // namespace
}  // namespace vq
