#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ltc/AudioDevices.h"

namespace vq {

namespace jackio {
class JackSession;
}

// An open mono 32-bit float output on one device, pulling samples on the back
// end's real-time thread. Destroying it stops the stream; on return the render
// function is no longer running.
class AudioOutput {
  public:
    using RenderFunction = void (*)(void* context, float* buffer, std::uint32_t frames);

    virtual ~AudioOutput() = default;

    // The rate the stream was opened at, which the signal must render at.
    virtual double sampleRate() const = 0;
    // Starts calling `render` with `context`; false and a reason on failure.
    virtual bool start(RenderFunction render, void* context, std::string& error) = 0;
    // Outputs that know when their samples play (JACK) call `report` with the
    // render's context before each render; set before start.
    using TimingFunction = void (*)(void* context, std::int64_t wallNs);
    virtual void setTimingReport(TimingFunction report) { (void)report; }
    // False once the device or server has gone away under a running stream.
    virtual bool alive() const = 0;
    // Whether the output stays open while the encoder is stopped: a port
    // others connect to (JACK) keeps those connections only while it exists.
    // Such an output sends silence after stop() until the next start().
    virtual bool staysOpenWhenStopped() const { return false; }
    virtual void stop() {}
    // Connects again to the ports it had that are back now (JACK); called
    // now and then on the retry thread.
    virtual void restoreConnections() {}
    // Moves an open output to `device` when the back end can do so without
    // closing it (another set of JACK ports to connect to); false when the
    // output has to be opened anew.
    virtual bool moveTo(const AudioDeviceInfo& device) {
        (void)device;
        return false;
    }
    // Times the back end reported that our stream ran dry (0 where the server
    // counts such faults itself, as JACK does with its xruns).
    virtual std::uint64_t underruns() const { return 0; }
    // The port this output is and where it goes, as the server sees it now
    // ("JACK port Velloquarnite-01:ltc_out → system"); empty for a device
    // that is no port of ours. May ask the server: not for the render thread.
    virtual std::string portText() const { return {}; }
};

// Opens (without starting) an output on `device` at the best rate it takes
// (see sampleRateCandidates; `currentRate`, the signal's rate now, is preferred
// among rates the device lists). A JACK graph runs at its own rate only.
std::unique_ptr<AudioOutput> openAudioOutput(const AudioDeviceInfo& device,
                                             jackio::JackSession* jack, double currentRate,
                                             std::string& error);

}  // namespace vq
