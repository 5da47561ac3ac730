#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/TimeSource.h"
#include "engine/Chase.h"

namespace vq::engine {

// Where the transport's time comes from. Stored by name (sourceText).
enum class SourceKind { Free, TimeOfDay, Ltc, Mtc, ArtNet, Ntc };

// "free", "tod", "ltc", "mtc", "artnet", "ntc".
std::string_view sourceKindName(SourceKind kind);

// The source as the user chose it: its kind, where it listens and how the
// transport follows it.
struct SourceConfig {
    SourceKind kind = SourceKind::Free;
    std::string port;                     // a JACK port to read from
    std::string device;                   // an input as --list-devices names it
    std::string interface;                // a network interface
    TimeMode zone = TimeMode::LocalTime;  // the time of day's
    ChaseSettings chase;
    bool chases() const { return kind != SourceKind::Free && kind != SourceKind::TimeOfDay; }
    friend bool operator==(const SourceConfig&, const SourceConfig&) = default;
};

// The text form, as --source takes it and the preferences keep it:
// KIND[:KEY=VALUE,...], e.g. "ltc:port=system:capture_1,freewheel=2". Keys:
// port, device, interface (each kind its own), offset (a signed label such
// as -01:00:00:00, its frames counted at the source's rate), lock (frames),
// freewheel (seconds) and after (stop or run) for the kinds that chase, zone
// (local or utc) for tod. Only the kinds in `available` are taken.
struct ReadSource {
    std::optional<SourceConfig> config;
    std::string error;  // one line naming what was not understood
};
ReadSource readSourceText(std::string_view text, std::span<const SourceKind> available);

// The text readSourceText reads back to the same configuration.
std::string sourceText(const SourceConfig& config);

}  // namespace vq::engine
