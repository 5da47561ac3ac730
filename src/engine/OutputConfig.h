#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/FrameRate.h"

namespace vq::engine {

// How far one output runs ahead of (positive) or behind (negative) the
// transport: whole milliseconds plus whole frames at the output's rate, so that
// "+2f" stays two frames at every rate and "-40ms" stays 40 ms.
struct OutputOffset {
    std::int64_t milliseconds = 0;
    std::int64_t frames = 0;

    // The offset in seconds at the rate the output counts at.
    double seconds(const FrameRate& rate) const;
    bool isZero() const { return milliseconds == 0 && frames == 0; }
    // "-40ms", "+2f", "+1000ms+2f"; "0" for none. Reads back through readOutputOffset.
    std::string text() const;
    friend bool operator==(const OutputOffset&, const OutputOffset&) = default;
};

// The largest offset either way: beyond what any device's latency needs,
// within the day a timecode word carries.
inline constexpr std::int64_t kMaxOffsetMilliseconds = 60LL * 60 * 1000;

// Reads "-40ms", "+2f", "-00:00:00:02" (a label: its frames stay frames) or a
// sum of such terms written without spaces ("+1000ms+2f"); a leading sign
// applies to the term it stands before. Nothing for text that is not one, or
// for an offset of an hour or more.
std::optional<OutputOffset> readOutputOffset(std::string_view text);

// One output of the set as the user chose it: its kind (a kind table name),
// whether it sends, its offset, its own rate (none: the transport's) and its
// kind's own settings, as key and value texts in the order given.
struct OutputConfig {
    std::string kind;
    bool enabled = true;
    OutputOffset offset;
    std::optional<std::int32_t> rateTag;
    std::vector<std::pair<std::string, std::string>> settings;

    // The last value given for a key, if any.
    std::optional<std::string> setting(std::string_view key) const;
    // Every value given for a key, in order (Art-Net's "to" may repeat).
    std::vector<std::string> settingAll(std::string_view key) const;
    // The rate this output counts at when the transport runs at `transport`.
    const FrameRate& rate(const FrameRate& transport) const;

    friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

}  // namespace vq::engine
