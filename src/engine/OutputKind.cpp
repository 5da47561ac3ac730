/*
 * Looks output kinds up by name or stored value with a linear scan in table order, so the first of
 * any duplicates wins.
 */
#include "engine/OutputKind.h"

namespace vq::engine {

OutputKindTable::OutputKindTable(std::vector<OutputKind> kinds) : kinds_(std::move(kinds)) {}

// The pointer refers into the table's own vector, so it must not outlive the table. Null means no
// such kind.
const OutputKind* OutputKindTable::named(std::string_view name) const {
    for (const OutputKind& kind : kinds_) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

const OutputKind* OutputKindTable::forValue(std::int32_t value) const {
    for (const OutputKind& kind : kinds_) {
        if (kind.value == value) {
            return &kind;
        }
    }
    return nullptr;
}

std::string OutputKindTable::names() const {
    std::string out;
    for (const OutputKind& kind : kinds_) {
        out += (out.empty() ? "" : ", ") + kind.name;
    }
    return out;
}

}  // namespace vq::engine
