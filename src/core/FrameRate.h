#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vq {

// Where an LTC frame keeps its phase-correction bit and binary group flags, as
// readers expect them by the frames counted: 25 puts them on bits of its own;
// 24 shares 30's bits but is film, not tied to a video line the way 30 is.
enum class LtcLayout : std::uint8_t { Film24, Pal25, Ntsc30 };

// A frame rate as it goes out: how frames are counted (nominal frames per
// second, drop-frame or not) and how fast they run. Every part of the program
// that names, stores or sends a rate reads it from the one table below.
struct FrameRate {
    std::int32_t tag;        // the frame-rate chooser's tag, also the stored value
    std::string_view title;  // what the chooser shows
    std::string_view name;   // what the command line takes
    int nominal;             // frames counted per second (24, 25 or 30)
    double rate;             // frames per real second (30000/1001 at 29.97)
    bool dropFrame;          // frame labels 00 and 01 skipped each minute but every tenth
    bool offered;            // shown in the chooser; a tag not offered still reads back
    // How each output names the counting. None names the pace: 23.976 goes out
    // as 24 and 29.97 non-drop as 30, as receivers expect, and time the labels
    // by their arrival.
    int mtcRateCode;          // 0 = 24, 1 = 25, 2 = 30 drop-frame, 3 = 30 non-drop
    std::uint8_t artNetType;  // 0 film, 1 EBU, 2 drop-frame, 3 SMPTE
    LtcLayout ltcLayout;
    friend bool operator==(const FrameRate& a, const FrameRate& b) { return a.tag == b.tag; }
};

// What a new encoder and a first launch run at (30).
inline constexpr std::int32_t kDefaultFrameRateTag = 6;

// Every rate, in tag order (tags 0 to 6).
std::span<const FrameRate> frameRates();

// The rate of a tag; an unknown tag gives 30.
const FrameRate& frameRateForTag(std::int32_t tag);

// The rate of a command-line name ("23.976", "29.97df", ...), or null.
const FrameRate* frameRateNamed(std::string_view name);

// The command-line names in tag order, for usage and error texts, joined by
// ", " and the last one by `lastJoin`: "23.976, 24, 25, 29.97df, 29.97, 30df or 30".
std::string frameRateNames(std::string_view lastJoin = " or ");

}  // namespace vq
