#include "jackio/PortConnections.h"

namespace vq::jackio {

void PortConnections::remember(const std::string& portName, std::vector<std::string> others) {
    std::lock_guard lock(lock_);
    byPort_[portName] = std::move(others);
}

std::vector<std::string> PortConnections::recall(const std::string& portName) const {
    std::lock_guard lock(lock_);
    const auto found = byPort_.find(portName);
    return found == byPort_.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace vq::jackio
