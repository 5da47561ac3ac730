#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

// The rates the user can pick. 23.98 and 29.97 are carried as the doubles
// nearest their 32-bit float forms, which is what the preferences hold.
inline constexpr double kFps2398 = 23.979999542236328;
inline constexpr double kFps24 = 24.0;
inline constexpr double kFps25 = 25.0;
inline constexpr double kFps2997 = 29.969999313354492;
inline constexpr double kFps30 = 30.0;

// Hours, minutes, seconds and frames, each an 8-bit value as the LTC and MTC
// encoders hold them.
struct TimecodeFields {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    friend bool operator==(const TimecodeFields&, const TimecodeFields&) = default;
};

// Splits seconds into fields at a rate. Frames are cut down to the frame that
// has begun; each field keeps the low 8 bits of its whole value, so hours wrap
// at 256 (and non-finite input gives zeros).
TimecodeFields splitSeconds(double seconds, double fps);

// frames / fps + hours * 3600 + minutes * 60 + seconds.
double sumFields(const TimecodeFields& fields, double fps);

// "HH : MM : SS : FF", each field at least two digits.
std::string formatTimecode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                           std::int64_t frames);

// Display text of a time. Unlike splitSeconds, hours are not cut to 8 bits, so a
// time of 256 hours or more shows as it is and reads back to itself.
std::string secondsToString(double seconds, double fps);

// Reads "H:M:S:F" into seconds at a rate. Fewer than four colon-separated pieces
// give -1.0 (not a time); pieces that are not numbers count as 0, negative values
// as 0, and a frame at or above the rate as the last frame. Total: no input makes
// it throw, crash or hang.
double stringToSeconds(std::string_view text, double fps);

// What stops a typed text from being a time.
enum class TypedTimeProblem { None, NotATime, Minutes, Seconds, Frames };

struct TypedTime {
    double seconds = -1.0;  // valid when problem is None
    TypedTimeProblem problem = TypedTimeProblem::NotATime;
};

// Reads a time as a person types it into a form: "HH:MM:SS:FF", "HH:MM:SS;FF",
// "HH:MM:SS" or plain seconds ("90", "12.5"), spaces allowed around each field,
// hours unbounded, the seconds field may carry a fraction. Unlike
// stringToSeconds it refuses everything else, and names the field that is out of
// range (minutes or seconds of 60 or more, a frame at or above the rate), so a
// form can say what is wrong instead of quietly reading a zero.
TypedTime readTypedTime(std::string_view text, double fps);

}  // namespace vq
