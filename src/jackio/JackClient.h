#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "jackio/JackPort.h"
#include "jackio/PortConnections.h"

namespace vq::jackio {

// Owns one jack_client_t and dispatches its process callback to the processors
// of the ports registered on it. Internal to the JACK layer.
class JackClient {
  public:
    static constexpr int kMaxPorts = 8;

    // Opens and activates the client; nullptr and a reason when no server
    // answers. The connections of its ports are kept up to date in `memory`.
    static std::shared_ptr<JackClient> open(const std::string& name,
                                            std::shared_ptr<PortConnections> memory,
                                            std::string& error);
    JackClient(jack_client_t* client, std::shared_ptr<PortConnections> memory);
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    jack_client_t* handle() const { return client_; }
    bool alive() const { return !shutDown_.load(); }

    // Reserves a slot for a port; -1 when all are taken.
    int reserveSlot(jack_port_t* port);
    void releaseSlot(int slot);
    void attach(int slot, PortProcessor& processor);
    const std::shared_ptr<PortConnections>& memory() const { return memory_; }
    void detach(int slot);

  private:
    static int processThunk(jack_nframes_t nframes, void* self);
    static void shutdownThunk(jack_status_t code, const char* reason, void* self);
    static void connectThunk(jack_port_id_t a, jack_port_id_t b, int connect, void* self);
    void process(jack_nframes_t nframes);
    // Notes where each of our ports is connected now (JACK's notification thread).
    void noteConnections();

    struct Slot {
        std::atomic<jack_port_t*> port{nullptr};
        std::atomic<PortProcessor*> processor{nullptr};
        // Cycles currently inside this slot; detach waits for it to drop to zero.
        std::atomic<int> inUse{0};
    };

    jack_client_t* client_;
    const std::shared_ptr<PortConnections> memory_;
    std::array<Slot, kMaxPorts> slots_;
    std::atomic<bool> shutDown_{false};
};

}  // namespace vq::jackio
