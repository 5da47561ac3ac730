/*
 * Keeps the ordered table of output kinds, finds a kind by stored value or by name, and translates
 * the table for the engine. The constructor passes its kinds through add, which refuses a value or
 * name already taken, and then refuses an empty table.
 */
#include "app/OutputKinds.h"

#include <stdexcept>

namespace vq {

OutputKinds::OutputKinds(std::vector<OutputKind> kinds, std::int32_t fallbackValue)
    : fallbackValue_(fallbackValue) {
    for (OutputKind& kind : kinds) {
        add(std::move(kind));
    }
    if (kinds_.empty()) {
        throw std::invalid_argument("no output kinds");
    }
}

void OutputKinds::add(OutputKind kind) {
    for (const OutputKind& known : kinds_) {
        if (known.value == kind.value || known.name == kind.name) {
            throw std::invalid_argument("output kind " + kind.name + " given twice");
        }
    }
    kinds_.push_back(std::move(kind));
}

// One pass finds both the match and the fallback. With values 0, 1 and 2 and fallback 1, a stored
// 2 gives kind 2 and a stored 7 gives kind 1. If no kind has the fallback value, the first one
// serves; front() is valid because the constructor refuses an empty table.
const OutputKind& OutputKinds::forValue(std::int32_t stored) const {
    const OutputKind* fallback = &kinds_.front();
    for (const OutputKind& kind : kinds_) {
        if (kind.value == stored) {
            return kind;
        }
        if (kind.value == fallbackValue_) {
            fallback = &kind;
        }
    }
    return *fallback;
}

// The match is exact, case included. The pointer leads into kinds_, so a later add can invalidate
// it.
const OutputKind* OutputKinds::named(std::string_view name) const {
    for (const OutputKind& kind : kinds_) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

// Each create closure refers to its element of kinds_, so add must not be called while the result
// is in use: growing the vector can move the elements.
engine::OutputKindTable OutputKinds::engineKinds(MadeOutput made) const {
    std::vector<engine::OutputKind> kinds;
    for (const OutputKind& kind : kinds_) {
        // The kinds live as long as this table, which outlives the engine.
        auto create = [&kind, made](const engine::OutputConfig& config) {
            Output output = kind.create(config);
            // This is the one chance to keep makePane, as only the encoder goes on to the engine.
            if (made) {
                made(kind, output);
            }
            return output.encoder;
        };
        kinds.push_back({kind.value, kind.name, kind.label, kind.title, kind.keys, kind.onePerHost,
                         create, kind.check, kind.followsTransport});
    }
    return engine::OutputKindTable(std::move(kinds));
}

std::string OutputKinds::names() const {
    std::string text;
    for (const OutputKind& kind : kinds_) {
        text += (text.empty() ? "" : ", ") + kind.name;
    }
    return text;
}

}  // namespace vq
