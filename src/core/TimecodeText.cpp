/*
 * Converts between real seconds, frame counts, timecode labels and text. Seconds become a frame
 * count in frameAt, wideLabel numbers that frame, and frameOfLabel undoes the numbering. In the
 * other direction stringToSeconds reads text leniently, while readTypedTime checks the fields
 * first and then hands a normalised text to stringToSeconds. Nothing here keeps state: the rate
 * comes in with each call, its nominal count numbers the labels and its real rate turns frames
 * into seconds.
 */
#include "core/TimecodeText.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vq {
namespace {

// A time read from text ("01:02:03:04") is rarely exact in binary and may sit a
// hair below its frame; without the tolerance it would show one frame early. A
// millionth of a frame is far below any clock we drive.
constexpr double kFrameTolerance = 1e-6;
// Beyond this a double no longer counts single frames.
constexpr double kLastFrame = 0x1p53;

// Labels dropped at each minute but every tenth (2 at a 30-frame count).
int droppedPerMinute(const FrameRate& rate) {
    // A 60-frame count gives 4. Zero means no dropping, so callers use the result as their test
    // for drop-frame correction.
    return rate.dropFrame ? rate.nominal / 15 : 0;
}

// Hours stay 64 bits wide here, so secondsToString can show times that would not fit the 8-bit
// hours of TimecodeFields.
struct WideLabel {
    std::int64_t hours;
    int minutes, seconds, frames;
};

// Turns a frame count into a label by adding back the numbers that were skipped, then dividing as
// if none had been. At a drop-frame count of 30, a dropped minute has 1798 frames and ten minutes
// have 17982. Frame 1800 gets 2 added and becomes 1802, which is 00:01:00;02; frame 17982 gets 18
// and becomes 00:10:00;00.
WideLabel wideLabel(std::int64_t frame, const FrameRate& rate) {
    std::int64_t n = std::max<std::int64_t>(frame, 0);
    if (const int drop = droppedPerMinute(rate)) {
        const std::int64_t perMinute = 60 * rate.nominal - drop;
        const std::int64_t perTenMinutes = 10 * 60 * rate.nominal - 9 * drop;
        const std::int64_t tens = n / perTenMinutes;
        const std::int64_t rest = n % perTenMinutes;
        // The first minute of each ten keeps all its labels and is longer by `drop`, so that much
        // comes off before dividing: rest 1799 gives 1797 / 1798 = 0 and rest 1800 gives 1.
        n += 9 * drop * tens + (rest >= drop ? drop * ((rest - drop) / perMinute) : 0);
    }
    const std::int64_t totalSeconds = n / rate.nominal;
    return {totalSeconds / 3600, static_cast<int>(totalSeconds / 60 % 60),
            static_cast<int>(totalSeconds % 60), static_cast<int>(n % rate.nominal)};
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// The range from tab to carriage return also covers newline, vertical tab and form feed.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the leading decimal number of a piece (sign, digits, fraction, exponent)
// and ignores the rest; a piece that does not start with a number reads as 0.
// Independent of the process locale.
double readLeadingNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // The sign is kept apart because from_chars does not accept a leading '+'.
    const std::size_t mantissaStart = i;
    std::size_t intDigits = 0;
    std::size_t firstNonZero = std::string_view::npos;
    while (i < s.size() && isDigit(s[i])) {
        if (s[i] != '0' && firstNonZero == std::string_view::npos) {
            firstNonZero = intDigits;
        }
        ++intDigits;
        ++i;
    }
    std::size_t fracDigits = 0;
    std::size_t fracLeadingZeros = 0;
    bool fracNonZero = false;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && isDigit(s[j])) {
            if (s[j] != '0') {
                fracNonZero = true;
            } else if (!fracNonZero) {
                ++fracLeadingZeros;
            }
            ++fracDigits;
            ++j;
        }
        // A '.' belongs to the number only with a digit on at least one side, so "12." and ".5"
        // are read and a lone "." is not.
        if (intDigits > 0 || fracDigits > 0) {
            i = j;
        }
    }
    if (intDigits == 0 && fracDigits == 0) {
        return 0.0;
    }
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            expNegative = s[j] == '-';
            ++j;
        }
        // Without a digit after it the 'e' is left as trailing text, so "5e" reads as 5.
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) {
                // The cap stops a long run of digits from overflowing the exponent, and is already
                // far outside the range of a double.
                exponent = std::min(exponent * 10 + (s[j] - '0'), 1'000'000L);
                ++j;
            }
            if (expNegative) {
                exponent = -exponent;
            }
            i = j;
        }
    }
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(s.data() + mantissaStart, s.data() + i, value, std::chars_format::general);
    // from_chars leaves the value untouched in this case and does not say which end was passed.
    // "123e400" has magnitude 2, and 2 + 400 is positive, so it becomes infinity; "0.001e-400" has
    // magnitude -3 and becomes 0.
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the number's decimal magnitude.
        const long magnitude = firstNonZero != std::string_view::npos
                                   ? static_cast<long>(intDigits - firstNonZero) - 1
                                   : -static_cast<long>(fracLeadingZeros) - 1;
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{}) {
        value = 0.0;
    }
    (void)end;
    return negative ? -value : value;
}

}  // namespace

