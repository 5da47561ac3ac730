#include "core/FrameRate.h"

#include <array>

namespace vq {

namespace {

constexpr double kNtsc = 1000.0 / 1001.0;

using enum LtcLayout;

// Tags are stored in preferences: never renumber them. 30 drop-frame has no
// code or type of its own and goes out as 29.97 drop-frame's: receivers count
// its labels right and time them by arrival.
constexpr std::array<FrameRate, 7> kRates = {{
    // tag, title, name, nominal, rate, drop, offered, MTC, Art-Net, LTC
    {0, "23.976", "23.976", 24, 24.0 * kNtsc, false, true, 0, 0, Film24},
    {1, "24", "24", 24, 24.0, false, true, 0, 0, Film24},
    {2, "25", "25", 25, 25.0, false, true, 1, 1, Pal25},
    {3, "29.97 DF", "29.97df", 30, 30.0 * kNtsc, true, true, 2, 2, Ntsc30},
    {4, "29.97 ND", "29.97", 30, 30.0 * kNtsc, false, true, 3, 3, Ntsc30},
    {5, "30 DF", "30df", 30, 30.0, true, true, 2, 2, Ntsc30},
    {6, "30", "30", 30, 30.0, false, true, 3, 3, Ntsc30},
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

std::string frameRateNames(std::string_view lastJoin) {
    std::string text;
    for (std::size_t i = 0; i < kRates.size(); ++i) {
        if (i > 0) {
            text += i + 1 == kRates.size() ? lastJoin : ", ";
        }
        text += kRates[i].name;
    }
    return text;
}

}  // namespace vq
