/*
 * Takes one snapshot of the kernel's address list, reduces it to an entry per running IPv4
 * interface, and lets a caller pick from that snapshot by name or by default. Nothing is kept
 * between calls, so a changed address shows up only when the list is built again.
 */
#include "artnet/Ipv4Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <memory>

namespace vq::artnet {
namespace {

// The cast holds only for a non-null AF_INET address, so callers check that first.
in_addr ipv4Of(const sockaddr* address) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
}

std::string addressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// From the address and netmask: the broadcast address the kernel reports is
// whatever was configured, which may be none at all.
std::string broadcastText(const ifaddrs& entry) {
    if ((entry.ifa_flags & IFF_BROADCAST) == 0 || entry.ifa_netmask == nullptr) {
        return {};
    }
    in_addr broadcast{};
    broadcast.s_addr = ipv4Of(entry.ifa_addr).s_addr | ~ipv4Of(entry.ifa_netmask).s_addr;
    return addressText(broadcast);
}

}  // namespace

std::vector<Ipv4Interface> ipv4Interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    // Frees the list on the way out; the results hold their own strings and outlive it.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    std::vector<Ipv4Interface> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const std::string name = entry->ifa_name;
        if (std::any_of(interfaces.begin(), interfaces.end(),
                        [&](const Ipv4Interface& known) { return known.name == name; })) {
            continue;
        }
        interfaces.push_back({name, addressText(ipv4Of(entry->ifa_addr)), broadcastText(*entry),
                              (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    return interfaces;
}

std::optional<Ipv4Interface> findInterface(const std::vector<Ipv4Interface>& interfaces,
                                           const std::string& name) {
    for (const Ipv4Interface& candidate : interfaces) {
        // An empty name switches to the default rule instead of being compared.
        if (name.empty() ? !candidate.loopback && !candidate.broadcast.empty()
                         : candidate.name == name) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace vq::artnet
