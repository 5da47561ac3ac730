/*
 * Checks DNSSDRegistration against a real avahi-daemon by comparing the object's own state with
 * what a separate avahi-browse process prints. Each test starts its browse before the registration
 * and reads it through nextEvent or waitForLine, which consume lines: an event passed over in one
 * wait is not offered to the next. The daemon's reply with the final name is awaited separately,
 * through confirmed. Each test has its own service type, which keeps its announcements out of the
 * other browses.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <chrono>
#include <map>

#include "AvahiPeer.h"
#include "dnssd/DNSSDRegistration.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::BrowseLine;
using test::PeerProcess;

// The next line avahi-browse prints for the service name with this event.
std::optional<BrowseLine> nextEvent(PeerProcess& browse, const std::string& event,
                                    const std::string& name) {
    // Overwritten for every line offered, so the parsed form of the matching line outlives the
    // wait.
    std::optional<BrowseLine> found;
    browse.waitForLine(
        [&](const std::string& line) {
            found = test::parseBrowseLine(line);
            return found && found->event == event && found->name == name;
        },
        10s);
    // After a timeout, found still holds the line parsed last, say a "+" when "=" was wanted; it
    // must not pass for a match.
    if (found && (found->event != event || found->name != name)) {
        found.reset();
    }
    return found;
}

// isActive() is true as soon as start() returns; only a non-empty registered name shows that the
// daemon has answered.
bool confirmed(const DNSSDRegistration& registration) {
    return test::waitUntil([&] { return !registration.registeredName().empty(); });
}

// The registered name is an informational line, shown when asked for.
class DNSSDRegistrationTest : public test::AvahiTest {
  protected:
    void SetUp() override {
        test::AvahiTest::SetUp();
        QLoggingCategory::setFilterRules(QStringLiteral("vq.*.info=true"));
    }
    void TearDown() override {
        // Filter rules are global to the process; left in place, they would let info lines into
        // the output of later tests.
        QLoggingCategory::setFilterRules({});
        test::AvahiTest::TearDown();
    }
};

TEST_F(DNSSDRegistrationTest, AnnouncesTheNtcServiceAndPrintsTheRegisteredName) {
    PeerProcess browse(test::browseCommand("_ntc._udp"));
    test::StderrCapture captured;
    {
        DNSSDRegistration registration("ntc", "_ntc._udp", 9999, {});
        registration.start();
        EXPECT_TRUE(registration.isActive());
        const auto seen = nextEvent(browse, "=", "ntc");
        ASSERT_TRUE(seen) << "avahi-browse did not resolve the service";
        EXPECT_EQ(seen->port, "9999");
        EXPECT_EQ(seen->txt, "") << "the TXT record should be empty";
        ASSERT_TRUE(confirmed(registration));
        EXPECT_EQ(registration.registeredName(), "ntc");
    }
    // Taken after the inner scope has destroyed the registration, so the exact comparison also
    // covers anything printed while it goes away.
    EXPECT_EQ(captured.take(), "register with namentc\n");
}

TEST_F(DNSSDRegistrationTest, ANameTakenOnThisHostIsAnnouncedUnderTheNextFreeName) {
    PeerProcess browse(test::browseCommand("_vqdup._udp"));
    PeerProcess holder({"avahi-publish", "-s", "vq dup", "_vqdup._udp", "4100"});
    // The holder must own the plain name first; otherwise first could get "vq dup" and the
    // expected numbers would shift.
    ASSERT_TRUE(holder.waitForLine(
        [](const std::string& line) { return line.find("Established") != std::string::npos; },
        10s));
    test::StderrCapture captured;
    DNSSDRegistration first("vq dup", "_vqdup._udp", 4101, {});
    DNSSDRegistration second("vq dup", "_vqdup._udp", 4102, {});
    first.start();
    second.start();
    ASSERT_TRUE(confirmed(first));
    ASSERT_TRUE(confirmed(second));
    EXPECT_EQ(first.registeredName(), "vq dup #2");
    EXPECT_EQ(second.registeredName(), "vq dup #3");
    EXPECT_EQ(second.getName(), "vq dup") << "the requested name is kept for the next start";
    // Keyed by name, so repeated resolves of one service, as on several interfaces, collapse into
    // one entry. The wait ends once both renamed services are in.
    std::map<std::string, std::string> announced;
    browse.waitForLine(
        [&](const std::string& line) {
            const auto parsed = test::parseBrowseLine(line);
            if (parsed && parsed->event == "=") {
                announced[parsed->name] = parsed->port;
            }
            return announced.count("vq dup #2") && announced.count("vq dup #3");
        },
        10s);
    EXPECT_EQ(announced, (std::map<std::string, std::string>{
                             {"vq dup", "4100"}, {"vq dup #2", "4101"}, {"vq dup #3", "4102"}}));
    first.stop();
    second.stop();
    EXPECT_EQ(captured.take(), "register with namevq dup #2\nregister with namevq dup #3\n");
}

TEST_F(DNSSDRegistrationTest, StartTwiceRegistersOnce) {
    PeerProcess browse(test::browseCommand("_vqtwice._udp"));
    test::StderrCapture captured;
    DNSSDRegistration registration("vq twice", "_vqtwice._udp", 4200, {});
    registration.start();
    registration.start();
    ASSERT_TRUE(confirmed(registration));
    ASSERT_TRUE(nextEvent(browse, "+", "vq twice"));
    // A second request would collide with the first and come back renamed.
    const auto other = browse.waitForLine(
        [](const std::string& line) {
            const auto parsed = test::parseBrowseLine(line);
            return parsed && parsed->event == "+" && parsed->name != "vq twice";
        },
        2s);
    // The message is evaluated only on failure, which is when other holds a line to dereference.
    // Passing takes the full 2 s.
    EXPECT_FALSE(other) << *other;
    registration.stop();
    EXPECT_EQ(captured.take(), "register with namevq twice\n");
}

TEST_F(DNSSDRegistrationTest, StopWithdrawsWithinAboutHalfASecond) {
    PeerProcess browse(test::browseCommand("_vqstop._udp"));
    DNSSDRegistration registration("vq stop", "_vqstop._udp", 4300, {});
    registration.start();
    // The browse must have seen the service come up, or there would be no "-" to expect after
    // stop().
    ASSERT_TRUE(nextEvent(browse, "=", "vq stop"));

    const auto begin = std::chrono::steady_clock::now();
    registration.stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, 2s) << "stop waits at most one pass of the event loop";
    EXPECT_FALSE(registration.isActive());
    EXPECT_EQ(registration.registeredName(), "");
    EXPECT_TRUE(nextEvent(browse, "-", "vq stop")) << "avahi-browse still sees the service";
}

TEST_F(DNSSDRegistrationTest, SetPortReannouncesAndKeepsOnlyTheLow16Bits) {
    PeerProcess browse(test::browseCommand("_vqport._udp"));
    DNSSDRegistration registration("vq port", "_vqport._udp", 4400, {});
    registration.setPort(4401);
    EXPECT_FALSE(registration.isActive()) << "a setter must not start an inactive registration";
    registration.start();
    auto seen = nextEvent(browse, "=", "vq port");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, "4401");

    registration.setPort(65536 + 4402);
    // The getter returns 70938 as it was set, while the announcement carries 70938 - 65536 = 4402.
    EXPECT_EQ(registration.getPort(), 65536 + 4402);
    EXPECT_TRUE(registration.isActive());
    // A browse that is already running does not report the new port of a
    // re-registered name; a fresh one shows what the daemon announces now.
    const std::vector<std::string> onlyNewPort{"4402"};
    // Each poll runs a new one-shot browse and wants 4402 as the sole entry, so a 4401 still
    // announced beside it keeps the wait going.
    EXPECT_TRUE(test::waitUntil([&] {
        return test::resolvedPorts("_vqport._udp", "vq port") == onlyNewPort;
    })) << "announced ports: "
        << testing::PrintToString(test::resolvedPorts("_vqport._udp", "vq port"));
}

}  // namespace
}  // namespace vq
