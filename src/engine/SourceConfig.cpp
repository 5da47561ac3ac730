/*
 * Converts the choice of time source to one line of text and back, in the same KIND:KEY=VALUE form
 * as outputs and with their splitting and escaping. The kKinds table gives each kind its name and
 * own keys; a pair is tried against those first, then against the chasing keys if the kind chases.
 * Reading stops at the first problem, and writing mostly omits what equals the defaults.
 */
#include "engine/SourceConfig.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/OutputText.h"

namespace vq::engine {
namespace {

struct KindRow {
    SourceKind kind;
    std::string_view name;
    std::string_view keys;  // its own keys, as a usage text names them
};

// Each SourceKind needs a row here, as rowOf dereferences its search result without checking for a
// miss. The key lists are also parsed by ownKey, so their ", " separators must stay exact.
constexpr std::array<KindRow, 6> kKinds = {{
    {SourceKind::Free, "free", ""},
    {SourceKind::TimeOfDay, "tod", "zone"},
    {SourceKind::Ltc, "ltc", "port"},
    {SourceKind::Mtc, "mtc", "port"},
    {SourceKind::ArtNet, "artnet", "interface"},
    {SourceKind::Ntc, "ntc", "interface"},
}};
// Used only in the unknown-key message; applyChase does the matching itself, so a key added there
// has to be added here too.
constexpr std::string_view kChaseKeys = "offset, lock, freewheel, after";

const KindRow& rowOf(SourceKind kind) {
    return *std::find_if(kKinds.begin(), kKinds.end(),
                         [kind](const KindRow& r) { return r.kind == kind; });
}

// Offsets are written at 30 non-drop, where every frames field a rate has exists.
const FrameRate& offsetRate() {
    return *frameRateNamed("30");
}

bool ownKey(const KindRow& row, std::string_view key) {
    std::string_view keys = row.keys;
    while (!keys.empty()) {
        // Compares whole entries of the list, so "por" does not match "port". The step of two
        // passes over the comma and its space.
        const std::size_t comma = keys.find(", ");
        if (keys.substr(0, comma) == key) {
            return true;
        }
        keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 2);
    }
    return false;
}

std::optional<double> number(std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which the finite test refuses, and the end test
    // refuses trailing text such as "5s". Callers can therefore compare ranges without thinking of
    // NaN.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Applies one of the chasing keys; what is wrong, empty when nothing is.
std::string applyChase(std::string_view key, const std::string& value, ChaseSettings& chase) {
    if (key == "offset") {
        // Uses the same rate as sourceText, so the frames field means the same in both directions.
        const TypedOffset typed = readTypedOffset(value, offsetRate());
        if (!typed.offset) {
            return "offset takes a signed label within a day (-01:00:00:00), not '" + value + "'";
        }
        chase.offset = *typed.offset;
    } else if (key == "lock") {
        const auto frames = number(value);
        // "2.0" passes the whole-number test and "2.5" does not. The range is checked before the
        // cast, which would be undefined for a value too large for int.
        if (!frames || *frames != std::floor(*frames) || *frames < 1 || *frames > kMaxLockFrames) {
            return "lock takes 1 to " + std::to_string(kMaxLockFrames) + " frames, not '" + value +
                   "'";
        }
        chase.lockFrames = static_cast<int>(*frames);
    } else if (key == "freewheel") {
        const auto seconds = number(value);
        if (!seconds || *seconds < 0.0 || *seconds > kMaxFreewheelSeconds) {
            return "freewheel takes 0 to 30 seconds, not '" + value + "'";
        }
        chase.freewheelSeconds = *seconds;
    } else if (key == "after") {
        const auto after = chaseAfterNamed(value);
        if (!after) {
            return "after takes stop or run, not '" + value + "'";
        }
        chase.after = *after;
    } else {
        // A marker rather than a message: it tells apply that the key is not a chasing key, so
        // that apply can write the error listing what the kind takes.
        return "?";
    }
    return {};
}

std::string apply(const KindRow& row, const std::string& pair, SourceConfig& config) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) {
        return "'" + pair + "' is not KEY=VALUE";
    }
    const std::string key = pair.substr(0, equals);
    const std::string value = pair.substr(equals + 1);
    if (ownKey(row, key)) {
        // An empty name would be the same as an unset one, which sourceText leaves out.
        if (value.empty()) {
            return key + " takes a name, not nothing";
        }
        // Zone is the one own key with a fixed set of values. The others are stored as given, and
        // any key that is neither port nor device goes to interface, so a new own key needs its
        // own branch here.
        if (key == "zone") {
            const auto zone = timeModeNamed(value);
            // A name can be a valid time mode and still not be a zone, so the mode is checked as
            // well.
            if (!zone || (*zone != TimeMode::LocalTime && *zone != TimeMode::Utc)) {
                return "zone takes local or utc, not '" + value + "'";
            }
            config.zone = *zone;
        } else {
            (key == "port"     ? config.port
             : key == "device" ? config.device
                               : config.interface) = value;
        }
        return {};
    }
    // For a kind that does not chase, "lock" or "offset" falls through to the unknown-key error
    // instead of being silently stored.
    if (config.chases()) {
        std::string problem = applyChase(key, value, config.chase);
        if (problem != "?") {
            return problem;
        }
    }
    std::string keys(row.keys);
    if (config.chases()) {
        keys += (keys.empty() ? "" : ", ") + std::string(kChaseKeys);
    }
    return "unknown key '" + key + "' (" + std::string(row.name) + " takes " +
           (keys.empty() ? std::string("none") : keys) + ")";
}

