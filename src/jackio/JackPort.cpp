/*
 * Ties one registered JACK port to the client slot through which its processor is called.
 * Attaching and detaching go through the client by slot number, while names, latencies and
 * connections are asked of libjack directly. Holding the client by shared pointer keeps it open
 * for as long as the port exists.
 */
#include "jackio/JackPort.h"

#include <algorithm>

#include "jackio/JackClient.h"

namespace vq::jackio {

JackPort::JackPort(std::shared_ptr<JackClient> client, jack_port_t* port, int slot)
    : client_(std::move(client)), port_(port), slot_(slot) {}

JackPort::~JackPort() {
    // The slot goes first: releasing it waits for a running cycle to leave, so no cycle can ask
    // for the buffer of a port that is already unregistered.
    client_->releaseSlot(slot_);
    if (client_->alive()) {
        jack_port_unregister(client_->handle(), port_);
    }
}

void JackPort::attach(PortProcessor& processor) {
    client_->attach(slot_, processor);
}

void JackPort::detach() {
    client_->detach(slot_);
}

std::string JackPort::name() const {
    return jack_port_name(port_);
}

jack_nframes_t JackPort::sampleRate() const {
    return jack_get_sample_rate(client_->handle());
}

jack_nframes_t JackPort::bufferSize() const {
    return jack_get_buffer_size(client_->handle());
}

jack_nframes_t JackPort::playbackLatency() const {
    jack_latency_range_t range{};
    jack_port_get_latency_range(port_, JackPlaybackLatency, &range);
    return range.max;
}

jack_nframes_t JackPort::captureLatency() const {
    jack_latency_range_t range{};
    jack_port_get_latency_range(port_, JackCaptureLatency, &range);
    return range.max;
}

bool JackPort::alive() const {
    return client_->alive();
}

int JackPort::connectToPhysicalInputs() {
    // The null name pattern matches any name, so only the type and the two flags narrow the list.
    const char** ports = jack_get_ports(client_->handle(), nullptr, jack_port_type(port_),
                                        JackPortIsPhysical | JackPortIsInput);
    if (ports == nullptr) {
        return 0;
    }
    int connected = 0;
    for (const char** p = ports; *p != nullptr; ++p) {
        if (connectTo(*p)) {
            ++connected;
        }
    }
    // One call frees the whole list; the names in it must not be used afterwards.
    jack_free(static_cast<void*>(ports));
    return connected;
}

jack_client_t* JackPort::clientHandle() const {
    return client_->handle();
}

bool JackPort::connectTo(const std::string& destination) {
    const int rc = jack_connect(client_->handle(), jack_port_name(port_), destination.c_str());
    // EEXIST means the two ports were connected already, which counts as success, so repeating a
    // call does no harm.
    return rc == 0 || rc == EEXIST;
}

}  // namespace vq::jackio

namespace vq::jackio {

bool JackPort::disconnectFrom(const std::string& destination) {
    return jack_disconnect(client_->handle(), jack_port_name(port_), destination.c_str()) == 0;
}

std::vector<std::string> JackPort::connections() const {
    // An empty list can therefore also mean that the server has gone.
    return alive() ? connectionsOf(port_) : std::vector<std::string>{};
}

void JackPort::restoreConnections() {
    if (!alive() || !client_->memory()) {
        return;
    }
    const std::vector<std::string> now = connections();
    for (const std::string& other : client_->memory()->recall(jack_port_short_name(port_))) {
        // A remembered port that does not exist at the moment is passed over and can be tried
        // again at a later call.
        if (std::find(now.begin(), now.end(), other) == now.end() &&
            jack_port_by_name(client_->handle(), other.c_str()) != nullptr) {
            connectTo(other);
        }
    }
}

std::vector<std::string> JackPort::connectionsOf(jack_port_t* port) {
    std::vector<std::string> others;
    // JACK returns null rather than an empty list when nothing is connected.
    if (const char** names = jack_port_get_connections(port)) {
        for (const char** n = names; *n != nullptr; ++n) {
            others.emplace_back(*n);
        }
        jack_free(static_cast<void*>(names));
    }
    return others;
}

}  // namespace vq::jackio
