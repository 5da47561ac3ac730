#pragma once

#include <jack/jack.h>

#include <memory>
#include <string>
#include <vector>

namespace vq::jackio {

class JackClient;

enum class PortType { Audio, Midi };

// Where the current JACK cycle sits in time, for mapping clock times to frame
// offsets within the cycle.
struct CycleTimes {
    jack_nframes_t firstFrame = 0;  // frame time of the cycle's first frame
    jack_time_t firstUsecs = 0;     // jack_get_time() of that frame
    jack_time_t nextUsecs = 0;      // jack_get_time() of the next cycle's first frame
    float periodUsecs = 0;
    jack_nframes_t sampleRate = 0;
};

// Fills one port's buffer on JACK's real-time thread. Must not allocate, print
// or wait on locks the main thread holds for long.
class PortProcessor {
  public:
    virtual ~PortProcessor() = default;
    // `buffer` is the port's buffer for this cycle: `nframes` floats for an audio
    // port, a JACK MIDI buffer (not yet cleared) for a MIDI port.
    virtual void process(void* buffer, jack_nframes_t nframes, const CycleTimes& cycle) = 0;
};

// One registered output port of the shared client. Destroying it stops its
// processing (waiting for a cycle in progress to leave the processor) and
// unregisters the port.
class JackPort {
  public:
    JackPort(std::shared_ptr<JackClient> client, jack_port_t* port, int slot);
    ~JackPort();
    JackPort(const JackPort&) = delete;
    JackPort& operator=(const JackPort&) = delete;

    // Starts calling `processor` every cycle; it must outlive the port or a detach.
    void attach(PortProcessor& processor);
    // Stops calling the processor; on return no cycle is inside it.
    void detach();

    std::string name() const;  // "client:port"
    jack_nframes_t sampleRate() const;
    jack_nframes_t bufferSize() const;
    // Frames from this port to the physical playback (the most of its range).
    jack_nframes_t playbackLatency() const;
    // Frames from the physical capture to this input port (the most of its range).
    jack_nframes_t captureLatency() const;
    // False once the JACK server has shut down or dropped the client.
    bool alive() const;

    // Connects to every physical input of this port's type (system playback or
    // MIDI playback ports). Returns how many connections were made.
    int connectToPhysicalInputs();
    bool connectTo(const std::string& destination);
    bool disconnectFrom(const std::string& destination);
    // The ports this one is connected to now ("system:playback_1").
    std::vector<std::string> connections() const;
    // Connects again to the ports this one had that are back now (their
    // client, or the server, returned); its owner calls this now and then.
    void restoreConnections();
    // The same for any port of a live client of ours.
    static std::vector<std::string> connectionsOf(jack_port_t* port);
    jack_client_t* clientHandle() const;

  private:
    std::shared_ptr<JackClient> client_;
    jack_port_t* port_;
    int slot_;
};

}  // namespace vq::jackio
