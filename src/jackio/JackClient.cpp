#include "jackio/JackClient.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace vq::jackio {
namespace {

// libjack prints its own lines when no server runs; the outputs report one
// clear line of their own instead.
void quiet(const char*) {}

// How long before its shutdown a server may already be telling of the
// connections it drops on the way out.
constexpr std::chrono::milliseconds kShutdownNews{1000};

}  // namespace

std::shared_ptr<JackClient> JackClient::open(const std::string& name,
                                             std::shared_ptr<PortConnections> memory,
                                             std::string& error) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        error = (status & JackServerFailed) ? "no JACK server is running"
                                            : "cannot open a JACK client (status " +
                                                  std::to_string(static_cast<int>(status)) + ")";
        return nullptr;
    }
    auto self = std::make_shared<JackClient>(client, std::move(memory));
    jack_set_process_callback(client, &JackClient::processThunk, self.get());
    jack_on_info_shutdown(client, &JackClient::shutdownThunk, self.get());
    jack_set_port_connect_callback(client, &JackClient::connectThunk, self.get());
    if (jack_activate(client) != 0) {
        error = "cannot activate the JACK client";
        return nullptr;
    }
    return self;
}

JackClient::JackClient(jack_client_t* client, std::shared_ptr<PortConnections> memory)
    : client_(client), memory_(std::move(memory)) {}

JackClient::~JackClient() {
    // libjack can crash closing a client whose server has gone (seen with
    // jackd2 1.9.21 once another client was tried meanwhile); such a client
    // holds nothing on a server any more, so it is left unclosed.
    if (alive()) {
        jack_client_close(client_);
    }
}

int JackClient::reserveSlot(jack_port_t* port) {
    for (int i = 0; i < kMaxPorts; ++i) {
        jack_port_t* expected = nullptr;
        if (slots_[i].port.compare_exchange_strong(expected, port)) {
            return i;
        }
    }
    return -1;
}

void JackClient::releaseSlot(int slot) {
    detach(slot);
    slots_[slot].port.store(nullptr);
}

void JackClient::attach(int slot, PortProcessor& processor) {
    slots_[slot].processor.store(&processor);
}

void JackClient::detach(int slot) {
    Slot& s = slots_[slot];
    s.processor.store(nullptr);
    // A cycle that loaded the old processor before the store has raised inUse
    // first, so once it reads zero no cycle can still be inside the processor.
    while (s.inUse.load() != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

int JackClient::processThunk(jack_nframes_t nframes, void* self) {
    static_cast<JackClient*>(self)->process(nframes);
    return 0;
}

void JackClient::shutdownThunk(jack_status_t, const char*, void* self) {
    auto* client = static_cast<JackClient*>(self);
    client->shutDown_.store(true);
    if (client->memory_) {
        client->memory_->forgetDropsSince(PortConnections::Clock::now() - kShutdownNews);
    }
}

void JackClient::connectThunk(jack_port_id_t, jack_port_id_t, int, void* self) {
    static_cast<JackClient*>(self)->noteConnections();
}

void JackClient::noteConnections() {
    // A server on its way out may tell of connections it drops; what the ports
    // had before then is what a new server should get back.
    if (!alive() || !memory_) {
        return;
    }
    for (Slot& s : slots_) {
        jack_port_t* port = s.port.load();
        if (port == nullptr) {
            continue;
        }
        std::vector<std::string> now = JackPort::connectionsOf(port);
        // A port that is gone (its client quit, or the server is closing) was
        // not disconnected by anyone: kept, it is connected again when back.
        for (std::string& before : memory_->recall(jack_port_short_name(port))) {
            if (std::find(now.begin(), now.end(), before) == now.end() &&
                jack_port_by_name(client_, before.c_str()) == nullptr) {
                now.push_back(std::move(before));
            }
        }
        memory_->remember(jack_port_short_name(port), std::move(now));
    }
}

void JackClient::process(jack_nframes_t nframes) {
    CycleTimes cycle;
    jack_get_cycle_times(client_, &cycle.firstFrame, &cycle.firstUsecs, &cycle.nextUsecs,
                         &cycle.periodUsecs);
    cycle.sampleRate = jack_get_sample_rate(client_);
    for (Slot& s : slots_) {
        s.inUse.fetch_add(1);
        PortProcessor* processor = s.processor.load();
        jack_port_t* port = s.port.load();
        if (processor != nullptr && port != nullptr) {
            processor->process(jack_port_get_buffer(port, nframes), nframes, cycle);
        }
        s.inUse.fetch_sub(1);
    }
}

}  // namespace vq::jackio
