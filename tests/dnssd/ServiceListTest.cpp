/*
 * Covers the parts of the browsing code that need no daemon: service defaults and equality, the
 * browser's list, and stopping an idle thread. The list tests feed ListOnlyBrowser by hand and
 * read back getServices(); they rest on service equality, which decides both what counts as a
 * duplicate and what a removal hits.
 */
#include <gtest/gtest.h>

#include <memory>

#include "dnssd/AbstractBrowserImpl.h"
#include "dnssd/DNSSDService.h"
#include "dnssd/DNSSDThread.h"

namespace vq {
namespace {

// Drives the list the way browse replies do, without a daemon.
class ListOnlyBrowser : public AbstractBrowserImpl {
  public:
    void start() override {}
    // Only counts, so a test can see when setType asks for a stop.
    void stop() override { ++stops; }
    DNSServiceRef getSdRef() const override { return nullptr; }
    using AbstractBrowserImpl::addService;
    using AbstractBrowserImpl::removeService;
    int stops = 0;
};

// Type, domain and port are fixed, so the name alone decides equality and the host tells apart two
// services that compare equal.
std::shared_ptr<DNSSDService> service(const char* name, const char* host) {
    return std::make_shared<DNSSDService>(name, "_t._udp", "local", host, 1, TxtRecord{});
}

TEST(DNSSDServiceTest, ShortConstructorGivesUnresolvedDefaults) {
    // The short constructor takes domain, type, name; the long one takes name, type, domain. All
    // are strings, so a swap would compile.
    const DNSSDService s("local", "_ntc._udp", "ntc");
    EXPECT_EQ(s.getName(), "ntc");
    EXPECT_EQ(s.getType(), "_ntc._udp");
    EXPECT_EQ(s.getDomain(), "local");
    EXPECT_EQ(s.getHost(), "127.0.0.1");
    EXPECT_EQ(s.getPort(), 8000);
    EXPECT_TRUE(s.getTxtRecord().empty());
    EXPECT_EQ(s.getSdRef(), nullptr);
}

TEST(DNSSDServiceTest, EqualByNameTypeAndDomainOnly) {
    const DNSSDService a("a", "_t._udp", "local", "h1", 1, {{"k", "v"}});
    EXPECT_TRUE(a == DNSSDService("a", "_t._udp", "local", "h2", 2, {}));
    EXPECT_FALSE(a == DNSSDService("A", "_t._udp", "local", "h1", 1, {}));
    EXPECT_FALSE(a == DNSSDService("a", "_t._tcp", "local", "h1", 1, {}));
    // Names are compared as plain text: "local." with its final dot is a different domain from
    // "local", just as "A" differs from "a".
    EXPECT_FALSE(a == DNSSDService("a", "_t._udp", "local.", "h1", 1, {}));
}

TEST(ServiceListTest, KeepsFirstOfEqualServicesAndRemovesInOrder) {
    ListOnlyBrowser browser;
    browser.addService(service("one", "first"));
    browser.addService(service("two", "h"));
    browser.addService(service("one", "second"));
    browser.addService(service("three", "h"));
    auto listed = browser.getServices();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]->getHost(), "first");

    browser.removeService(DNSSDService("local", "_t._udp", "two"));
    browser.removeService(DNSSDService("local", "_t._udp", "absent"));
    listed = browser.getServices();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->getName(), "one");
    EXPECT_EQ(listed[1]->getName(), "three");
}

TEST(ServiceListTest, SetTypeStopsOnlyOnAChange) {
    ListOnlyBrowser browser;
    browser.setType("_a._udp");
    browser.setType("_a._udp");
    // The first call already counts as a change and stops a browser that was never started; the
    // repeat adds nothing.
    EXPECT_EQ(browser.stops, 1);
    browser.setType("_b._udp");
    EXPECT_EQ(browser.stops, 2);
    EXPECT_EQ(browser.getType(), "_b._udp");
}

TEST(DNSSDThreadTest, StopOnANeverStartedThreadReturnsAtOnce) {
    DNSSDThread thread;
    const auto begin = std::chrono::steady_clock::now();
    thread.stop();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getSdRef(), nullptr);
}

}  // namespace
}  // namespace vq
