#pragma once

#include <jack/jack.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jackio/JackPort.h"
#include "jackio/PortConnections.h"

namespace vq::jackio {

class JackClient;

// The process's one JACK client, shared by every output that plays through JACK
// (LTC audio, MTC MIDI). JACK renames a second client of the same name
// ("Velloquarnite-01"), which would break the connections the user made, so all
// outputs open their ports here. The client is opened with the first port and
// closed with the last; a client whose server went away is replaced by a fresh
// one at the next open.
//
// The session remembers where each port was connected (by the user in a
// patchbay, or by us), and a port opened again under the same name (after a
// server restart, or by a new owner) gets those connections back.
//
// Owned by the application and handed to the encoders; used from the main thread.
class JackSession {
  public:
    explicit JackSession(std::string clientName = "Velloquarnite");
    ~JackSession();
    JackSession(const JackSession&) = delete;
    JackSession& operator=(const JackSession&) = delete;

    // Registers an output port. Returns nullptr and a reason in `error` when no
    // JACK server is reachable or the port cannot be made.
    std::unique_ptr<JackPort> openOutput(const std::string& portName, PortType type,
                                         std::string& error);

    // Registers an input port (a source to follow) and connects it from
    // `from` when that is not empty. Returns nullptr and a reason in `error`
    // when no JACK server is reachable or the port cannot be made; a port to
    // connect from that is missing is said in `error` beside a port returned.
    std::unique_ptr<JackPort> openInput(const std::string& portName, PortType type,
                                        const std::string& from, std::string& error);

    // Ports every output port opened from now on is also connected to, when
    // their type matches (the command line's --connect). A port that does not
    // exist is named on standard error when an output opens.
    void setExtraConnections(std::vector<std::string> ports);

    // Whether a JACK server answers right now (opens the client if needed).
    bool serverAvailable();

    // The clients that take audio in, each with its audio input ports in
    // JACK's order ("system" with playback_1, playback_2 ...), physical
    // ones first; ours is left out. Empty when no server answers.
    struct PlaybackClient {
        std::string name;
        std::vector<std::string> ports;
    };
    std::vector<PlaybackClient> playbackClients();

    const std::string& clientName() const { return clientName_; }

  private:
    std::shared_ptr<JackClient> client(std::string& error);
    std::unique_ptr<JackPort> registerPort(const std::string& portName, const char* jackType,
                                           unsigned long flags, std::string& error);

    const std::string clientName_;
    std::mutex clientLock_;  // guards client_
    std::weak_ptr<JackClient> client_;
    const std::shared_ptr<PortConnections> memory_ = std::make_shared<PortConnections>();
    std::vector<std::string> extraConnections_;  // main thread only
};

}  // namespace vq::jackio
