#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "dnssd/DNSSDBrowser.h"
#include "dnssd/DNSSDRegistration.h"
#include "dnssd/DNSSDService.h"

namespace vq {
namespace {

// The compatibility layer reaches avahi-daemon only over the system D-Bus. A
// child process whose system bus address leads nowhere sees exactly what a
// machine without the daemon gives: every request refused at once. The child
// keeps the sandbox's real daemon untouched for the tests running beside it.
int useWithoutDaemon() {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vq-no-system-bus", 1);
    int faults = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::cerr << "fault: " << what << std::endl;
            ++faults;
        }
    };
    DNSSDRegistration registration("ntc", "_ntc._udp", 9999, {});
    registration.start();
    check(!registration.isActive(), "registration active without a daemon");
    registration.setPort(9998);
    check(!registration.isActive(), "setter started the registration");
    registration.start();
    check(!registration.isActive(), "second start became active");
    check(registration.registeredName().empty(), "a name was confirmed");

    DNSSDBrowser browser("_ntc._udp");
    browser.start();
    check(!browser.isActive(), "browser active without a daemon");
    check(browser.getServices().empty(), "services listed");

    DNSSDService service("local", "_ntc._udp", "ntc");
    service.resolve();
    check(service.getHost() == "127.0.0.1" && service.getPort() == 8000, "resolve changed it");
    check(service.getSdRef() == nullptr, "resolve kept a reference");
    return faults;
}

TEST(NoDaemonTest, RequestsStayInactiveWithoutACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing printed on stdout or stderr either: no warning from the layer.
    EXPECT_EXIT(std::exit(useWithoutDaemon()), testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace vq
