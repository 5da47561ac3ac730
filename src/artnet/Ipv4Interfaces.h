#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vq::artnet {

// An interface that is up with an IPv4 address, as Art-Net can go out on it.
struct Ipv4Interface {
    std::string name;       // "eth0"
    std::string address;    // "10.0.0.2"
    std::string broadcast;  // "10.0.0.255"; empty when the interface has none (loopback)
    bool loopback = false;
    friend bool operator==(const Ipv4Interface&, const Ipv4Interface&) = default;
};

// Every such interface, in the order the system lists them; the first IPv4
// address of an interface is the one taken.
std::vector<Ipv4Interface> ipv4Interfaces();

// The named interface, or, for an empty name, the first one that can
// broadcast and is not loopback.
std::optional<Ipv4Interface> findInterface(const std::vector<Ipv4Interface>& interfaces,
                                           const std::string& name);

}  // namespace vq::artnet
