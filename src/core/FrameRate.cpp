#include "core/FrameRate.h"

#include <array>

namespace vq {

namespace {

constexpr double kNtsc = 1000.0 / 1001.0;

// Tags are stored in preferences: never renumber them.
constexpr std::array<FrameRate, 7> kRates = {{
    {0, "23.976", "23.976", 24, 24.0 * kNtsc, false, true},
    {1, "24", "24", 24, 24.0, false, true},
    {2, "25", "25", 25, 25.0, false, true},
    {3, "29.97 DF", "29.97df", 30, 30.0 * kNtsc, true, true},
    {4, "29.97 ND", "29.97", 30, 30.0 * kNtsc, false, true},
    {5, "30 DF", "30df", 30, 30.0, true, true},
    {6, "30", "30", 30, 30.0, false, true},
}};

}  // namespace

std::span<const FrameRate> frameRates() {
    return kRates;
}

const FrameRate& frameRateForTag(std::int32_t tag) {
    for (const FrameRate& r : kRates) {
        if (r.tag == tag)
            return r;
    }
    return kRates[kDefaultFrameRateTag];
}

const FrameRate* frameRateNamed(std::string_view name) {
    for (const FrameRate& r : kRates) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

}  // namespace vq
