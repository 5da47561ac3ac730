#include "mtc/JackMidiOutput.h"

#include <jack/midiport.h>

#include <cmath>

#include "jackio/JackSession.h"

namespace vq::mtc {
namespace {

constexpr double kLeadPeriods = 4.0;

}  // namespace

std::unique_ptr<JackMidiOutput> JackMidiOutput::open(jackio::JackSession& session,
                                                     std::string& error) {
    std::unique_ptr<jackio::JackPort> port =
        session.openOutput("mtc_out", jackio::PortType::Midi, error);
    if (!port) {
        return nullptr;
    }
    return std::make_unique<JackMidiOutput>(std::move(port));
}

JackMidiOutput::JackMidiOutput(std::unique_ptr<jackio::JackPort> port) : port_(std::move(port)) {
    // Handed over four periods ahead. A message placed by its due time must be
    // queued before the cycle that covers that time runs, which can begin a
    // period early; the rest absorbs a late wake-up of the timing loop on a
    // loaded machine. Seeks and pauses take effect that much later (~23 ms at
    // 256 frames), well under a frame.
    const double periodNs = 1e9 * port_->bufferSize() / port_->sampleRate();
    lead_ = std::chrono::nanoseconds(static_cast<std::int64_t>(kLeadPeriods * periodNs));
    port_->attach(*this);
}

JackMidiOutput::~JackMidiOutput() {
    port_->detach();
}

std::chrono::nanoseconds JackMidiOutput::lead() const {
    return lead_;
}

void JackMidiOutput::send(const MidiMessage& message) {
    if (!queue_.push(message)) {
        queueOverflowed_.store(true, std::memory_order_relaxed);
    }
}

std::string JackMidiOutput::sendFailure() const {
    return queueOverflowed_.load(std::memory_order_relaxed)
               ? "the JACK MIDI queue was full and messages were dropped (the JACK server did "
                 "not take them in time)"
               : std::string();
}

std::string JackMidiOutput::description() const {
    return "JACK port " + port_->name();
}

bool JackMidiOutput::alive() const {
    return port_->alive();
}

std::optional<std::vector<std::string>> JackMidiOutput::connections() const {
    return port_->connections();
}

void JackMidiOutput::trackClockOffset() {
    // Accept a reading only when nothing came between the two steady reads, and
    // smooth it: the offset changes by parts per million, a reading is off by
    // up to a microsecond.
    const std::int64_t before = steadyNowNs();
    const std::int64_t jackNs = static_cast<std::int64_t>(jack_get_time()) * 1000;
    const std::int64_t after = steadyNowNs();
    if (after - before > 20'000) {
        return;
    }
    const std::int64_t reading = jackNs - (before + after) / 2;
    if (!haveOffset_) {
        jackMinusSteadyNs_ = reading;
        haveOffset_ = true;
    } else {
        jackMinusSteadyNs_ += (reading - jackMinusSteadyNs_) / 16;
    }
}

void JackMidiOutput::process(void* buffer, jack_nframes_t nframes,
                             const jackio::CycleTimes& cycle) {
    jack_midi_clear_buffer(buffer);
    trackClockOffset();
    if (!haveOffset_ || nframes == 0) {
        return;
    }
    const double firstNs = 1000.0 * static_cast<double>(cycle.firstUsecs);
    const double nextNs = 1000.0 * static_cast<double>(cycle.nextUsecs);
    double nsPerFrame = (nextNs - firstNs) / nframes;
    if (!(nsPerFrame > 0.0)) {
        nsPerFrame = 1e9 / cycle.sampleRate;
    }
    jack_nframes_t earliest = 0;  // JACK wants events in time order
    MidiMessage m;
    while (queue_.peek(m)) {
        const double atNs = static_cast<double>(m.dueNs + jackMinusSteadyNs_);
        const long frame = std::lround((atNs - firstNs) / nsPerFrame);
        if (frame >= static_cast<long>(nframes)) {
            break;  // due in a later cycle
        }
        // A message that came too late for its frame goes out at once.
        jack_nframes_t offset = frame < 0 ? 0 : static_cast<jack_nframes_t>(frame);
        offset = offset < earliest ? earliest : offset;
        if (jack_midi_event_write(buffer, offset, m.bytes.data(), m.size) != 0) {
            break;  // buffer full: the rest waits for the next cycle
        }
        earliest = offset;
        queue_.pop();
    }
}

}  // namespace vq::mtc
