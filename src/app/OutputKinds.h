#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/TimecodeEncoder.h"

namespace vq {

class OutputPane;

// An encoder as its kind made it, with the way to make a pane bound to it.
struct Output {
    std::shared_ptr<TimecodeEncoder> encoder;
    // Null for a kind without a pane. The pane holds a reference to the encoder:
    // its owner deletes it before letting the encoder go.
    std::function<OutputPane*()> makePane;
};

// One output kind: everything the window, the controller, the headless runner,
// the command line and the screenshot tool know about it.
struct OutputKind {
    std::int32_t value;  // stored under PREFERENCES_ENCODER_TYPE; the chooser's tag
    std::string name;    // what --kind takes
    std::string label;   // short, as the headless line and the pane's title show it
    std::string title;   // the encoder chooser's entry
    std::function<Output()> create;
};

// The kinds in the order the chooser offers them. Stored values are read
// through forValue: a value no kind has selects the fallback kind, which is
// how files written before a kind existed keep opening.
class OutputKinds {
  public:
    OutputKinds(std::vector<OutputKind> kinds, std::int32_t fallbackValue);

    // Appends a kind (its value and name must be new).
    void add(OutputKind kind);

    std::span<const OutputKind> all() const { return kinds_; }
    const OutputKind& forValue(std::int32_t stored) const;
    // The kind a command-line name selects, or null.
    const OutputKind* named(std::string_view name) const;
    // "ltc, mtc, ntc", for usage texts and errors.
    std::string names() const;

  private:
    std::vector<OutputKind> kinds_;
    std::int32_t fallbackValue_;
};

}  // namespace vq
