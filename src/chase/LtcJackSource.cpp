#include "chase/LtcJackSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "jackio/JackSession.h"

namespace vq::chase {
namespace {

// How often a source with no port is tried again.
constexpr std::int64_t kRetryNs = 2'000'000'000;
// Two steady reads further apart than this bracket a JACK time too loosely.
constexpr std::int64_t kCloseReadingNs = 20'000;
// How far back a decoded frame may have begun: a few frames and a cycle.
constexpr double kFurthestBackNs = 1e9;
// libltc's queue of decoded frames, read every cycle.
constexpr int kDecoderQueue = 32;

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LtcJackSource::LtcJackSource(std::shared_ptr<jackio::JackSession> jack, std::string from)
    : jack_(std::move(jack)), from_(std::move(from)) {
    open();
}

LtcJackSource::~LtcJackSource() {
    if (port_) {
        port_->detach();
    }
}

void LtcJackSource::open() {
    lastTryNs_ = steadyNowNs();
    if (port_) {
        port_->detach();
        port_.reset();
    }
    std::string error;
    std::unique_ptr<jackio::JackPort> port =
        jack_ ? jack_->openInput(kPortName, jackio::PortType::Audio, from_, error) : nullptr;
    if (!jack_) {
        error = "no JACK";
    }
    if (port) {
        // About one frame's worth of samples at 25; libltc adapts to the rate it hears.
        decoder_.reset(
            ltc_decoder_create(static_cast<int>(port->sampleRate() / 25), kDecoderQueue));
        captureLatency_ = port->captureLatency();
        haveOffset_ = false;
        port_ = std::move(port);
        port_->attach(*this);
    }
    std::lock_guard lock(problemLock_);
    problem_ = error.empty() ? std::string() : "LTC in: " + error;
}

void LtcJackSource::takeFrames(std::vector<engine::SourceFrame>& into) {
    if ((!port_ || !port_->alive()) && steadyNowNs() - lastTryNs_ >= kRetryNs) {
        open();
    }
    heard_.takeAll(into);
}

std::string LtcJackSource::problem() const {
    std::lock_guard lock(problemLock_);
    if (problem_.empty() && port_ && !port_->alive()) {
        return "LTC in: the JACK server went away";
    }
    return problem_;
}

std::optional<double> LtcJackSource::levelDb() const {
    if (!port_) {
        return std::nullopt;
    }
    const float peak = peak_.load(std::memory_order_relaxed);
    return peak > 1e-6f ? 20.0 * std::log10(peak) : -120.0;
}

void LtcJackSource::trackClockOffset() {
    // Smoothed: the two clocks part by parts per million, a reading is off
    // by up to a microsecond.
    const std::int64_t before = steadyNowNs();
    const std::int64_t jackNs = static_cast<std::int64_t>(jack_get_time()) * 1000;
    const std::int64_t after = steadyNowNs();
    if (after - before > kCloseReadingNs) {
        return;
    }
    const std::int64_t reading = jackNs - (before + after) / 2;
    jackMinusSteadyNs_ =
        haveOffset_ ? jackMinusSteadyNs_ + (reading - jackMinusSteadyNs_) / 16 : reading;
    haveOffset_ = true;
}

std::optional<std::int64_t> LtcJackSource::steadyNsOfSample(std::int64_t sample) const {
    const double steadyNs =
        cycleFirstNs_ - static_cast<double>(jackMinusSteadyNs_) +
        static_cast<double>(sample - cycleSample_ - static_cast<std::int64_t>(captureLatency_)) *
            nsPerSample_;
    // A frame placed further back than the decoder can hold one is not one
    // this stream heard (a position from before the port was opened again).
    if (!(std::fabs(steadyNs - static_cast<double>(steadyNowNs())) < kFurthestBackNs)) {
        return std::nullopt;
    }
    return std::llround(steadyNs);
}

void LtcJackSource::process(void* buffer, jack_nframes_t nframes, const jackio::CycleTimes& cycle) {
    trackClockOffset();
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
    cycleSample_ = samples_;
    cycleFirstNs_ = 1000.0 * static_cast<double>(cycle.firstUsecs);
    nsPerSample_ = nframes > 0
                       ? 1000.0 * static_cast<double>(cycle.nextUsecs - cycle.firstUsecs) / nframes
                       : 0.0;
    if (!(nsPerSample_ > 0.0)) {
        nsPerSample_ = 1e9 / cycle.sampleRate;
    }
    ltc_decoder_write_float(decoder_.get(), samples, nframes, samples_);
    samples_ += nframes;
    if (!haveOffset_) {
        return;
    }
    LTCFrameExt decoded{};
    while (ltc_decoder_read(decoder_.get(), &decoded) != 0) {
        SMPTETimecode time{};
        ltc_frame_to_time(&time, &decoded.ltc, 0);
        engine::SourceFrame frame;
        frame.label = {time.hours, time.mins, time.secs, time.frame};
        const auto beginNs = steadyNsOfSample(decoded.off_start);
        if (!beginNs) {
            continue;
        }
        frame.beginNs = *beginNs;
        frame.dropFrame = decoded.ltc.dfbit != 0;
        frame.lengthSeconds = static_cast<double>(decoded.off_end - decoded.off_start + 1) /
                              static_cast<double>(cycle.sampleRate);
        heard_.push(frame);
    }
}

}  // namespace vq::chase
