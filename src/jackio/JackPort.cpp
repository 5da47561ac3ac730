#include "jackio/JackPort.h"

#include "jackio/JackClient.h"

namespace vq::jackio {

JackPort::JackPort(std::shared_ptr<JackClient> client, jack_port_t* port, int slot)
    : client_(std::move(client)), port_(port), slot_(slot) {}

JackPort::~JackPort() {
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

bool JackPort::alive() const {
    return client_->alive();
}

int JackPort::connectToPhysicalInputs() {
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
    jack_free(static_cast<void*>(ports));
    return connected;
}

jack_client_t* JackPort::clientHandle() const {
    return client_->handle();
}

bool JackPort::connectTo(const std::string& destination) {
    const int rc = jack_connect(client_->handle(), jack_port_name(port_), destination.c_str());
    return rc == 0 || rc == EEXIST;
}

}  // namespace vq::jackio
