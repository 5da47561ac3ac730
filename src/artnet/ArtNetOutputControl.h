#pragma once

#include <cstdint>
#include <string>

#include "artnet/ArtNetSettings.h"

namespace vq::artnet {

// What the Art-Net output's pane may do with its encoder: choose the interface
// and destinations, and read where packets go and how many went.
class ArtNetOutputControl {
  public:
    virtual ArtNetSettings settings() const = 0;
    // Applies at once: a running output reopens its socket and goes on.
    virtual void setSettings(ArtNetSettings settings) = 0;
    // "broadcast 10.0.0.255 on eth0", ...; empty while the output is not open.
    virtual std::string destinationDescription() const = 0;
    virtual std::uint64_t packetsSent() const = 0;

  protected:
    ~ArtNetOutputControl() = default;
};

}  // namespace vq::artnet
