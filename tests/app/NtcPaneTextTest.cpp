/*
 * Checks how ntcPaneTexts() turns plain facts about the NTC output into the four texts of its
 * pane. The cases go through all four combinations of running master and registered announcement,
 * and vary the key file and the interfaces alongside.
 */
#include <gtest/gtest.h>

#include "app/NtcPaneText.h"

namespace vq {
namespace {

const std::map<std::string, std::string> kLoopbackOnly = {{"lo", "127.0.0.1"}};
const std::map<std::string, std::string> kWired = {{"eth0", "10.0.0.2"}, {"lo", "127.0.0.1"}};
// Has no entry for lo although kWired does: with a wired interface present, the expected text
// leaves loopback out.
const std::map<std::string, std::string> kWiredLabels = {{"eth0", "Ethernet (10.0.0.2 / eth0)"}};

// The master's port and the announcement's are told apart, the announcement
// only while it is registered, and the interfaces as served.
TEST(NtcPaneText, StatesEachPartAsItIs) {
    // The texts are expected in full, so any change of wording has to be made here too.
    struct Case {
        NtcPaneFacts facts;
        const char* master;
        const char* announcement;
        const char* interfaces;
        const char* authentication;
    };
    const Case cases[] = {
        {{true, true, "", kWired, kWiredLabels},
         "listening on UDP port 1313, group 224.0.0.123",
         "\"ntc\" (_ntc._udp), service record port 9999",
         "Ethernet (10.0.0.2 / eth0)",
         "none: anyone on the network can drive the slaves (--ntc-key-file sets a key)"},
        {{false, true, "/etc/velloquarnite/ntc.key", kWired, kWiredLabels},
         "not running (starts with the transport)",
         "\"ntc\" (_ntc._udp), service record port 9999; no master answers until the transport "
         "starts",
         "Ethernet (10.0.0.2 / eth0)",
         "required, key in /etc/velloquarnite/ntc.key"},
        {{true, false, "", kLoopbackOnly, {}},
         "listening on UDP port 1313, group 224.0.0.123",
         "not announced",
         "Loopback (127.0.0.1 / lo)",
         "none: anyone on the network can drive the slaves (--ntc-key-file sets a key)"},
        {{false, false, "", {}, {}},
         "not running (starts with the transport)",
         "not announced",
         "no network interface with an IPv4 address",
         "none: anyone on the network can drive the slaves (--ntc-key-file sets a key)"},
    };
    // EXPECT is used throughout, so one wrong text does not hide the others.
    for (const Case& c : cases) {
        const NtcPaneTexts texts = ntcPaneTexts(c.facts);
        EXPECT_EQ(texts.master, c.master);
        EXPECT_EQ(texts.announcement, c.announcement);
        EXPECT_EQ(texts.interfaces, c.interfaces);
        EXPECT_EQ(texts.authentication, c.authentication);
    }
}

}  // namespace
}  // namespace vq
