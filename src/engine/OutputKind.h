#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "engine/OutputConfig.h"

namespace vq::engine {

// What the engine knows of an output kind: how it is named and stored, the
// settings it takes, and how its encoder is made. No widgets: the window adds
// its panes by kind name.
struct OutputKind {
    std::int32_t value;  // the old single-kind preference's value for it
    std::string name;    // what --output and --kind take
    std::string label;   // short, as status lines show it
    std::string title;   // as a chooser shows it
    // The settings of its own the kind takes (besides offset, fps and enabled).
    std::vector<std::string> keys;
    // Only one can run on a host (it holds a well-known port).
    bool onePerHost = false;
    // Makes the encoder from the output's settings. It may say what it cannot
    // use through its status; it never throws for a setting it cannot use.
    std::function<std::shared_ptr<TimecodeEncoder>(const OutputConfig&)> create;
    // What a setting's value must be, empty when `value` is one (checked when
    // the text is read, so that a bad value is refused before anything runs).
    std::function<std::string(std::string_view key, std::string_view value)> check;
    // Its encoder places its frames on its source's wall clock in every
    // wall-clock mode, so it can follow the transport through TimeMode::Transport.
    bool followsTransport = false;
};

class OutputKindTable {
  public:
    explicit OutputKindTable(std::vector<OutputKind> kinds);

    std::span<const OutputKind> all() const { return kinds_; }
    const OutputKind* named(std::string_view name) const;
    const OutputKind* forValue(std::int32_t value) const;
    // "ltc, mtc, ntc, artnet".
    std::string names() const;

  private:
    std::vector<OutputKind> kinds_;
};

}  // namespace vq::engine
