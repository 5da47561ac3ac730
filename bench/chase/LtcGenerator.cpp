/*
 * Plays encoded timecode frames sample by sample from JACK's process callback and logs where each
 * began. The constructor sizes the buffers the callback writes to, and start() and stop() only
 * flip a flag it polls. One running sample count drives the lead-in, the dropouts and the frame
 * log, and the cycle log ties that count to the clock. Results are read after stop(), from
 * counters the callback publishes.
 */
#include "LtcGenerator.h"

#include <algorithm>
#include <cmath>

namespace vq::bench {

LtcGenerator::LtcGenerator(Settings settings, double seconds, jack_nframes_t sampleRate)
    : settings_(settings),
      sampleRate_(sampleRate),
      signalStart_(static_cast<std::uint64_t>(settings.leadSeconds * sampleRate)),
      dropoutEvery_(static_cast<std::uint64_t>(settings.dropoutEvery * sampleRate)),
      dropoutLength_(static_cast<std::uint64_t>(settings.dropoutSeconds * sampleRate)),
      cycles_(static_cast<std::size_t>((seconds + 2) * sampleRate / 16)) {
    // A sample rate the speed slower gives frames the speed shorter in samples.
    encoder_ = ltc_encoder_create(sampleRate / settings.speed, settings.fps,
                                  settings.fps == 25 ? LTC_TV_625_50 : LTC_TV_525_60, 0);
    ltc_encoder_set_volume(encoder_, settings.volumeDbfs);
    SMPTETimecode start = settings.startLabel;
    ltc_encoder_set_timecode(encoder_, &start);
    pending_.resize(ltc_encoder_get_buffersize(encoder_) + 16);
    frames_.resize(static_cast<std::size_t>((seconds + 2) * settings.fps * settings.speed) + 64);
    client_ = jack_client_open("vq-bench-ltc-gen", JackNoStartServer, nullptr);
    if (client_ == nullptr) {
        return;
    }
    out_ = jack_port_register(client_, "ltc", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &LtcGenerator::processThunk, this);
    // Activation comes last because process() may run from then on and uses the port, encoder and
    // buffers. On failure the null client_ makes ok() false.
    if (out_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

LtcGenerator::~LtcGenerator() {
    // The callback must have ended before the encoder it uses is freed.
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    ltc_encoder_free(encoder_);
}

std::vector<LtcGenerator::Frame> LtcGenerator::frames() const {
    return {frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(frameCount_.load())};
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> LtcGenerator::dropouts() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::uint64_t at = signalStart_ + dropoutEvery_ / 2; at < played_.load();
         at += dropoutEvery_) {
        spans.emplace_back(at, at + dropoutLength_);
    }
    return spans;
}

bool LtcGenerator::silentAt(std::uint64_t sample) const {
    if (sample < signalStart_) {
        return true;
    }
    // With 60 s at 48 kHz, signal sample 1,440,000 gives 2,880,000, remainder 0, so silence starts
    // there and lasts 24,000 samples. The first test keeps the opening half interval sounding
    // however long a dropout is.
    const std::uint64_t intoSignal = sample - signalStart_ + dropoutEvery_ / 2;
    return intoSignal >= dropoutEvery_ && intoSignal % dropoutEvery_ < dropoutLength_;
}

int LtcGenerator::processThunk(jack_nframes_t n, void* self) {
    static_cast<LtcGenerator*>(self)->process(n);
    return 0;
}

void LtcGenerator::process(jack_nframes_t n) {
    auto* out = static_cast<float*>(jack_port_get_buffer(out_, n));
    if (!running_.load(std::memory_order_relaxed)) {
        std::fill_n(out, n, 0.0f);
        return;
    }
    cycles_.note(client_, sample_, n);
    for (jack_nframes_t i = 0; i < n; ++i, ++sample_) {
        if (sample_ < signalStart_) {
            out[i] = 0.0f;
            continue;
        }
        // Both start at 0, so the first signal sample encodes a frame. Once frames_ is full,
        // frames still play but are no longer noted.
        if (pendingAt_ == pendingSize_) {
            if (const std::size_t f = frameCount_.load(std::memory_order_relaxed);
                f < frames_.size()) {
                frames_[f] = {sample_, silentAt(sample_)};
                frameCount_.store(f + 1, std::memory_order_release);
            }
            ltc_encoder_encode_frame(encoder_);
            pendingSize_ =
                static_cast<std::size_t>(ltc_encoder_copy_buffer(encoder_, pending_.data()));
            pendingAt_ = 0;
            // Stepping after encoding gives the first frame startLabel itself.
            ltc_encoder_inc_timecode(encoder_);
        }
        // Unsigned 8-bit samples centre on 128: 255 becomes 1.0 and 1 becomes -1.0. Reading on
        // through a dropout keeps the timecode running.
        const float value = (float(pending_[pendingAt_++]) - 128.0f) / 127.0f;
        out[i] = silentAt(sample_) ? 0.0f : value;
    }
    played_.store(sample_);
}

}  // namespace vq::bench
