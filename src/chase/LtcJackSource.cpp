#include "chase/LtcJackSource.h"

#include <algorithm>
#include <cmath>

namespace vq::chase {
namespace {

// libltc's queue of decoded frames, read every cycle.
constexpr int kDecoderQueue = 32;

}  // namespace

LtcJackSource::LtcJackSource(std::shared_ptr<jackio::JackSession> jack, std::string from)
    : JackInputSource(std::move(jack), kPortName, jackio::PortType::Audio, std::move(from),
                      "LTC in") {
    open();
}

LtcJackSource::~LtcJackSource() {
    close();
}

void LtcJackSource::prepare(const jackio::JackPort& port) {
    // About one frame's worth of samples at 25; libltc adapts to the rate it hears.
    decoder_.reset(ltc_decoder_create(static_cast<int>(port.sampleRate() / 25), kDecoderQueue));
    samples_ = 0;
}

std::optional<double> LtcJackSource::levelDb() const {
    if (!listening()) {
        return std::nullopt;
    }
    const float peak = peak_.load(std::memory_order_relaxed);
    return peak > 1e-6f ? 20.0 * std::log10(peak) : -120.0;
}

void LtcJackSource::process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) {
    auto* samples = static_cast<float*>(buffer);
    float peak = 0.0f;
    for (jack_nframes_t i = 0; i < nframes; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    // The held peak falls back by half every tenth of a second.
    const float fallen =
        peak_.load(std::memory_order_relaxed) *
        std::exp2(-static_cast<float>(nframes) / (0.1f * static_cast<float>(cycle.sampleRate)));
    peak_.store(std::max(peak, fallen), std::memory_order_relaxed);
    clock_.beginCycle(samples_, nframes, cycle);
    ltc_decoder_write_float(decoder_.get(), samples, nframes, samples_);
    samples_ += nframes;
    LTCFrameExt decoded{};
    while (ltc_decoder_read(decoder_.get(), &decoded) != 0) {
        const auto beginNs = clock_.steadyNsOf(decoded.off_start);
        if (!beginNs) {
            continue;  // not yet set against the steady clock, or not from this stream
        }
        SMPTETimecode time{};
        ltc_frame_to_time(&time, &decoded.ltc, 0);
        engine::SourceFrame frame;
        frame.label = {time.hours, time.mins, time.secs, time.frame};
        frame.beginNs = *beginNs;
        frame.dropFrame = decoded.ltc.dfbit != 0;
        frame.lengthSeconds = static_cast<double>(decoded.off_end - decoded.off_start + 1) /
                              static_cast<double>(cycle.sampleRate);
        heard_.push(frame);
    }
}

}  // namespace vq::chase
