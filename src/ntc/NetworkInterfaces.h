#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vq {

// One network interface as the system names it (eth0, wlan0) and as a user
// would call it.
struct NetworkInterface {
    std::string systemName;
    std::string displayName;
};

// Every interface under the sysfs network class, sorted by system name. The
// display name is "Wi-Fi" when the kernel marks the interface as wireless (it
// has a "wireless" entry) and "Ethernet" otherwise.
std::vector<NetworkInterface> listNetworkInterfaces(
    const std::filesystem::path& sysfsNet = "/sys/class/net");

// Interface name -> dotted IPv4 address, from getifaddrs. An interface with
// several addresses keeps the last one listed; empty when the list cannot be read.
std::map<std::string, std::string> interfaceIPv4Addresses();

// Interface name -> "Label (address / name)", skipping 127.0.0.1. The label is
// the display name of the first interface in `all` with that system name, and
// "Ethernet" when there is none or it has no display name.
std::map<std::string, std::string> labelInterfaces(const std::map<std::string, std::string>& ips,
                                                   const std::vector<NetworkInterface>& all);

}  // namespace vq
