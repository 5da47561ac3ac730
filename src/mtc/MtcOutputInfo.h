#pragma once

#include <string>

namespace vq {

// What the MTC output's pane shows of its encoder: the MIDI port in use.
class MtcOutputInfo {
  public:
    // E.g. "JACK port Velloquarnite:mtc_out"; empty when there is none.
    virtual std::string midiPortDescription() const = 0;

  protected:
    ~MtcOutputInfo() = default;
};

}  // namespace vq
