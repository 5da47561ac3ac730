#pragma once

#include <string>
#include <vector>

namespace vq::artnet {

// Where ArtTimeCode goes: the broadcast address of an interface (the default),
// or the unicast addresses the user listed, sent from that interface.
struct ArtNetSettings {
    std::string interfaceName;         // empty: the first interface that broadcasts
    std::vector<std::string> unicast;  // IPv4 addresses; empty: broadcast
    friend bool operator==(const ArtNetSettings&, const ArtNetSettings&) = default;
};

}  // namespace vq::artnet
