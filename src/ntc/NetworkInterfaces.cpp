/*
 * Reads the network interfaces from two independent sources, sysfs for names and kind and
 * getifaddrs for IPv4 addresses, and joins them by system name into text for a user. The join
 * walks the addresses, so an interface without an IPv4 address gets no label. No state is kept
 * between calls.
 */
#include "ntc/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace vq {

std::vector<NetworkInterface> listNetworkInterfaces(const std::filesystem::path& sysfsNet) {
    std::vector<NetworkInterface> all;
    std::error_code ec;
    // With the error code overloads a missing directory gives an empty list instead of an
    // exception, and a failure midway keeps the entries gathered so far.
    for (std::filesystem::directory_iterator it(sysfsNet, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Kept apart from ec, so that a failed lookup counts as not wireless and does not end the
        // walk.
        std::error_code probe;
        const bool wireless = std::filesystem::exists(it->path() / "wireless", probe);
        all.push_back({name, wireless ? "Wi-Fi" : "Ethernet"});
    }
    std::sort(all.begin(), all.end(), [](const NetworkInterface& a, const NetworkInterface& b) {
        return a.systemName < b.systemName;
    });
    return all;
}

std::map<std::string, std::string> interfaceIPv4Addresses() {
    std::map<std::string, std::string> ips;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return ips;
    }
    // Frees the list on every way out, also when an insertion into the map throws.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may leave ifa_addr null, so that test must come before the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        sockaddr_in address{};
        std::copy_n(reinterpret_cast<const unsigned char*>(entry->ifa_addr), sizeof address,
                    reinterpret_cast<unsigned char*>(&address));
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
            ips[entry->ifa_name] = text;
        }
    }
    return ips;
}

std::map<std::string, std::string> labelInterfaces(const std::map<std::string, std::string>& ips,
                                                   const std::vector<NetworkInterface>& all) {
    std::map<std::string, std::string> result;
    for (const auto& [name, ip] : ips) {
        if (ip == "127.0.0.1") {
            continue;
        }
        std::string label = "Ethernet";
        const auto match = std::find_if(all.begin(), all.end(), [&name](const auto& interface) {
            return interface.systemName == name;
        });
        if (match != all.end() && !match->displayName.empty()) {
            label = match->displayName;
        }
        result[name] = label + " (" + ip + " / " + name + ")";
    }
    return result;
}

}  // namespace vq
