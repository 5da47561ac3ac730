#include "ltc/JackAudioOutput.h"

#include "jackio/JackSession.h"

namespace vq {

std::unique_ptr<JackAudioOutput> JackAudioOutput::open(jackio::JackSession& session,
                                                       std::string& error) {
    auto port = session.openOutput("ltc_out", jackio::PortType::Audio, error);
    if (!port) {
        return nullptr;
    }
    return std::make_unique<JackAudioOutput>(std::move(port));
}

JackAudioOutput::JackAudioOutput(std::unique_ptr<jackio::JackPort> port) : port_(std::move(port)) {}

JackAudioOutput::~JackAudioOutput() {
    // Waits for a cycle inside process() to leave before the port goes.
    port_->detach();
}

double JackAudioOutput::sampleRate() const {
    return static_cast<double>(port_->sampleRate());
}

bool JackAudioOutput::start(RenderFunction render, void* context, std::string& error) {
    if (!port_->alive()) {
        error = "the JACK server has shut down";
        return false;
    }
    render_ = render;
    context_ = context;
    port_->attach(*this);
    // A graph without playback ports still plays: the user may connect by hand.
    port_->connectToPhysicalInputs();
    return true;
}

bool JackAudioOutput::alive() const {
    return port_->alive();
}

void JackAudioOutput::process(void* buffer, jack_nframes_t nframes,
                              const jackio::CycleTimes& /*cycle*/) {
    render_(context_, static_cast<float*>(buffer), nframes);
}

}  // namespace vq
