/*
 * Plays the encoder's samples through one JACK port and estimates when they will be heard. Control
 * calls connect the port and store the render function, its context and a sending flag in atomics;
 * JACK's thread reads them in process() each cycle and writes either silence or rendered samples.
 * The port stays attached from construction to destruction, so starting and stopping only flip the
 * flag.
 */
#include "ltc/JackAudioOutput.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "jackio/JackSession.h"

namespace vq {
namespace {

// Longest gap between the two JACK clock readings around a wall clock reading that still counts.
// At 20 µs the midpoint is off by about 10 µs at most.
constexpr std::int64_t kCloseReadingNs = 20'000;
// A change of the offset beyond this is the wall clock stepping.
constexpr std::int64_t kStepNs = 1'000'000;

}  // namespace

std::unique_ptr<JackAudioOutput> JackAudioOutput::open(jackio::JackSession& session,
                                                       const std::string& target,
                                                       std::string& error) {
    auto port = session.openOutput("ltc_out", jackio::PortType::Audio, error);
    if (!port) {
        return nullptr;
    }
    auto output = std::make_unique<JackAudioOutput>(session, std::move(port));
    output->connectTarget(target);
    return output;
}

JackAudioOutput::JackAudioOutput(jackio::JackSession& session,
                                 std::unique_ptr<jackio::JackPort> port)
    : session_(session), port_(std::move(port)) {
    // Silence until started: an output port's buffer holds whatever was last in it.
    port_->attach(*this);
}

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
    render_.store(render);
    context_.store(context);
    sending_.store(true);
    return true;
}

void JackAudioOutput::stop() {
    sending_.store(false);
    // The cycle under way may still render; one that has begun after this
    // returns sends silence.
}

// A target that matches no client makes no connection, yet open() and moveTo() still succeed with
// the port unconnected by this call.
void JackAudioOutput::connectTarget(const std::string& target) {
    connectedForTarget_.clear();
    if (target.empty()) {
        return;
    }
    for (const auto& client : session_.playbackClients()) {
        if (client.name != target) {
            continue;
        }
        // A mono signal on the first pair: the main outputs of a sound card.
        for (std::size_t i = 0; i < client.ports.size() && i < 2; ++i) {
            // Only ports for which connectTo returned true are listed, and moveTo disconnects just
            // the listed ones, leaving other connections alone.
            if (port_->connectTo(client.ports[i])) {
                connectedForTarget_.push_back(client.ports[i]);
            }
        }
    }
}

bool JackAudioOutput::moveTo(const AudioDeviceInfo& device) {
    if (device.backend != AudioBackend::Jack || !port_->alive()) {
        return false;
    }
    // Has to come before connectTarget, which clears this list first.
    for (const std::string& other : connectedForTarget_) {
        port_->disconnectFrom(other);
    }
    connectTarget(device.backendName);
    return true;
}

std::string JackAudioOutput::portText() const {
    std::string text = "JACK port " + port_->name();
    std::vector<std::string> clients;
    for (const std::string& other : port_->connections()) {
        // "system:playback_1" and "system:playback_2" both shorten to "system", which is then
        // named once.
        std::string client = other.substr(0, other.find(':'));
        if (std::find(clients.begin(), clients.end(), client) == clients.end()) {
            clients.push_back(std::move(client));
        }
    }
    if (clients.empty()) {
        return text + " → not connected";
    }
    // Not a comma: a status line separates its outputs with commas.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        text += (i == 0 ? " → " : " + ") + clients[i];
    }
    return text;
}

bool JackAudioOutput::alive() const {
    return port_->alive();
}

std::int64_t JackAudioOutput::playbackWallNs(jack_nframes_t nframes,
                                             const jackio::CycleTimes& cycle) {
    // JACK's clock is read on both sides of the wall clock, and the midpoint stands for the moment
    // of the wall reading. JACK counts microseconds, hence the factor 1000.
    const std::int64_t before = static_cast<std::int64_t>(jack_get_time()) * 1000;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t after = static_cast<std::int64_t>(jack_get_time()) * 1000;
    // A wider gap means the thread was held up between the readings; that sample is skipped and
    // the previous offset stays in use.
    if (after - before <= kCloseReadingNs) {
        const std::int64_t reading =
            std::int64_t{wall.tv_sec} * 1'000'000'000 + wall.tv_nsec - (before + after) / 2;
        const std::int64_t difference = reading - wallMinusJackNs_;
        if (!haveOffset_ || std::llabs(difference) > kStepNs) {
            wallMinusJackNs_ = reading;
            haveOffset_ = true;
        } else {
            // Moves a sixteenth of the way, so jitter in single readings is damped: a difference
            // of 160,000 ns shifts the offset by 10,000 ns.
            wallMinusJackNs_ += difference / 16;
        }
    }
    // 0 stands for no known time, until a first close reading has set the offset. The test of
    // nframes also guards the division below.
    if (!haveOffset_ || nframes == 0) {
        return 0;
    }
    // The latency is in frames and is converted at this cycle's measured pace: 480 frames in
    // 10,000 µs are about 20.83 µs each, so a latency of 960 frames adds 20,000 µs.
    const double usPerFrame = static_cast<double>(cycle.nextUsecs - cycle.firstUsecs) / nframes;
    const double firstNs =
        1000.0 * (static_cast<double>(cycle.firstUsecs) + port_->playbackLatency() * usPerFrame);
    return std::llround(firstNs) + wallMinusJackNs_;
}

void JackAudioOutput::process(void* buffer, jack_nframes_t nframes,
                              const jackio::CycleTimes& cycle) {
    // render_ is null until the first start(), and this early return keeps it from being called
    // before then.
    if (!sending_.load()) {
        std::fill_n(static_cast<float*>(buffer), nframes, 0.0f);
        return;
    }
    void* context = context_.load();
    if (const TimingFunction timing = timing_.load(); timing != nullptr) {
        timing(context, playbackWallNs(nframes, cycle));
    }
    render_.load()(context, static_cast<float*>(buffer), nframes);
}

}  // namespace vq
