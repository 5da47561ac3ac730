/*
 * Records MIDI events, skipped cycles and xruns from a JACK server into fixed arrays, without
 * locks or allocation in the callbacks. Each array has an atomic count with one writer: the
 * callback fills a slot, then stores the count with release order, and the test's thread loads it
 * with acquire order and copies that many entries. Filled slots are not written again, so copies
 * can be taken while recording goes on. A full array drops what comes later.
 */
#include "JackMidiCapture.h"

#include <jack/midiport.h>

namespace vq::mtc::testkit {

JackMidiCapture::JackMidiCapture(const std::string& clientName, std::string& error) {
    jack_status_t status{};
    // JackNoStartServer makes a missing server an error here instead of launching one.
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) {
        error = "no JACK server answers (status " + std::to_string(static_cast<int>(status)) + ")";
        return;
    }
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Callbacks must be set before jack_activate(), after which JACK may call them at once with
    // `this`.
    jack_set_process_callback(client_, &JackMidiCapture::processThunk, this);
    jack_set_xrun_callback(client_, &JackMidiCapture::xrunThunk, this);
    if (in_ == nullptr || jack_activate(client_) != 0) {
        error = "cannot set up the capture client";
        // Closing and clearing the client makes ok() false and leaves the destructor nothing to
        // do. The other methods need ok() to be true.
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackMidiCapture::~JackMidiCapture() {
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackMidiCapture::connectFrom(const std::string& sourcePort) {
    return jack_connect(client_, sourcePort.c_str(), jack_port_name(in_)) == 0;
}

jack_nframes_t JackMidiCapture::sampleRate() const {
    return jack_get_sample_rate(client_);
}

jack_nframes_t JackMidiCapture::periodFrames() const {
    return jack_get_buffer_size(client_);
}

std::vector<JackMidiCapture::Event> JackMidiCapture::events() const {
    const std::size_t n = count_.load(std::memory_order_acquire);
    return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<jack_nframes_t> JackMidiCapture::missedCycles() const {
    const std::size_t n = missedCount_.load(std::memory_order_acquire);
    return {missed_.begin(), missed_.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<jack_nframes_t> JackMidiCapture::xruns() const {
    const std::size_t n = xrunCount_.load(std::memory_order_acquire);
    return {xruns_.begin(), xruns_.begin() + static_cast<std::ptrdiff_t>(n)};
}

int JackMidiCapture::xrunThunk(void* self) {
    auto* capture = static_cast<JackMidiCapture*>(self);
    const std::size_t n = capture->xrunCount_.load(std::memory_order_relaxed);
    if (n < capture->xruns_.size()) {
        // Stamped when the notice arrives, so the frame may lie after the late cycle.
        capture->xruns_[n] = jack_frame_time(capture->client_);
        capture->xrunCount_.store(n + 1, std::memory_order_release);
    }
    return 0;
}

int JackMidiCapture::processThunk(jack_nframes_t nframes, void* self) {
    static_cast<JackMidiCapture*>(self)->process(nframes);
    return 0;
}

void JackMidiCapture::process(jack_nframes_t nframes) {
    void* buffer = jack_port_get_buffer(in_, nframes);
    jack_nframes_t cycleStart = 0;
    jack_time_t firstUsecs = 0;
    jack_time_t nextUsecs = 0;
    float periodUsecs = 0;
    const bool timed =
        jack_get_cycle_times(client_, &cycleStart, &firstUsecs, &nextUsecs, &periodUsecs) == 0 &&
        nextUsecs > firstUsecs;
    // Without usable cycle times the period is taken as nominal: 256 frames at 48000 Hz last 5333
    // microseconds.
    if (!timed) {
        cycleStart = jack_last_frame_time(client_);
        firstUsecs = jack_frames_to_time(client_, cycleStart);
        nextUsecs =
            firstUsecs + static_cast<jack_time_t>(1e6 * nframes / jack_get_sample_rate(client_));
    }
    const double usecsPerFrame = double(nextUsecs - firstUsecs) / nframes;
    const std::size_t missed = missedCount_.load(std::memory_order_relaxed);
    // With 256-frame cycles, a cycle at 1024 expects 1280 next; if 1536 comes instead, 1280 is
    // recorded, once however many cycles were skipped. The first cycle has nothing to be compared
    // with.
    if (started_ && cycleStart != nextCycle_ && missed < missed_.size()) {
        missed_[missed] = nextCycle_;
        missedCount_.store(missed + 1, std::memory_order_release);
    }
    started_ = true;
    nextCycle_ = cycleStart + nframes;
    const jack_nframes_t n = jack_midi_get_event_count(buffer);
    std::size_t count = count_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n && count < kCapacity; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size < 1) {
            continue;
        }
        // ev.time counts frames from the start of the cycle: 100 in a cycle starting at 48000 is
        // frame 48100. Only the first two bytes of a message are kept, and a one-byte message gets
        // 0 as its data.
        events_[count] = {cycleStart + ev.time, double(firstUsecs) + ev.time * usecsPerFrame,
                          ev.buffer[0], static_cast<std::uint8_t>(ev.size > 1 ? ev.buffer[1] : 0)};
        ++count;
    }
    // One store publishes the whole cycle's events, after their slots are filled.
    count_.store(count, std::memory_order_release);
}

}  // namespace vq::mtc::testkit