std::int64_t frameAt(double seconds, const FrameRate& rate) {
    const double frame = std::floor(seconds * rate.rate + kFrameTolerance);
    if (!(frame > 0)) {
        return 0;  // also not a number
    }
    // The clamp comes before the cast because converting a double too large for 64 bits is
    // undefined.
    return static_cast<std::int64_t>(std::min(frame, kLastFrame));
}

TimecodeFields labelOfFrame(std::int64_t frame, const FrameRate& rate) {
    const WideLabel w = wideLabel(frame, rate);
    return {static_cast<std::uint8_t>(w.hours), static_cast<std::uint8_t>(w.minutes),
            static_cast<std::uint8_t>(w.seconds), static_cast<std::uint8_t>(w.frames)};
}

TimecodeFields validLabel(TimecodeFields f, const FrameRate& rate) {
    const int drop = droppedPerMinute(rate);
    // With drop-frame at a 30 count, 00:01:00;00 becomes 00:01:00;02, while 00:10:00;00 stays
    // because tenth minutes drop nothing. Without drop-frame `drop` is 0 and the test cannot hold.
    if (f.seconds == 0 && f.minutes % 10 != 0 && f.frames < drop) {
        f.frames = static_cast<std::uint8_t>(drop);
    }
    return f;
}

std::int64_t frameOfLabel(const TimecodeFields& fields, const FrameRate& rate) {
    const TimecodeFields f = validLabel(fields, rate);
    const std::int64_t minutes = std::int64_t{f.hours} * 60 + f.minutes;
    const std::int64_t frame = (minutes * 60 + f.seconds) * rate.nominal + f.frames;
    // Takes off the numbers skipped so far, one set per minute begun except every tenth.
    // 00:01:00;02 counts as 1802 at first and, less 2 * (1 - 0), is frame 1800.
    return frame - droppedPerMinute(rate) * (minutes - minutes / 10);
}

TimecodeFields nextLabel(TimecodeFields f, const FrameRate& rate) {
    // The comparison is >= so that a frame number left from a higher count, such as 29 at a count
    // of 25, also rolls over.
    if (++f.frames >= rate.nominal) {
        f.frames = 0;
        if (++f.seconds >= 60) {
            f.seconds = 0;
            if (++f.minutes >= 60) {
                f.minutes = 0;
                ++f.hours;
            }
        }
    }
    // Also brings hours above 23 left by a seek into the day: a timecode word
    // carries the hour of the day (25:59:59:24 is followed by 02:00:00:00).
    f.hours = static_cast<std::uint8_t>(f.hours % 24);
    // Runs after the carries, since they can land on a dropped label: 00:00:59;29 first becomes
    // 00:01:00;00 and leaves here as 00:01:00;02.
    return validLabel(f, rate);
}

TimecodeFields splitSeconds(double seconds, const FrameRate& rate) {
    return labelOfFrame(frameAt(seconds, rate), rate);
}

