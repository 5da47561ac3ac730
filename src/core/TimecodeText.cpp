#include "core/TimecodeText.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vq {
namespace {

constexpr double kFrameTolerance = 1e-6;

// The integer part of x, reduced to its low 8 bits (two's complement).
std::uint8_t keep8(double x) {
    if (!std::isfinite(x)) {
        return 0;
    }
    double low = std::fmod(std::trunc(x), 256.0);
    if (low < 0) {
        low += 256.0;
    }
    return static_cast<std::uint8_t>(low);
}

struct WideFields {
    double hours, minutes, seconds, frames;
};

// The split rule with every field still whole-valued but not yet cut to 8 bits
// (hours may exceed 255).
WideFields splitWide(double t, double fps) {
    const double q = std::fmod(t, 1.0);
    double w = t - q;
    // A time read from text ("01:02:03:04" = 3723.16 s) is rarely exact in binary
    // and may sit a hair below its frame; without the tolerance it would show
    // one frame early. A millionth of a frame is far below any clock we drive.
    double frames = std::trunc(std::floor(q * fps + kFrameTolerance));
    if (fps > 0 && frames > std::ceil(fps) - 1) {
        frames = std::ceil(fps) - 1;  // the tolerance must not reach the next second
    }
    const double seconds = keep8(std::floor(std::fmod(w, 60.0)));
    w -= seconds;
    const double minutes = keep8(std::fmod(std::floor(w / 60.0), 60.0));
    const double hours = std::trunc(std::floor((w - minutes * 60.0) / 60.0 / 60.0));
    return {hours, minutes, seconds, frames};
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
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
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) {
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

TimecodeFields splitSeconds(double seconds, double fps) {
    const WideFields w = splitWide(seconds, fps);
    return {keep8(w.hours), keep8(w.minutes), keep8(w.seconds), keep8(w.frames)};
}

double sumFields(const TimecodeFields& f, double fps) {
    return f.frames / fps + (f.hours * 3600.0 + f.minutes * 60.0 + f.seconds);
}

std::string formatTimecode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                           std::int64_t frames) {
    char text[96];
    std::snprintf(text, sizeof text, "%02" PRId64 " : %02" PRId64 " : %02" PRId64 " : %02" PRId64,
                  hours, minutes, seconds, frames);
    return text;
}

std::string secondsToString(double seconds, double fps) {
    const WideFields w = splitWide(seconds, fps);
    // Hours beyond what 64 bits hold are not a time anyone can type; clamp them.
    const double hours = std::isfinite(w.hours) ? std::clamp(w.hours, 0.0, 9.0e15) : 0.0;
    return formatTimecode(static_cast<std::int64_t>(hours), keep8(w.minutes), keep8(w.seconds),
                          keep8(w.frames));
}

double stringToSeconds(std::string_view text, double fps) {
    std::string_view pieces[4];
    std::size_t count = 0;
    std::size_t begin = 0;
    while (count < 4) {
        const std::size_t colon = text.find(':', begin);
        if (colon == std::string_view::npos) {
            pieces[count++] = text.substr(begin);
            break;
        }
        pieces[count++] = text.substr(begin, colon - begin);
        begin = colon + 1;
    }
    if (count < 4) {
        return -1.0;
    }
    const double h = std::max(readLeadingNumber(pieces[0]), 0.0);
    const double m = std::max(readLeadingNumber(pieces[1]), 0.0);
    const double s = std::max(readLeadingNumber(pieces[2]), 0.0);
    double f = readLeadingNumber(pieces[3]);
    if (f > fps - 1.0 || std::isnan(f)) {
        f = fps - 1.0;
    }
    f = std::max(f, 0.0);
    return (h * 60.0 * 60.0 + m * 60.0 + s) + f / fps;
}

}  // namespace vq

namespace vq {
namespace {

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
    const std::string_view fraction = s.substr(dot + 1);
    return (!whole.empty() || !fraction.empty()) && (whole.empty() || allDigits(whole)) &&
           (fraction.empty() || allDigits(fraction));
}

TypedTime timeOf(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return {};
    }
    return {seconds, TypedTimeProblem::None};
}

}  // namespace

TypedTime readTypedTime(std::string_view text, double fps) {
    text = trimmed(text);
    if (isDecimal(text)) {
        return timeOf(readLeadingNumber(text));
    }
    // Fields split at ':'; the frames may follow a ';' instead (drop-frame style).
    std::string_view fields[4];
    std::size_t count = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] != ':' && text[i] != ';') {
            continue;
        }
        const bool beforeFrames = !end && text[i] == ';';
        if (count == 4 || (beforeFrames && count != 2)) {
            return {};
        }
        fields[count++] = trimmed(text.substr(begin, i - begin));
        begin = i + 1;
    }
    if (count < 3 || !allDigits(fields[0]) || !allDigits(fields[1]) || !isDecimal(fields[2]) ||
        (count == 4 && !allDigits(fields[3]))) {
        return {};
    }
    if (readLeadingNumber(fields[1]) >= 60.0) {
        return {-1.0, TypedTimeProblem::Minutes};
    }
    if (readLeadingNumber(fields[2]) >= 60.0) {
        return {-1.0, TypedTimeProblem::Seconds};
    }
    if (count == 4 && readLeadingNumber(fields[3]) >= std::ceil(fps)) {
        return {-1.0, TypedTimeProblem::Frames};
    }
    // The value comes from the one reader, so typed and stored texts agree.
    std::string canonical;
    for (std::size_t i = 0; i < 4; ++i) {
        canonical += i < count ? fields[i] : std::string_view("0");
        canonical += i < 3 ? ":" : "";
    }
    return timeOf(stringToSeconds(canonical, fps));
}

}  // namespace vq
