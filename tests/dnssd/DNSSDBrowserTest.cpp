#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "AvahiPeer.h"
#include "dnssd/DNSSDBrowser.h"
#include "dnssd/DNSSDRegistration.h"
#include "dnssd/DNSSDService.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;

std::string thisHost() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return std::string(name) + ".local.";
}

// avahi-publish, up once it says the daemon established the service.
std::unique_ptr<PeerProcess> publish(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"avahi-publish", "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto peer = std::make_unique<PeerProcess>(argv);
    const auto line = peer->waitForLine(
        [](const std::string& l) { return l.find("Established") != std::string::npos; }, 10s);
    EXPECT_TRUE(line) << "avahi-publish did not establish " << args[0];
    return peer;
}

bool listedCount(const DNSSDBrowser& browser, std::size_t count) {
    return test::waitUntil([&] { return browser.getServices().size() == count; });
}

class DNSSDBrowserTest : public test::AvahiTest {};

TEST_F(DNSSDBrowserTest, ListsResolvesAndDropsAPublishedService) {
    DNSSDBrowser browser("_vqbrowse._udp");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("announcement " + std::to_string(round + 1));
        // avahi-publish puts its TXT strings on the wire in reverse: this makes
        // the record a=1, b, a=2, c= in that order. The browse starts once the
        // service is established: one seen while still being probed does not
        // resolve within the half second a resolve waits, and stays unresolved.
        auto peer = publish({"vq peer", "_vqbrowse._udp", "4242", "c=", "a=2", "b", "a=1"});
        browser.start();
        EXPECT_TRUE(browser.isActive());
        ASSERT_TRUE(listedCount(browser, 1));
        const auto service = browser.getServices().front();
        EXPECT_EQ(service->getName(), "vq peer");
        // The daemon hands out type, domain and host as absolute names.
        EXPECT_EQ(service->getType(), "_vqbrowse._udp.");
        EXPECT_EQ(service->getDomain(), "local.");
        EXPECT_EQ(service->getHost(), thisHost());
        EXPECT_EQ(service->getPort(), 4242);
        EXPECT_EQ(service->getTxtRecord(), (TxtRecord{{"a", "1"}, {"c", ""}}));
        EXPECT_EQ(service->getSdRef(), nullptr) << "the resolve must release its reference";

        peer->terminate();
        EXPECT_TRUE(listedCount(browser, 0)) << "the withdrawn service is still listed";
        browser.stop();
        EXPECT_FALSE(browser.isActive());
    }
}

TEST_F(DNSSDBrowserTest, ResolvesOurOwnRegistrationWithAnEmptyTxtRecord) {
    DNSSDRegistration registration("vq own", "_vqown._udp", 9999, {});
    registration.start();
    // Until the daemon has established it, the service is not resolvable yet.
    ASSERT_TRUE(test::waitUntil([&] { return !registration.registeredName().empty(); }));
    DNSSDBrowser browser("_vqown._udp");
    browser.start();
    ASSERT_TRUE(listedCount(browser, 1));
    const auto service = browser.getServices().front();
    EXPECT_EQ(service->getName(), "vq own");
    EXPECT_EQ(service->getPort(), 9999);
    EXPECT_TRUE(service->getTxtRecord().empty());

    // The list outlives the browse; only replies change it. A browse still
    // running shows when the service's removal has gone out.
    DNSSDBrowser watcher("_vqown._udp");
    watcher.start();
    ASSERT_TRUE(listedCount(watcher, 1));
    browser.stop();
    registration.stop();
    EXPECT_TRUE(listedCount(watcher, 0));
    EXPECT_EQ(browser.getServices().size(), 1u);
}

TEST_F(DNSSDBrowserTest, ChangingTheTypeStopsTheBrowse) {
    DNSSDBrowser browser("_vqtype._udp");
    browser.start();
    ASSERT_TRUE(browser.isActive());
    browser.setType("_vqtype._udp");
    EXPECT_TRUE(browser.isActive());
    browser.setType("_vqother._udp");
    EXPECT_FALSE(browser.isActive());
    EXPECT_EQ(browser.getType(), "_vqother._udp");
    browser.start();
    EXPECT_TRUE(browser.isActive());
}

}  // namespace
}  // namespace vq
