#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/OutputKinds.h"
#include "artnet/ArtNetSettings.h"

namespace vq {

namespace jackio {
class JackSession;
}

// What the command line says about Art-Net; each given part replaces the
// stored one for this run.
struct ArtNetOverrides {
    std::optional<std::string> interfaceName;
    std::vector<std::string> unicast;
};

// The program's output kinds. Their stored values never change meaning: 0 LTC,
// 1 MTC, 2 NTC, 3 Art-Net; any value no kind has selects NTC, as it always did.
// (Art-Net took the next free value. An older version read a stored 3 as NTC,
// but never wrote it: it only stored the values of its own chooser, 0 to 2.)
//
// LTC and MTC play through the process's one JACK client.
OutputKinds systemOutputKinds(std::shared_ptr<jackio::JackSession> jack,
                              ArtNetOverrides artnet = {});

// The stored Art-Net settings, and storing them (the pane does when the user
// changes them).
artnet::ArtNetSettings storedArtNetSettings();
void storeArtNetSettings(const artnet::ArtNetSettings& settings);

}  // namespace vq
