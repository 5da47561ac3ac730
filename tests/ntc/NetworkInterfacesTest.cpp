#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Sandbox.h"
#include "ntc/NTCEncoderObject.h"
#include "ntc/NetworkInterfaces.h"

namespace vq {
namespace {

using Map = std::map<std::string, std::string>;

TEST(NetworkInterfacesLabels, SkipLoopbackAndLabelByTheInterfaceList) {
    const std::vector<NetworkInterface> all = {
        {"en0", "Ethernet"}, {"wlan0", "Wi-Fi"}, {"wlan0", "Second"}, {"tun0", ""}};
    const Map ips = {{"lo", "127.0.0.1"},      {"lo2", "127.0.0.2"}, {"en0", "10.0.0.5"},
                     {"wlan0", "192.168.1.7"}, {"tun0", "10.8.0.1"}, {"unlisted", "172.16.0.1"}};
    const Map expected = {{"lo2", "Ethernet (127.0.0.2 / lo2)"},
                          {"en0", "Ethernet (10.0.0.5 / en0)"},
                          {"wlan0", "Wi-Fi (192.168.1.7 / wlan0)"},
                          {"tun0", "Ethernet (10.8.0.1 / tun0)"},
                          {"unlisted", "Ethernet (172.16.0.1 / unlisted)"}};
    EXPECT_EQ(labelInterfaces(ips, all), expected);
    EXPECT_EQ(labelInterfaces({{"lo", "127.0.0.1"}}, all), Map{});
}

TEST(NetworkInterfacesList, WirelessByTheKernelsMarkOtherwiseEthernet) {
    const auto root =
        std::filesystem::temp_directory_path() / ("vq-sysfs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "wlan0" / "wireless");
    std::filesystem::create_directories(root / "eth0");
    std::filesystem::create_directories(root / "lo");
    // A plain file named "wireless" marks it as well, as some drivers expose it.
    std::filesystem::create_directories(root / "wlp2s0");
    std::ofstream(root / "wlp2s0" / "wireless").put('\n');

    const auto all = listNetworkInterfaces(root);
    std::filesystem::remove_all(root);
    ASSERT_EQ(all.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"eth0", "Ethernet"}, {"lo", "Ethernet"}, {"wlan0", "Wi-Fi"}, {"wlp2s0", "Wi-Fi"}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].systemName, expected[i].first);
        EXPECT_EQ(all[i].displayName, expected[i].second);
    }
    EXPECT_TRUE(listNetworkInterfaces(root / "missing").empty());
}

// Runs a command of the test's own network setup; the test thread lives in a
// namespace of its own, so this changes nothing for other tests.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(NetworkInterfacesAddresses, LastAddressOfAnInterfaceAndNoLoopbackEntry) {
    VQ_REQUIRE_SANDBOX();
    // A fresh network namespace for this thread: only what the test sets up.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET): " << std::strerror(errno);
    run("ip link set lo up");
    EXPECT_EQ(NTCEncoderObject::interfacesIps(), (Map{{"lo", "127.0.0.1"}}));
    EXPECT_EQ(NTCEncoderObject::getInterfaces(), Map{}) << "only 127.0.0.1: nothing to offer";

    run("ip link add vqt0 type veth peer name vqt1");
    run("ip addr add 10.9.0.1/24 dev vqt0");
    run("ip addr add 10.9.0.2/24 dev vqt0");
    run("ip link set vqt0 up && ip link set vqt1 up");
    const Map ips = NTCEncoderObject::interfacesIps();
    EXPECT_EQ(ips, (Map{{"lo", "127.0.0.1"}, {"vqt0", "10.9.0.2"}}));
    // vqt1 has no IPv4 address and so no entry; vqt0 is no wireless device.
    const Map expected = {{"vqt0", "Ethernet (10.9.0.2 / vqt0)"}};
    EXPECT_EQ(NTCEncoderObject::getInterfaces(), expected);
    EXPECT_EQ(NTCEncoderObject::interfacesNames(), expected);
}

}  // namespace
}  // namespace vq
