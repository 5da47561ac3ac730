#include "jackio/JackSession.h"

#include "jackio/JackClient.h"
#include "log/Log.h"

namespace vq::jackio {

JackSession::JackSession(std::string clientName) : clientName_(std::move(clientName)) {}

JackSession::~JackSession() = default;

std::shared_ptr<JackClient> JackSession::client(std::string& error) {
    std::lock_guard lock(clientLock_);
    std::shared_ptr<JackClient> current = client_.lock();
    if (current && current->alive()) {
        return current;
    }
    // Ports still holding a dead client keep it until they go; a new one is
    // opened beside it (JACK has dropped the old name already).
    current = JackClient::open(clientName_, error);
    client_ = current;
    return current;
}

std::unique_ptr<JackPort> JackSession::openOutput(const std::string& portName, PortType type,
                                                  std::string& error) {
    std::shared_ptr<JackClient> c = client(error);
    if (!c) {
        return nullptr;
    }
    const char* jackType =
        type == PortType::Audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE;
    jack_port_t* port =
        jack_port_register(c->handle(), portName.c_str(), jackType, JackPortIsOutput, 0);
    if (port == nullptr) {
        error = "cannot register the JACK port " + portName;
        return nullptr;
    }
    const int slot = c->reserveSlot(port);
    if (slot < 0) {
        jack_port_unregister(c->handle(), port);
        error = "too many JACK ports";
        return nullptr;
    }
    auto opened = std::make_unique<JackPort>(std::move(c), port, slot);
    for (const std::string& destination : extraConnections_) {
        const jack_port_t* other = jack_port_by_name(opened->clientHandle(), destination.c_str());
        if (other == nullptr) {
            log::warning(log::lcJack, "JACK: cannot connect " + opened->name() + " to " +
                                          destination + ": no such port");
        } else if (std::string(jack_port_type(other)) == jackType &&
                   !opened->connectTo(destination)) {
            log::warning(log::lcJack,
                         "JACK: cannot connect " + opened->name() + " to " + destination);
        }
    }
    return opened;
}

void JackSession::setExtraConnections(std::vector<std::string> ports) {
    extraConnections_ = std::move(ports);
}

bool JackSession::serverAvailable() {
    std::string error;
    return client(error) != nullptr;
}

}  // namespace vq::jackio
