#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/FrameRate.h"

namespace vq {

// Times are seconds on the real clock: a frame lasts 1 / rate.rate seconds, so
// frame n begins at n / rate.rate. Labels follow from the frame count, with
// drop-frame numbering where the rate counts drop-frame. At 24, 25 and 30 a
// label's seconds are the real seconds; at the 1000/1001 rates they are not.

// Hours, minutes, seconds and frames, each an 8-bit value as the LTC and MTC
// encoders hold them.
struct TimecodeFields {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    friend bool operator==(const TimecodeFields&, const TimecodeFields&) = default;
};

// The frame that has begun at `seconds` (a millionth of a frame early counts,
// so a time read from text lands on its own frame). Negative or non-finite
// times give frame 0; very large ones stop at 2^53.
std::int64_t frameAt(double seconds, const FrameRate& rate);

// The label of frame `frame` (hours not wrapped, cut to their low 8 bits).
TimecodeFields labelOfFrame(std::int64_t frame, const FrameRate& rate);

// The frame counted to a label; a dropped label counts as the next frame that
// exists. Inverse of labelOfFrame within a day.
std::int64_t frameOfLabel(const TimecodeFields& fields, const FrameRate& rate);

// A drop-frame label that does not exist (frame 0 or 1 of a dropped minute)
// moved to the first frame of its minute that does; others unchanged.
TimecodeFields validLabel(TimecodeFields fields, const FrameRate& rate);

// The label after `fields`: frames run 0 .. nominal-1, drop-frame labels are
// skipped, hours wrap at 24 (the day a timecode word carries); hours past a
// day come back as the hour of the day.
TimecodeFields nextLabel(TimecodeFields fields, const FrameRate& rate);

// The label of the frame that has begun at `seconds`.
TimecodeFields splitSeconds(double seconds, const FrameRate& rate);

// When the frame of a label begins.
double sumFields(const TimecodeFields& fields, const FrameRate& rate);

// "HH : MM : SS : FF", or "HH : MM : SS ; FF" for drop-frame labels, each field
// at least two digits.
std::string formatTimecode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                           std::int64_t frames, bool dropFrame = false);
std::string formatTimecode(const TimecodeFields& fields, const FrameRate& rate);

// Display text of a time. Hours are not cut to 8 bits, so a time of 256 hours or
// more shows as it is and reads back to itself.
std::string secondsToString(double seconds, const FrameRate& rate);

// Reads "H:M:S:F" into seconds at a rate; ';' or '.' may stand before the frames
// ("H:M:S;F", "H:M:S.F"). Fewer pieces give -1.0 (not a time); pieces that are
// not numbers count as 0, negative values as 0, and a frame at or above the
// nominal count as the last frame. Total: no input makes it throw, crash or hang.
double stringToSeconds(std::string_view text, const FrameRate& rate);

// What stops a typed text from being a time.
enum class TypedTimeProblem { None, NotATime, Hours, Minutes, Seconds, Frames };

// Whether a typed time's hours may pass a day. A label the outputs send is
// within the day; a time on a long timeline may be longer.
enum class TypedHours { Any, WithinDay };

struct TypedTime {
    double seconds = -1.0;  // valid when problem is None
    TypedTimeProblem problem = TypedTimeProblem::NotATime;
};

// Reads a time as a person types it into a form: "HH:MM:SS:FF", "HH:MM:SS;FF",
// "HH:MM:SS.FF", "HH:MM:SS" or plain seconds ("90", "12.5"), spaces allowed around each field,
// hours unbounded, the seconds field may carry a fraction. Unlike
// stringToSeconds it refuses everything else, and names the field that is out of
// range (minutes or seconds of 60 or more, a frame at or above the rate, and
// with TypedHours::WithinDay hours of 24 or more), so a form can say what is
// wrong instead of quietly reading a zero or the hour of the day.
TypedTime readTypedTime(std::string_view text, const FrameRate& rate,
                        TypedHours hours = TypedHours::Any);

// The field at fault, for a message: "hours run to 23", "frames at 25 run to
// 24"; empty for None and NotATime.
std::string typedTimeProblemText(TypedTimeProblem problem, const FrameRate& rate);

}  // namespace vq
