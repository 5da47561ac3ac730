/*
 * Records a JACK input port into two rings, one of samples and one of per-cycle timing, each with
 * one writer (the JACK callback) and one reader (take or takeCycles). The positions are counters
 * that only grow and are reduced modulo the ring size on access, so written minus read is the
 * fill. The writer stores data first and then its counter with release order, which the reader
 * loads with acquire; the read counters hand the slots back the same way.
 */
#include "JackCapture.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace vq::testing {

JackCapture::JackCapture(double seconds) {
    jack_status_t status{};
    client_ = jack_client_open("ltc-capture", JackNoStartServer, &status);
    if (client_ == nullptr) {
        error_ = "no JACK server (status " + std::to_string(static_cast<int>(status)) + ")";
        return;
    }
    ring_.resize(static_cast<std::size_t>(std::ceil(seconds * jack_get_sample_rate(client_))));
    // One timing slot per 32 samples, plus one so that the ring is never empty and the modulo
    // stays valid: 44100 samples give 1378 + 1 = 1379 slots.
    cycles_.resize(ring_.size() / 32 + 1);
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // The rings must have their final size before activation, since the callback indexes them and
    // they are not resized again.
    jack_set_process_callback(client_, &JackCapture::process, this);
    jack_set_xrun_callback(client_, &JackCapture::xrun, this);
    if (in_ == nullptr || jack_activate(client_) != 0) {
        // Setting client_ back to null makes ok() false and keeps the destructor from closing the
        // client a second time.
        error_ = "cannot set up the capture client";
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackCapture::~JackCapture() {
    if (client_ != nullptr) {
        jack_client_close(client_);
    }
}

double JackCapture::sampleRate() const {
    return client_ != nullptr ? jack_get_sample_rate(client_) : 0.0;
}

// Call only when ok() is true, as client_ and in_ are used unchecked. An existing connection
// counts as success.
bool JackCapture::connectFrom(const std::string& sourcePort) {
    const int rc = jack_connect(client_, sourcePort.c_str(), jack_port_name(in_));
    return rc == 0 || rc == EEXIST;
}

int JackCapture::process(jack_nframes_t frames, void* self) {
    auto* me = static_cast<JackCapture*>(self);
    const auto* data = static_cast<const float*>(jack_port_get_buffer(me->in_, frames));
    const std::size_t size = me->ring_.size();
    std::uint64_t w = me->written_.load(std::memory_order_relaxed);
    // A cycle that does not fit is dropped whole: with room for 1000, 900 unread and 256 arriving,
    // all 256 count as overflow. written_ stays put, so the recorded stream closes up over the
    // gap.
    if (w + frames - me->read_.load(std::memory_order_acquire) > size) {
        me->overflows_.fetch_add(frames, std::memory_order_relaxed);
        return 0;
    }
    const std::uint64_t c = me->cyclesWritten_.load(std::memory_order_relaxed);
    // When the timing ring is full, only the timing record is skipped; the samples are still
    // stored.
    if (c - me->cyclesRead_.load(std::memory_order_acquire) < me->cycles_.size()) {
        Cycle& cycle = me->cycles_[c % me->cycles_.size()];
        jack_nframes_t firstFrame = 0;
        float period = 0;
        jack_get_cycle_times(me->client_, &firstFrame, &cycle.firstUsecs, &cycle.nextUsecs,
                             &period);
        cycle.firstSample = w;
        cycle.frames = frames;
        // The wall clock is read between two JACK times and compared with their midpoint, which
        // halves the error from the time the reads take. JACK counts microseconds, hence the
        // factor 1000.
        const std::int64_t before = static_cast<std::int64_t>(jack_get_time()) * 1000;
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const std::int64_t after = static_cast<std::int64_t>(jack_get_time()) * 1000;
        cycle.wallMinusJackNs =
            std::int64_t{wall.tv_sec} * 1'000'000'000 + wall.tv_nsec - (before + after) / 2;
        // Published before the samples are, so a reader may briefly see a cycle whose samples
        // take() cannot deliver yet.
        me->cyclesWritten_.store(c + 1, std::memory_order_release);
    }
    for (jack_nframes_t i = 0; i < frames; ++i, ++w) {
        me->ring_[w % size] = data[i];
    }
    me->written_.store(w, std::memory_order_release);
    return 0;
}

int JackCapture::xrun(void* self) {
    auto* me = static_cast<JackCapture*>(self);
    me->xruns_.fetch_add(1);
    // Only this callback writes the times: JACK calls it on one thread.
    const std::size_t n = me->xrunTimesWritten_.load(std::memory_order_relaxed);
    // Once the table is full, later xruns are counted but their times are not kept.
    if (n < me->xrunTimes_.size()) {
        me->xrunTimes_[n] = jack_get_time();
        me->xrunTimesWritten_.store(n + 1, std::memory_order_release);
    }
    return 0;
}

std::vector<jack_time_t> JackCapture::xrunTimes() const {
    // Entries below n are never written again, so they can be copied while the callback adds more.
    const std::size_t n = xrunTimesWritten_.load(std::memory_order_acquire);
    return {xrunTimes_.begin(), xrunTimes_.begin() + static_cast<std::ptrdiff_t>(n)};
}

void JackCapture::takeCycles(std::vector<Cycle>& out) {
    const std::uint64_t w = cyclesWritten_.load(std::memory_order_acquire);
    std::uint64_t r = cyclesRead_.load(std::memory_order_relaxed);
    for (; r < w; ++r) {
        out.push_back(cycles_[r % cycles_.size()]);
    }
    cyclesRead_.store(r, std::memory_order_release);
}

void JackCapture::take(std::vector<float>& out) {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    for (; r < w; ++r) {
        out.push_back(ring_[r % ring_.size()]);
    }
    // Stored only after the copying, because it allows the callback to overwrite those slots.
    read_.store(r, std::memory_order_release);
}

}  // namespace vq::testing
