#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "engine/OutputKind.h"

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
    std::string name;    // what --kind and --output take
    std::string label;   // short, as the headless line and the pane's title show it
    std::string title;   // the encoder chooser's entry
    // Makes an output of this kind with the settings one output of the set has.
    std::function<Output(const engine::OutputConfig&)> create;
    // The settings of its own --output takes, and what each value must be.
    std::vector<std::string> keys = {};
    std::function<std::string(std::string_view key, std::string_view value)> check = {};
    // Holds a host-wide port: a second one in the set says why and stays off.
    bool onePerHost = false;
    // Takes its frame instants from the transport (see engine::OutputKind).
    bool followsTransport = false;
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

    // The same kinds as the engine knows them. Each encoder made is handed,
    // with the way to make its pane, to `made` (may be empty).
    using MadeOutput = std::function<void(const OutputKind&, const Output&)>;
    engine::OutputKindTable engineKinds(MadeOutput made = {}) const;

  private:
    std::vector<OutputKind> kinds_;
    std::int32_t fallbackValue_;
};

}  // namespace vq
