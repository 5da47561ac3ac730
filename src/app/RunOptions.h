#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/AppOptions.h"

namespace vq {

namespace jackio {
class JackSession;
}

class ViewController;

// Stores the choices the command line makes that the window would store too
// (kind, rate, LTC level and device), before the controller restores them.
// Returns what is wrong (a device no back end lists), empty when nothing is.
std::string storeCommandLineChoices(const AppOptions& options, jackio::JackSession* jack);

// The JACK ports the outputs are also connected to: --connect's, then each
// --output's "port" (a port takes only connections of its own type).
std::vector<std::string> jackConnections(const AppOptions& options);

// Makes the engine follow the stored source (what --source last chose),
// listening through the process's JACK client; nothing when none is stored.
void followStoredSource(ViewController& controller, std::shared_ptr<jackio::JackSession> jack);

// Takes a source as --source does ("artnet:interface=eth0", "tod:zone=utc")
// and keeps it for next time; what is wrong, empty when it was taken.
std::string followSourceText(ViewController& controller, std::shared_ptr<jackio::JackSession> jack,
                             std::string_view text);
// The source in use, as followSourceText takes it.
std::string sourceTextInUse(const ViewController& controller);

// What --list-devices prints: the LTC devices, one name a line; what is
// missing from the list and why (no JACK server), for standard error; and the
// exit status, 1 when there is no device at all.
struct DeviceList {
    std::string text;
    std::string missing;
    int status = 0;
};
DeviceList deviceList(jackio::JackSession* jack);

// Applies the run's timeline options to a loaded controller: --start-at moves
// the timeline's start there (keeping its length when the end would fall
// before it) and the time with it; --goto then places the time.
void applyCommandLineTimes(const AppOptions& options, ViewController& controller);

}  // namespace vq
