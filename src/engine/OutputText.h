#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/OutputConfig.h"
#include "engine/OutputKind.h"

namespace vq::engine {

// The text form of an output, as --output takes it and the preferences keep
// it: KIND[:KEY=VALUE,...], e.g. "artnet:to=10.0.0.5,offset=-40ms". Keys every
// kind takes: offset (see readOutputOffset), fps (a rate's name) and enabled
// (1 or 0); the others are the kind's own. A comma or backslash inside a value
// is written with a backslash before it.
struct ReadOutput {
    std::optional<OutputConfig> config;
    std::string error;  // one line naming what was not understood
};
ReadOutput readOutputText(std::string_view text, const OutputKindTable& kinds);

// The text readOutputText reads back to the same configuration.
std::string outputText(const OutputConfig& config);

// The KEY=VALUE list of a text form split at its unescaped commas, the
// escapes removed; and a value escaped for it.
std::vector<std::string> splitPairs(std::string_view text);
std::string escaped(std::string_view value);

}  // namespace vq::engine
