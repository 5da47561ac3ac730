#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vq {

// What the MTC output's pane shows of its encoder: the MIDI port in use.
class MtcOutputInfo {
  public:
    // E.g. "JACK port Velloquarnite:mtc_out"; empty when there is none.
    virtual std::string midiPortDescription() const = 0;
    // The ports the MIDI port is connected to now (JACK); nullopt when the
    // output cannot tell (ALSA sequencer, none).
    virtual std::optional<std::vector<std::string>> midiPortConnections() const = 0;

  protected:
    ~MtcOutputInfo() = default;
};

}  // namespace vq
