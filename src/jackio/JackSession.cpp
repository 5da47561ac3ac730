/*
 * Opens ports on one shared JACK client, which is itself opened on demand. Outputs and inputs both
 * go through registerPort, which obtains the client, registers the port and reserves its slot, and
 * the two openers then make the connections. The session holds the client only weakly and the
 * ports hold it strongly, so it closes with its last user. The connection memory belongs to the
 * session and is handed to each new client, so it outlasts any one of them.
 */
#include "jackio/JackSession.h"

#include <algorithm>
#include <cerrno>

#include "jackio/JackClient.h"
#include "log/Log.h"

namespace vq::jackio {

JackSession::JackSession(std::string clientName) : clientName_(std::move(clientName)) {}

JackSession::~JackSession() = default;

std::shared_ptr<JackClient> JackSession::client(std::string& error) {
    // Held across both the check and the opening, so two callers cannot each open a client.
    std::lock_guard lock(clientLock_);
    std::shared_ptr<JackClient> current = client_.lock();
    if (current && current->alive()) {
        return current;
    }
    // Ports still holding a dead client keep it until they go; a new one is
    // opened beside it (JACK has dropped the old name already).
    current = JackClient::open(clientName_, memory_, error);
    // A failed opening stores null here, so the next call simply tries again.
    client_ = current;
    return current;
}

std::unique_ptr<JackPort> JackSession::openOutput(const std::string& portName, PortType type,
                                                  std::string& error) {
    const char* jackType =
        type == PortType::Audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE;
    // Read before the port exists: news of other connections may overwrite
    // the memory with the new port's (empty) list before they are made.
    const std::vector<std::string> remembered = memory_->recall(portName);
    auto opened = registerPort(portName, jackType, JackPortIsOutput, error);
    if (!opened) {
        return nullptr;
    }
    // Ports not (yet) back on a new server are left out quietly.
    for (const std::string& other : remembered) {
        // The result is ignored on purpose: a remembered port may not exist at the moment.
        opened->connectTo(other);
    }
    for (const std::string& destination : extraConnections_) {
        // The types are compared as text. A destination of the other type is skipped without a
        // warning, so one list can serve audio and MIDI outputs alike. A failure here only logs;
        // the port is still returned.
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

std::unique_ptr<JackPort> JackSession::registerPort(const std::string& portName,
                                                    const char* jackType, unsigned long flags,
                                                    std::string& error) {
    // If no other port is open, this is the only strong reference, and returning early below
    // closes the client again.
    std::shared_ptr<JackClient> c = client(error);
    if (!c) {
        return nullptr;
    }
    jack_port_t* port = jack_port_register(c->handle(), portName.c_str(), jackType, flags, 0);
    if (port == nullptr) {
        error = "cannot register the JACK port " + portName;
        return nullptr;
    }
    const int slot = c->reserveSlot(port);
    if (slot < 0) {
        // No JackPort exists yet to unregister the port in its destructor, so it is done by hand
        // when all slots are taken.
        jack_port_unregister(c->handle(), port);
        error = "too many JACK ports";
        return nullptr;
    }
    return std::make_unique<JackPort>(std::move(c), port, slot);
}

std::unique_ptr<JackPort> JackSession::openInput(const std::string& portName, PortType type,
                                                 const std::string& from, std::string& error) {
    const char* jackType =
        type == PortType::Audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE;
    auto opened = registerPort(portName, jackType, JackPortIsInput, error);
    if (opened && !from.empty()) {
        // Called directly because JACK takes the source first: connectTo would pass our own port
        // as the source, and here it is the destination.
        const int rc = jack_connect(opened->clientHandle(), from.c_str(), opened->name().c_str());
        if (rc != 0 && rc != EEXIST) {
            // The port is returned even so, so a caller has to look at the error as well as the
            // pointer.
            error = jack_port_by_name(opened->clientHandle(), from.c_str()) == nullptr
                        ? "no JACK port " + from
                        : "cannot connect from " + from;
        }
    }
    return opened;
}

void JackSession::setExtraConnections(std::vector<std::string> ports) {
    extraConnections_ = std::move(ports);
}

std::vector<JackSession::PlaybackClient> JackSession::playbackClients() {
    std::string error;
    // With no port open, the client lives just for this call and closes on return.
    const std::shared_ptr<JackClient> c = client(error);
    if (!c) {
        return {};
    }
    std::vector<PlaybackClient> physical;
    std::vector<PlaybackClient> others;
    const char** ports =
        jack_get_ports(c->handle(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    // The list is null when no port matches, hence the test on p itself.
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p) {
        const std::string port(*p);
        // "system:playback_1" gives "system"; a name without a colon would be taken whole.
        const std::string owner = port.substr(0, port.find(':'));
        if (owner == clientName_) {
            continue;
        }
        const jack_port_t* handle = jack_port_by_name(c->handle(), *p);
        const bool isPhysical =
            handle != nullptr && (jack_port_flags(handle) & JackPortIsPhysical) != 0;
        // Chosen for each port, so a client with both physical and other inputs appears once in
        // each group.
        std::vector<PlaybackClient>& group = isPhysical ? physical : others;
        auto found = std::find_if(group.begin(), group.end(),
                                  [&](const PlaybackClient& pc) { return pc.name == owner; });
        if (found == group.end()) {
            group.push_back({owner, {}});
            // Adding to the vector may move its elements, so the iterator is taken afresh.
            found = group.end() - 1;
        }
        found->ports.push_back(port);
    }
    if (ports != nullptr) {
        jack_free(static_cast<void*>(ports));
    }
    physical.insert(physical.end(), others.begin(), others.end());
    return physical;
}

bool JackSession::serverAvailable() {
    std::string error;
    // The client is dropped at once if no port holds it, so asking repeatedly without open ports
    // opens and closes one each time.
    return client(error) != nullptr;
}

}  // namespace vq::jackio
