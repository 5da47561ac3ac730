/*
 * Keeps, for each port name, the connections it has now and a short trail of those that recently
 * fell out of that list. A newly reported list is compared with the stored one to find the drops,
 * and forgetDropsSince later merges recent drops back into what recall returns.
 */
#include "jackio/PortConnections.h"

#include <algorithm>

namespace vq::jackio {

namespace {

// Drops older than this are no news of a shutdown any more.
constexpr std::chrono::seconds kDropsKept{5};

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

void PortConnections::remember(const std::string& portName, std::vector<std::string> others) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(lock_);
    Entry& entry = byPort_[portName];
    std::erase_if(entry.drops, [&](const Drop& d) { return now - d.at > kDropsKept; });
    // Must run before the assignment below replaces the old list: with {a, b} stored and {b}
    // coming in, a becomes a drop.
    for (std::string& before : entry.now) {
        if (!contains(others, before)) {
            entry.drops.push_back({now, std::move(before)});
        }
    }
    entry.now = std::move(others);
}

std::vector<std::string> PortConnections::recall(const std::string& portName) const {
    std::lock_guard lock(lock_);
    const auto found = byPort_.find(portName);
    return found == byPort_.end() ? std::vector<std::string>{} : found->second.now;
}

void PortConnections::forgetDropsSince(Clock::time_point since) {
    std::lock_guard lock(lock_);
    for (auto& [name, entry] : byPort_) {
        for (const Drop& drop : entry.drops) {
            // A name dropped twice, or connected again since, is not listed twice.
            if (drop.at >= since && !contains(entry.now, drop.other)) {
                entry.now.push_back(drop.other);
            }
        }
    }
}

}  // namespace vq::jackio