double sumFields(const TimecodeFields& f, const FrameRate& rate) {
    // Divides by the real rate, not the nominal count: at 30000/1001 frames a second, frame 1800
    // begins at 60.06 seconds.
    return static_cast<double>(frameOfLabel(f, rate)) / rate.rate;
}

std::string formatTimecode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                           std::int64_t frames, bool dropFrame) {
    // Four 64-bit numbers take at most 20 characters each and the separators 9, so 96 holds any
    // input with its terminator.
    char text[96];
    std::snprintf(text, sizeof text, "%02" PRId64 " : %02" PRId64 " : %02" PRId64 " %c %02" PRId64,
                  hours, minutes, seconds, dropFrame ? ';' : ':', frames);
    return text;
}

std::string formatTimecode(const TimecodeFields& f, const FrameRate& rate) {
    return formatTimecode(f.hours, f.minutes, f.seconds, f.frames, rate.dropFrame);
}

std::string secondsToString(double seconds, const FrameRate& rate) {
    const WideLabel w = wideLabel(frameAt(seconds, rate), rate);
    return formatTimecode(w.hours, w.minutes, w.seconds, w.frames, rate.dropFrame);
}

double stringToSeconds(std::string_view text, const FrameRate& rate) {
    std::string_view pieces[4];
    std::size_t count = 0;
    std::size_t begin = 0;
    // Stops after four pieces, so anything from a fourth colon on is ignored.
    while (count < 4) {
        const std::size_t colon = text.find(':', begin);
        if (colon == std::string_view::npos) {
            pieces[count++] = text.substr(begin);
            break;
        }
        pieces[count++] = text.substr(begin, colon - begin);
        begin = colon + 1;
    }
    // Only a three-piece text is split again. "0:0:1.5" therefore means second 1, frame 5, but in
    // "0:0:1.5:0" the seconds are one and a half.
    if (count == 3) {
        // "H:M:S;F" (drop-frame) and "H:M:S.F" (as some tools write it).
        const std::size_t mark = pieces[2].find_first_of(";.");
        if (mark != std::string_view::npos) {
            pieces[3] = pieces[2].substr(mark + 1);
            pieces[2] = pieces[2].substr(0, mark);
            count = 4;
        }
    }
    if (count < 4) {
        return -1.0;
    }
    const double h = std::max(readLeadingNumber(pieces[0]), 0.0);
    const double m = std::max(readLeadingNumber(pieces[1]), 0.0);
    const double s = std::max(readLeadingNumber(pieces[2]), 0.0);
    const double last = rate.nominal - 1.0;
    double f = readLeadingNumber(pieces[3]);
    // A frame past the end becomes the last one, so 30 at a count of 25 reads as 24.
    if (f > last || std::isnan(f)) {
        f = last;
    }
    f = std::max(f, 0.0);
    const double labelSeconds = h * 60.0 * 60.0 + m * 60.0 + s;
    // An overflowed time leaves as infinity, because the minute arithmetic below would turn it
    // into not-a-number.
    if (!std::isfinite(labelSeconds)) {
        return labelSeconds;
    }
    // Works in doubles instead of calling frameOfLabel, so hours above 255 and fractions survive.
    double frame = labelSeconds * rate.nominal + f;
    if (const int drop = droppedPerMinute(rate)) {
        // Minutes come from the total, not from the typed piece, so 90 seconds or 75 minutes carry
        // over correctly.
        const double minutes = std::floor(labelSeconds / 60.0);
        const bool droppedMinute =
            labelSeconds - minutes * 60.0 < 1.0 && std::fmod(minutes, 10.0) != 0.0;
        if (droppedMinute && f < drop) {
            // "00:01:00;00" at a 30 count starts as frame 1800, moves up to 1802 like validLabel
            // would do, and loses 2 below to end at 1800.
            frame += drop - f;
        }
        frame -= drop * (minutes - std::floor(minutes / 10.0));
    }
    return frame / rate.rate;
}

}  // namespace vq

