#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LtcTestSupport.h"

namespace vq::testing {

// The output device with this display name among PulseAudio's and ALSA's; 0
// when there is none.
std::uint32_t deviceNamed(const std::string& name);

// What is wrong with a recording of 25 fps LTC that should start at frame
// `first`: the decoder locks on in the first frame, which may be lost, and a new
// stream may lose `lostAtStart` more to its start-up; every frame after that
// must be there (at least `leastFrames`), in order, one frame's worth of samples
// at `sampleRate` apart (a signal rendered at another rate than its stream
// plays at is not). Empty when nothing is wrong.
std::string faultAfterStartUp(const std::vector<DecodedFrame>& frames, long long first,
                              int lostAtStart, double sampleRate, std::size_t leastFrames);

// The rates of the streams playing into the PulseAudio server (PULSE_SERVER),
// as the server reports them.
std::vector<unsigned int> sinkInputRates();

// One run from a fresh start: what is wrong with it (empty when nothing is) and
// how many under-runs or xruns were reported meanwhile, to the program or in
// the server's own log.
struct PlayedRun {
    std::string fault;
    std::uint64_t underruns = 0;
};

// LTC from 00:10:00:00 at 25 fps on the device named `device`, which plays into
// a 48000 Hz PulseAudio sink, recorded from the sink's monitor `monitor` by
// parec and decoded by libltc: the encoder and the server must both run the
// stream at 48000 Hz, and every frame after the start-up window of
// `lostAtStart` frames must be there (at least three seconds of them).
PlayedRun playIntoSink(const std::string& device, const std::string& monitor, int lostAtStart);

// A loaded machine makes a server miss its time now and then: a fault is
// excused only in a run where an under-run or xrun was reported (or logged by
// the server), and then another run is checked, up to `attempts`; when every
// run was such a one, the case is excused and says so.
void expectAWholeRun(const std::function<PlayedRun()>& play, int attempts);

}  // namespace vq::testing
