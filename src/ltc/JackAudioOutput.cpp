#include "ltc/JackAudioOutput.h"

#include <time.h>

#include <cmath>
#include <cstdlib>

#include "jackio/JackSession.h"

namespace vq {
namespace {

constexpr std::int64_t kCloseReadingNs = 20'000;
// A change of the offset beyond this is the wall clock stepping.
constexpr std::int64_t kStepNs = 1'000'000;

}  // namespace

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

std::int64_t JackAudioOutput::playbackWallNs(jack_nframes_t nframes,
                                             const jackio::CycleTimes& cycle) {
    const std::int64_t before = static_cast<std::int64_t>(jack_get_time()) * 1000;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t after = static_cast<std::int64_t>(jack_get_time()) * 1000;
    if (after - before <= kCloseReadingNs) {
        const std::int64_t reading =
            std::int64_t{wall.tv_sec} * 1'000'000'000 + wall.tv_nsec - (before + after) / 2;
        const std::int64_t difference = reading - wallMinusJackNs_;
        if (!haveOffset_ || std::llabs(difference) > kStepNs) {
            wallMinusJackNs_ = reading;
            haveOffset_ = true;
        } else {
            wallMinusJackNs_ += difference / 16;
        }
    }
    if (!haveOffset_ || nframes == 0) {
        return 0;
    }
    const double usPerFrame = static_cast<double>(cycle.nextUsecs - cycle.firstUsecs) / nframes;
    const double firstNs =
        1000.0 * (static_cast<double>(cycle.firstUsecs) + port_->playbackLatency() * usPerFrame);
    return std::llround(firstNs) + wallMinusJackNs_;
}

void JackAudioOutput::process(void* buffer, jack_nframes_t nframes,
                              const jackio::CycleTimes& cycle) {
    if (timing_ != nullptr) {
        timing_(context_, playbackWallNs(nframes, cycle));
    }
    render_(context_, static_cast<float*>(buffer), nframes);
}

}  // namespace vq
