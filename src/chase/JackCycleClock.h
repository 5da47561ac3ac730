#pragma once

#include <cstdint>
#include <optional>

#include "jackio/JackPort.h"

namespace vq::chase {

// Places what an input port took in on the steady clock, on JACK's thread:
// each cycle notes where its first frame stands on JACK's clock, and JACK's
// clock is set against the steady one by bracketing readings. Frames are
// counted by the owner (libltc's positions, a MIDI event's offset).
class JackCycleClock {
  public:
    // At the start of each cycle, with the count of the cycle's first frame.
    void beginCycle(std::int64_t firstFrame, jack_nframes_t nframes,
                    const jackio::CycleTimes& cycle);
    // Frames from the physical capture to the port, subtracted from each instant.
    void setCaptureLatency(jack_nframes_t frames) { captureLatency_ = frames; }
    void reset() { haveOffset_ = false; }

    // When the frame counted `frame` came in, on the steady clock; none
    // before the clocks are set against each other, or for a frame further
    // from now than a decoder could hold one.
    std::optional<std::int64_t> steadyNsOf(std::int64_t frame) const;

  private:
    std::int64_t cycleFrame_ = 0;
    double cycleFirstNs_ = 0.0;  // JACK time of the cycle's first frame
    double nsPerFrame_ = 0.0;
    jack_nframes_t captureLatency_ = 0;
    std::int64_t jackMinusSteadyNs_ = 0;
    bool haveOffset_ = false;
};

std::int64_t steadyNowNs();

}  // namespace vq::chase
