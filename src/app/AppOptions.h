#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/FrameRate.h"
#include "core/TimeSource.h"
#include "engine/OutputConfig.h"
#include "engine/SourceConfig.h"
#include "ltc/LtcUserBits.h"

namespace vq {

class OutputKinds;

// What the command line asks for. Choices the window would keep (kind, rate,
// level, device, timeline start) are stored by the caller as the window stores
// them; the rest holds for this run only.
struct AppOptions {
    bool headless = false;
    bool start = false;
    bool help = false;
    bool version = false;
    bool listDevices = false;
    const FrameRate* rate = nullptr;            // --fps (or --rate), from the table of rates
    std::optional<std::int32_t> kind;           // stored value of the kind --kind names
    std::vector<engine::OutputConfig> outputs;  // --output, in order: this run's outputs
    std::optional<double> startAt;              // --start-at: the timeline's start, seconds
    std::optional<double> goTo;                 // --goto: where the time stands at launch, seconds
    std::optional<double> levelDbfs;            // --level
    std::optional<std::string> device;          // --device, a name --list-devices shows
    std::optional<TimeMode> timeMode;           // --time-of-day local|utc|off
    std::optional<TimecodeOffset> offset;       // --offset, at the rate in effect
    std::optional<UserBits> userBits;           // --user-bits none|date|HEX
    std::vector<std::string> connect;           // --connect JACK ports, in order
    double waitSeconds = 10.0;                  // --wait; 0 waits for ever
    bool quietStatus = false;                   // --quiet-status
    std::optional<std::uint16_t> oscPort;       // --osc-port; none: no remote control
    std::string oscBind = "127.0.0.1";          // --osc-bind
    std::optional<std::uint16_t> webPort;       // --web-port; none: the preference decides
    std::string webBind = "127.0.0.1";          // --web-bind
    bool showWebToken = false;                  // --web-token
    std::vector<std::string> artnetTo;          // --artnet-to addresses, in order
    std::optional<std::string> netInterface;    // --interface
    std::optional<std::string> ntcKeyFile;      // --ntc-key-file; empty: none from now on
    std::string error;                          // empty when the command line was understood

    // --source (free and tod set timeMode as well)
    std::optional<engine::SourceConfig> source;
};

// Reads the arguments after the program name; the kinds --kind takes come
// from `kinds`. Times are read at the rate --fps names, or at `storedRate`
// when it names none.
AppOptions parseArguments(const std::vector<std::string>& arguments, const OutputKinds& kinds,
                          const FrameRate& storedRate = frameRateForTag(kDefaultFrameRateTag));

std::string usageText(const OutputKinds& kinds);
std::string versionText();
// The manual page (roff), made from the same rows and examples as usageText.
std::string manPageText(const OutputKinds& kinds);

// An LTC level as the command line takes it (--level, --output ltc:level=):
// dBFS from -40 to 0; none for anything else.
std::optional<double> readLevelDbfs(std::string_view text);
// Whether the text is an IPv4 address in dotted form (--osc-bind, --web-bind, --artnet-to, to=).
bool isIpv4Address(std::string_view text);

// Whether a window can be shown: X11 or Wayland is named in the environment.
bool displayAvailable();

}  // namespace vq
