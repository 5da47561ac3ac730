#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/Chase.h"

namespace vq::engine {

// Timecode that comes in (LTC, MTC, Art-Net, an NTC master) for the transport
// to follow. A source decodes on its own thread and keeps what it heard for
// the engine, which takes it on its own thread; loss is noticed by the engine
// from the frames that stop coming.
class ChaseSource {
  public:
    virtual ~ChaseSource() = default;

    // Short, as status lines show it: "LTC in".
    virtual std::string label() const = 0;
    // Frames decoded since the last call, oldest first, appended to `into`.
    virtual void takeFrames(std::vector<SourceFrame>& into) = 0;
    // Why it cannot hear what it was asked to ("no JACK server is running",
    // "no JACK port system:capture_9"), without its label; empty while it listens.
    virtual std::string problem() const { return {}; }
    // The input's level in dBFS as a meter shows it (peaks held and falling
    // back over a few tenths of a second), for audio sources.
    virtual std::optional<double> levelDb() const { return std::nullopt; }
};

}  // namespace vq::engine
