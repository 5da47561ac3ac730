/*
 * Converts an output's configuration to one line of text and back. Reading takes the kind from
 * before the first colon, splits the rest into pairs and applies them in order to a default
 * configuration, stopping at the first problem. Writing leaves out the common keys that stand at
 * their defaults, so both directions depend on the defaults in OutputConfig.
 */
#include "engine/OutputText.h"

#include <algorithm>
#include <vector>

namespace vq::engine {
namespace {

constexpr char kOffsetKey[] = "offset";
constexpr char kRateKey[] = "fps";
constexpr char kEnabledKey[] = "enabled";

}  // namespace

std::vector<std::string> splitPairs(std::string_view text) {
    // Starting with one part means empty text gives one empty pair, so "ltc:" is refused as not
    // KEY=VALUE while "ltc" is accepted.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after a backslash is taken as it is, so "a\,b,c" splits into "a,b" and
        // "c". A backslash at the very end has nothing to escape and is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[++i];
        } else if (text[i] == ',') {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

std::string escaped(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == ',' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

namespace {

std::string keysOf(const OutputKind& kind) {
    std::string out = std::string(kOffsetKey) + ", " + kRateKey + ", " + kEnabledKey;
    for (const std::string& key : kind.keys) {
        out += ", " + key;
    }
    return out;
}

// Applies one KEY=VALUE; returns what is wrong with it, empty when nothing is.
std::string apply(const OutputKind& kind, const std::string& pair, OutputConfig& config) {
    // Only the first equals sign separates, so a value may contain more of them. Without one, key
    // holds the whole pair and the test below refuses it.
    const std::size_t equals = pair.find('=');
    const std::string key = pair.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
    if (equals == std::string::npos || key.empty()) {
        return "'" + pair + "' is not KEY=VALUE";
    }
    // The common keys are tried first, so a kind's own key of the same name would never be
    // reached. Repeating a common key overwrites the earlier value.
    if (key == kOffsetKey) {
        const auto offset = readOutputOffset(value);
        if (!offset) {
            return "offset takes a signed time under an hour (-40ms, +2f or -00:00:00:02), not '" +
                   value + "'";
        }
        config.offset = *offset;
    } else if (key == kRateKey) {
        const FrameRate* rate = frameRateNamed(value);
        if (rate == nullptr) {
            return "fps takes " + frameRateNames(", ") + ", not '" + value + "'";
        }
        config.rateTag = rate->tag;
    } else if (key == kEnabledKey) {
        if (value != "1" && value != "0") {
            return "enabled takes 1 or 0, not '" + value + "'";
        }
        config.enabled = value == "1";
    } else if (std::find(kind.keys.begin(), kind.keys.end(), key) != kind.keys.end()) {
        // A kind may leave check unset, and calling an empty std::function throws, hence the test.
        const std::string problem = kind.check ? kind.check(key, value) : std::string();
        if (!problem.empty()) {
            return key + " " + problem + ", not '" + value + "'";
        }
        // Repeats are appended rather than replaced, which is what lets settingAll return several
        // values for one key.
        config.settings.emplace_back(key, value);
    } else {
        return "unknown key '" + key + "' (" + kind.name + " takes " + keysOf(kind) + ")";
    }
    return {};
}

}  // namespace

ReadOutput readOutputText(std::string_view text, const OutputKindTable& kinds) {
    const std::size_t colon = text.find(':');
    const std::string name(text.substr(0, colon));
    const OutputKind* kind = kinds.named(name);
    if (kind == nullptr) {
        return {std::nullopt, "unknown output kind '" + name + "' (takes " + kinds.names() + ")"};
    }
    OutputConfig config;
    config.kind = kind->name;
    if (colon != std::string_view::npos) {
        for (const std::string& pair : splitPairs(text.substr(colon + 1))) {
            const std::string problem = apply(*kind, pair, config);
            if (!problem.empty()) {
                // The partly filled configuration is dropped, so a caller gets either a whole
                // configuration or an error.
                return {std::nullopt, kind->name + ": " + problem};
            }
        }
    }
    return {std::move(config), {}};
}

std::string outputText(const OutputConfig& config) {
    std::vector<std::string> pairs;
    // The kind's own settings keep their order, because setting() takes the last value of a
    // repeated key. Only these values are escaped; the common ones written below come from fixed
    // forms.
    for (const auto& [key, value] : config.settings) {
        pairs.push_back(key + "=" + escaped(value));
    }
    if (!config.offset.isZero()) {
        pairs.push_back(std::string(kOffsetKey) + "=" + config.offset.text());
    }
    if (config.rateTag) {
        pairs.push_back(std::string(kRateKey) + "=" +
                        std::string(frameRateForTag(*config.rateTag).name));
    }
    if (!config.enabled) {
        pairs.push_back(std::string(kEnabledKey) + "=0");
    }
    std::string out = config.kind;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The first pair follows a colon and the others a comma, as in
        // "ltc:offset=-40ms,enabled=0"; with no pairs the kind stands alone.
        out += (i == 0 ? ":" : ",") + pairs[i];
    }
    return out;
}

}  // namespace vq::engine
