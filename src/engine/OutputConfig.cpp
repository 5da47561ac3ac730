/*
 * Turns an output's offset into text and back, and looks up an output's settings and rate.
 * readOutputOffset cuts the text at its signs and hands each piece to readTerm, which falls back
 * to readLabel. Milliseconds and frames stay in separate totals throughout, since only a rate can
 * turn frames into time; seconds() joins them once that rate is given.
 */
#include "engine/OutputConfig.h"

#include <charconv>
#include <cstdio>

#include "core/TimecodeText.h"

namespace vq::engine {
namespace {

// The whole text must be digits that fit 64 bits: trailing characters fail the end check and an
// overflow sets the error. A minus would parse, but readOutputOffset has cut the text at every
// sign before it gets here.
bool readCount(std::string_view digits, std::int64_t& out) {
    if (digits.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return error == std::errc() && end == digits.data() + digits.size();
}

// "HH:MM:SS:FF" or "HH:MM:SS;FF", each field in range for a label.
std::optional<OutputOffset> readLabel(std::string_view text) {
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' ||
        (text[8] != ':' && text[8] != ';')) {
        return std::nullopt;
    }
    std::int64_t h = 0, m = 0, s = 0, f = 0;
    if (!readCount(text.substr(0, 2), h) || !readCount(text.substr(3, 2), m) ||
        !readCount(text.substr(6, 2), s) || !readCount(text.substr(9, 2), f) || m >= 60 ||
        s >= 60 || f >= 30) {
        return std::nullopt;
    }
    // Only the frames field keeps its unit: "00:01:00:05" becomes 60000 ms and 5 frames.
    return OutputOffset{((h * 60 + m) * 60 + s) * 1000, f};
}

// One signed term: "40ms", "2f" or a label, with its sign already taken.
std::optional<OutputOffset> readTerm(std::string_view text) {
    std::int64_t count = 0;
    if (text.ends_with("ms") && readCount(text.substr(0, text.size() - 2), count)) {
        return OutputOffset{count, 0};
    }
    if (text.ends_with("f") && readCount(text.substr(0, text.size() - 1), count)) {
        return OutputOffset{0, count};
    }
    return readLabel(text);
}

}  // namespace

double OutputOffset::seconds(const FrameRate& rate) const {
    return static_cast<double>(milliseconds) / 1000.0 + static_cast<double>(frames) / rate.rate;
}

std::string OutputOffset::text() const {
    // No term would be written for a zero offset, and the reader refuses empty text, so zero has
    // its own form.
    if (isZero()) {
        return "0";
    }
    std::string out;
    char buffer[32];
    if (milliseconds != 0) {
        // The forced plus sign lets the terms stand side by side, since the reader needs a sign
        // before each term after the first.
        std::snprintf(buffer, sizeof buffer, "%+lldms", static_cast<long long>(milliseconds));
        out += buffer;
    }
    if (frames != 0) {
        std::snprintf(buffer, sizeof buffer, "%+lldf", static_cast<long long>(frames));
        out += buffer;
    }
    return out;
}

std::optional<OutputOffset> readOutputOffset(std::string_view text) {
    if (text == "0") {
        return OutputOffset{};
    }
    OutputOffset sum;
    bool any = false;
    while (!text.empty()) {
        bool negative = false;
        if (text.front() == '+' || text.front() == '-') {
            negative = text.front() == '-';
            text.remove_prefix(1);
        } else if (any) {
            return std::nullopt;  // terms after the first need their sign
        }
        // The sign is already off, so this finds the start of the next term: in "1000ms+2f" it is
        // 6, which leaves "+2f" for the next round. A doubled or trailing sign gives an empty
        // term, which readTerm refuses.
        const std::size_t next = text.find_first_of("+-");
        const auto term = readTerm(text.substr(0, next));
        // Bounding each term before adding keeps the totals small. A term of exactly an hour
        // passes here, so "+3600000ms-1ms" is accepted while "+3600000ms" alone fails the check on
        // the sum.
        if (!term || term->milliseconds > kMaxOffsetMilliseconds || term->frames > 30 * 3600) {
            return std::nullopt;
        }
        sum.milliseconds += negative ? -term->milliseconds : term->milliseconds;
        sum.frames += negative ? -term->frames : term->frames;
        any = true;
        text = next == std::string_view::npos ? std::string_view() : text.substr(next);
    }
    // An hour either way at the slowest rate bounds the whole sum.
    if (!any || std::abs(sum.seconds(frameRateForTag(0))) >= kMaxOffsetMilliseconds / 1000.0) {
        return std::nullopt;
    }
    return sum;
}

std::optional<std::string> OutputConfig::setting(std::string_view key) const {
    // No early exit, so a later value replaces an earlier one.
    std::optional<std::string> found;
    for (const auto& [k, v] : settings) {
        if (k == key) {
            found = v;
        }
    }
    return found;
}

std::vector<std::string> OutputConfig::settingAll(std::string_view key) const {
    std::vector<std::string> found;
    for (const auto& [k, v] : settings) {
        if (k == key) {
            found.push_back(v);
        }
    }
    return found;
}

// Without a tag the result is the caller's own object, which must outlive the reference.
const FrameRate& OutputConfig::rate(const FrameRate& transport) const {
    return rateTag ? frameRateForTag(*rateTag) : transport;
}

}  // namespace vq::engine