namespace vq {
namespace {

// The result points into the caller's characters, so it lasts only as long as they do.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// Digits with an optional fraction: "12", "12.5", "12.", ".5".
bool isDecimal(std::string_view s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) {
        return allDigits(s);
    }
    const std::string_view whole = s.substr(0, dot);
    // A second '.' ends up in the fraction and fails the digit check, so "1.2.3" is refused.
    const std::string_view fraction = s.substr(dot + 1);
    return (!whole.empty() || !fraction.empty()) && (whole.empty() || allDigits(whole)) &&
           (fraction.empty() || allDigits(fraction));
}

TypedTime timeOf(double seconds) {
    // Digits alone can still be too large for a double and arrive as infinity; the default result
    // reports them as NotATime.
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return {};
    }
    return {seconds, TypedTimeProblem::None};
}

}  // namespace

TypedTime readTypedTime(std::string_view text, const FrameRate& rate, TypedHours hours) {
    text = trimmed(text);
    if (isDecimal(text)) {
        return timeOf(readLeadingNumber(text));
    }
    // Fields split at ':'; the frames may follow a ';' instead (drop-frame style).
    std::string_view fields[4];
    std::size_t count = 0;
    std::size_t begin = 0;
    // Runs one step past the last character so that the end of the text closes the last field.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] != ':' && text[i] != ';') {
            continue;
        }
        const bool beforeFrames = !end && text[i] == ';';
        // A ';' is accepted only where it closes the third field, so "1:2:3;4" passes and "1;2:3"
        // does not. A fifth field is refused too.
        if (count == 4 || (beforeFrames && count != 2)) {
            return {};
        }
        fields[count++] = trimmed(text.substr(begin, i - begin));
        begin = i + 1;
    }
    if (count == 3) {
        // "HH:MM:SS.FF": a '.' before the frames, as some tools write it.
        const std::size_t dot = fields[2].find('.');
        if (dot != std::string_view::npos) {
            fields[3] = trimmed(fields[2].substr(dot + 1));
            fields[2] = trimmed(fields[2].substr(0, dot));
            count = 4;
        }
    }
    if (count < 3 || !allDigits(fields[0]) || !allDigits(fields[1]) || !isDecimal(fields[2]) ||
        (count == 4 && !allDigits(fields[3]))) {
        return {};
    }
    // The ranges are tested from hours down to frames, so the first field at fault is the one
    // named. Comparing as doubles means that a field with very many digits cannot overflow.
    if (hours == TypedHours::WithinDay && readLeadingNumber(fields[0]) >= 24.0) {
        return {-1.0, TypedTimeProblem::Hours};
    }
    if (readLeadingNumber(fields[1]) >= 60.0) {
        return {-1.0, TypedTimeProblem::Minutes};
    }
    if (readLeadingNumber(fields[2]) >= 60.0) {
        return {-1.0, TypedTimeProblem::Seconds};
    }
    if (count == 4 && readLeadingNumber(fields[3]) >= rate.nominal) {
        return {-1.0, TypedTimeProblem::Frames};
    }
    // The value comes from the one reader, so typed and stored texts agree.
    std::string canonical;
    for (std::size_t i = 0; i < 4; ++i) {
        // A missing frames field is filled with "0", since stringToSeconds answers -1.0 to three
        // plain pieces. "1:02:03" becomes "1:02:03:0", and "1:02:03;04" becomes "1:02:03:04".
        canonical += i < count ? fields[i] : std::string_view("0");
        canonical += i < 3 ? ":" : "";
    }
    return timeOf(stringToSeconds(canonical, rate));
}

std::string typedTimeProblemText(TypedTimeProblem problem, const FrameRate& rate) {
    switch (problem) {
        case TypedTimeProblem::Hours:
            return "hours run to 23";
        case TypedTimeProblem::Minutes:
            return "minutes run to 59";
        case TypedTimeProblem::Seconds:
            return "seconds run to 59";
        case TypedTimeProblem::Frames:
            return "frames at " + std::string(rate.name) + " run to " +
                   std::to_string(rate.nominal - 1);
        case TypedTimeProblem::None:
        case TypedTimeProblem::NotATime:
            break;
    }
    return {};
}

}  // namespace vq
