#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "jackio/JackPort.h"

namespace vq::jackio {

// Owns one jack_client_t and dispatches its process callback to the processors
// of the ports registered on it. Internal to the JACK layer.
class JackClient {
  public:
    static constexpr int kMaxPorts = 8;

    // Opens and activates the client; nullptr and a reason when no server answers.
    static std::shared_ptr<JackClient> open(const std::string& name, std::string& error);
    explicit JackClient(jack_client_t* client);
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    jack_client_t* handle() const { return client_; }
    bool alive() const { return !shutDown_.load(); }

    // Reserves a slot for a port; -1 when all are taken.
    int reserveSlot(jack_port_t* port);
    void releaseSlot(int slot);
    void attach(int slot, PortProcessor& processor);
    void detach(int slot);

  private:
    static int processThunk(jack_nframes_t nframes, void* self);
    static void shutdownThunk(jack_status_t code, const char* reason, void* self);
    void process(jack_nframes_t nframes);

    struct Slot {
        std::atomic<jack_port_t*> port{nullptr};
        std::atomic<PortProcessor*> processor{nullptr};
        // Cycles currently inside this slot; detach waits for it to drop to zero.
        std::atomic<int> inUse{0};
    };

    jack_client_t* client_;
    std::array<Slot, kMaxPorts> slots_;
    std::atomic<bool> shutDown_{false};
};

}  // namespace vq::jackio