std::string namesOf(std::span<const SourceKind> kinds) {
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Three kinds read as "free, tod or ltc", two as "free or tod".
        out += (i == 0                  ? ""
                : i + 1 == kinds.size() ? " or "
                                        : ", ") +
               std::string(sourceKindName(kinds[i]));
    }
    return out;
}

}  // namespace

std::string_view sourceKindName(SourceKind kind) {
    return rowOf(kind).name;
}

ReadSource readSourceText(std::string_view text, std::span<const SourceKind> available) {
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    // Searches only the kinds the caller offers, so a name that is in the table but not offered is
    // reported as unknown too.
    const auto found = std::find_if(available.begin(), available.end(),
                                    [name](SourceKind k) { return sourceKindName(k) == name; });
    if (found == available.end()) {
        return {std::nullopt,
                "unknown source '" + std::string(name) + "' (takes " + namesOf(available) + ")"};
    }
    SourceConfig config;
    config.kind = *found;
    if (colon != std::string_view::npos) {
        for (const std::string& pair : splitPairs(text.substr(colon + 1))) {
            const std::string problem = apply(rowOf(config.kind), pair, config);
            if (!problem.empty()) {
                return {std::nullopt, std::string(name) + ": " + problem};
            }
        }
    }
    return {std::move(config), {}};
}

std::string sourceText(const SourceConfig& config) {
    std::vector<std::string> pairs;
    // The pairs hold references to the strings in config, so nothing is copied before the empty
    // ones are skipped.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string&>{"port", config.port},
          {"device", config.device},
          {"interface", config.interface}}) {
        if (!value.empty()) {
            pairs.push_back(std::string(key) + "=" + escaped(value));
        }
    }
    // Local time is not written, so text without a zone gets whatever zone a new SourceConfig
    // starts with.
    if (config.kind == SourceKind::TimeOfDay && config.zone == TimeMode::Utc) {
        pairs.emplace_back("zone=utc");
    }
    if (config.chases()) {
        // Settings are left out by comparison with a fresh ChaseSettings, so changing a default
        // there also changes what already stored text means.
        const ChaseSettings defaults;
        const ChaseSettings& chase = config.chase;
        if (chase.offset != defaults.offset) {
            pairs.push_back("offset=" + chase.offset.text(offsetRate()));
        }
        if (chase.lockFrames != defaults.lockFrames) {
            pairs.push_back("lock=" + std::to_string(chase.lockFrames));
        }
        if (chase.freewheelSeconds != defaults.freewheelSeconds) {
            char seconds[32];
            // Seventeen significant digits are enough to read any double back exactly, at the
            // price of longer text: 0.1 is written as 0.10000000000000001.
            std::snprintf(seconds, sizeof seconds, "%.17g", chase.freewheelSeconds);
            pairs.push_back(std::string("freewheel=") + seconds);
        }
        if (chase.after != defaults.after) {
            pairs.push_back(std::string("after=") + chaseAfterName(chase.after));
        }
    }
    std::string out(sourceKindName(config.kind));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out += (i == 0 ? ":" : ",") + pairs[i];
    }
    return out;
}

}  // namespace vq::engine
