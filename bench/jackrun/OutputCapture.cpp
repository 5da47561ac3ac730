/*
 * Records audio and MTC quarter frames on JACK's process thread into vectors sized in the
 * constructor, so recording never grows them. Each cycle is logged first, then its audio is
 * copied, then its MIDI events are stamped through that log. Atomic counts mark how much of each
 * vector is filled, and the accessors copy out just that part.
 */
#include "OutputCapture.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "BenchClock.h"

namespace vq::bench {

// The cycle log has room for periods of 16 frames or more. Quarter frames at 30 fps come at 120 a
// second, so 200 a second and 1000 over leaves a margin.
OutputCapture::OutputCapture(const char* clientName, double seconds, jack_nframes_t sampleRate,
                             CycleHook* hook)
    : audio_(static_cast<std::size_t>(seconds * sampleRate)),
      cycles_(audio_.size() / 16 + 16),
      hook_(hook),
      pieces_(static_cast<std::size_t>(seconds * 200) + 1000),
      xrunNs_(4096) {
    client_ = jack_client_open(clientName, JackNoStartServer, nullptr);
    if (client_ == nullptr) {
        return;
    }
    audioIn_ = jack_port_register(client_, "ltc_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    midiIn_ = jack_port_register(client_, "mtc_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Both callbacks are set before jack_activate, since JACK takes them only from an inactive
    // client.
    jack_set_process_callback(client_, &OutputCapture::processThunk, this);
    jack_set_xrun_callback(client_, &OutputCapture::xrunThunk, this);
    if (audioIn_ == nullptr || midiIn_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

OutputCapture::~OutputCapture() {
    if (client_ != nullptr) {
        // Deactivating ends the process callbacks before the vectors they write to are destroyed.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool OutputCapture::connect(const std::string& from, bool audio) {
    // A session puts back the connections its ports had, so a second run
    // finds this one made already.
    const int made =
        jack_connect(client_, from.c_str(), jack_port_name(audio ? audioIn_ : midiIn_));
    return made == 0 || made == EEXIST;
}

std::vector<float> OutputCapture::audio() const {
    return {audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(samples_.load())};
}

std::vector<OutputCapture::Piece> OutputCapture::pieces() const {
    return {pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(pieceCount_.load())};
}

std::vector<std::int64_t> OutputCapture::xrunSteadyNs() const {
    // The count goes on past the storage, so it is cut to the 4096 moments that could be kept.
    return {xrunNs_.begin(), xrunNs_.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(xrunCount_.load(), xrunNs_.size()))};
}

int OutputCapture::processThunk(jack_nframes_t n, void* self) {
    static_cast<OutputCapture*>(self)->process(n);
    return 0;
}

int OutputCapture::xrunThunk(void* self) {
    auto* c = static_cast<OutputCapture*>(self);
    if (c->recording_.load()) {
        const std::size_t i = c->xrunCount_.fetch_add(1);
        if (i < c->xrunNs_.size()) {
            c->xrunNs_[i] = steadyNs();
        }
    }
    return 0;
}

void OutputCapture::process(jack_nframes_t n) {
    if (!recording_.load(std::memory_order_relaxed)) {
        return;
    }
    const std::size_t first = samples_.load(std::memory_order_relaxed);
    // Must come before the MIDI loop, which looks up instants in this very cycle.
    cycles_.note(client_, first, n);
    // Once the audio storage is full this is 0 and samples_ stands still, while MIDI events are
    // still read.
    const std::size_t take = std::min<std::size_t>(n, audio_.size() - first);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(audioIn_, n));
    std::copy_n(in, take, audio_.begin() + static_cast<std::ptrdiff_t>(first));
    samples_.store(first + take);
    void* midi = jack_port_get_buffer(midiIn_, n);
    const std::uint32_t events = jack_midi_get_event_count(midi);
    for (std::uint32_t e = 0; e < events; ++e) {
        jack_midi_event_t event{};
        // Only MTC quarter frames pass: two bytes, status 0xF1.
        if (jack_midi_event_get(&event, midi, e) != 0 || event.size != 2 ||
            event.buffer[0] != 0xF1) {
            continue;
        }
        const std::size_t p = pieceCount_.load(std::memory_order_relaxed);
        // event.time counts frames from the start of the cycle, so adding first gives the sample
        // count the log uses.
        const auto at = cycles_.steadyNsOf(first + event.time);
        if (p < pieces_.size() && at) {
            pieces_[p] = {*at, event.buffer[1]};
            pieceCount_.store(p + 1);
        }
    }
    if (hook_ != nullptr) {
        hook_->cycle(n);
    }
}

}  // namespace vq::bench
