#pragma once

#include <memory>
#include <span>

#include "engine/ChaseSource.h"
#include "engine/SourceConfig.h"

namespace vq::jackio {
class JackSession;
}

namespace vq::chase {

// The sources this build can take (--source's choices).
std::span<const engine::SourceKind> availableSourceKinds();

// The source a configuration names, listening through the process's JACK
// client; null for free running and the time of day, which follow no input.
std::unique_ptr<engine::ChaseSource> makeChaseSource(const engine::SourceConfig& config,
                                                     std::shared_ptr<jackio::JackSession> jack);

}  // namespace vq::chase
