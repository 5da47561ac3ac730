#include "ltc/LtcSignal.h"

#include <algorithm>

namespace vq {
namespace {

// Room for the largest top-up: the queue holds at most about 4 buffers plus
// one frame (a frame is below 8200 samples up to 192 kHz at 23.98 fps).
constexpr std::size_t kQueueCapacity = 1u << 16;

LTC_TV_STANDARD standardFor(const FrameRate& rate) {
    return rate.nominal <= 25 ? LTC_TV_625_50 : LTC_TV_525_60;
}

}  // namespace

void LtcSignal::LtcEncoderDeleter::operator()(LTCEncoder* encoder) const {
    ltc_encoder_free(encoder);
}

LtcSignal::LtcSignal(const FrameRate& rate, double sampleRate)
    : audioPackets_(kQueueCapacity), encoderRate_(&rate), sampleRate_(sampleRate) {
    for (int i = 0; i < 256; ++i) {
        sampleLevels_[static_cast<std::size_t>(i)] = -1.0f + 2.0f * static_cast<float>(i) / 255.0f;
    }
    encoder_ = makeEncoder(sampleRate, rate);
}

LtcSignal::~LtcSignal() = default;

LtcSignal::LtcEncoderPtr LtcSignal::makeEncoder(double sampleRate, const FrameRate& rate) const {
    LtcEncoderPtr encoder(
        ltc_encoder_create(sampleRate, rate.rate, standardFor(rate), LTC_TC_CLOCK));
    if (encoder) {
        ltc_encoder_set_volume(encoder.get(), static_cast<double>(levelDbfs_.load()));
        // libltc sets the drop-frame bit by the pace alone (29.97 only); the
        // label counting follows the chosen rate instead, and its increments
        // and seeks keep whatever bit the frame carries.
        LTCFrame frame{};
        ltc_encoder_get_frame(encoder.get(), &frame);
        frame.dfbit = rate.dropFrame ? 1 : 0;
        ltc_frame_set_parity(&frame, standardFor(rate));
        ltc_encoder_set_frame(encoder.get(), &frame);
    }
    return encoder;
}

bool LtcSignal::valid() const {
    std::lock_guard lock(renderLock_);
    return encoder_ != nullptr;
}

void LtcSignal::fillPacketsWithCount(std::int64_t count) {
    if (count < 1 || !encoder_ || static_cast<std::int64_t>(audioPackets_.size()) > 2 * count) {
        return;
    }
    const std::size_t frameRoom = ltc_encoder_get_buffersize(encoder_.get());
    std::int64_t counter = 0;
    while (counter < count && audioPackets_.space() >= frameRoom) {
        ltc_encoder_encode_frame(encoder_.get());
        ltcsnd_sample_t* samples = nullptr;
        const int length = ltc_encoder_get_bufferptr(encoder_.get(), &samples, 1);
        for (int i = 0; i < length; ++i) {
            audioPackets_.push(sampleLevels_[samples[i]]);
        }
        counter += (length + 1) / 2;
        ltc_encoder_inc_timecode(encoder_.get());
        if (holding_) {
            ltc_encoder_set_timecode(encoder_.get(), &pausedTimecode_);
        }
    }
}

void LtcSignal::renderPiece(float* buffer, std::uint32_t frames) {
    const auto count = static_cast<std::size_t>(frames);
    std::lock_guard lock(renderLock_);
    if (audioPackets_.size() > count) {
        audioPackets_.pop(buffer, count);
    } else {
        std::fill_n(buffer, count, 0.0f);
        silentBuffers_.fetch_add(1, std::memory_order_relaxed);
    }
    fillPacketsWithCount(static_cast<std::int64_t>(frames));
}

void LtcSignal::renderAudio(float* buffer, std::uint32_t frames) {
    while (frames > 0) {
        const std::uint32_t piece = std::min(frames, kMaxRenderFrames);
        renderPiece(buffer, piece);
        buffer += piece;
        frames -= piece;
    }
}

std::size_t LtcSignal::queuedSamples() const {
    std::lock_guard lock(renderLock_);
    return audioPackets_.size();
}

TimecodeFields LtcSignal::nextLabel() const {
    const SMPTETimecode t = nextFrame();
    return {t.hours, t.mins, t.secs, t.frame};
}

void LtcSignal::setNextLabel(const TimecodeFields& label) {
    pausedTimecode_.hours = label.hours;
    pausedTimecode_.mins = label.minutes;
    pausedTimecode_.secs = label.seconds;
    pausedTimecode_.frame = label.frames;
    if (encoder_) {
        ltc_encoder_set_timecode(encoder_.get(), &pausedTimecode_);
    }
}

SMPTETimecode LtcSignal::nextFrame() const {
    SMPTETimecode time{};
    if (encoder_) {
        LTCFrame frame{};
        ltc_encoder_get_frame(encoder_.get(), &frame);
        ltc_frame_to_time(&time, &frame, LTC_TC_CLOCK);
    }
    return time;
}

void LtcSignal::hold() {
    std::lock_guard lock(renderLock_);
    pausedTimecode_ = nextFrame();
    holding_ = true;
}

void LtcSignal::release() {
    std::lock_guard lock(renderLock_);
    holding_ = false;
}

double LtcSignal::positionSeconds() const {
    std::lock_guard lock(renderLock_);
    return sumFields(nextLabel(), *encoderRate_);
}

void LtcSignal::setPositionSeconds(double seconds) {
    std::lock_guard lock(renderLock_);
    setNextLabel(splitSeconds(seconds, *encoderRate_));
    audioPackets_.clear();
}

std::string LtcSignal::positionText() const {
    std::lock_guard lock(renderLock_);
    return formatTimecode(nextLabel(), *encoderRate_);
}

void LtcSignal::setFrameRate(const FrameRate& rate) {
    std::lock_guard change(changeLock_);
    LtcEncoderPtr fresh = makeEncoder(sampleRate_.load(), rate);
    std::lock_guard lock(renderLock_);
    // The queue holds whole frames; the old encoder's next frame begins where
    // they end, and the new rate's frame begun at that moment follows them.
    // Every frame ends on the level it began on (the phase-correction bit), so
    // the new encoder's first edge is there as in any other frame.
    const double boundary = sumFields(nextLabel(), *encoderRate_);
    std::swap(encoder_, fresh);
    encoderRate_ = &rate;
    setNextLabel(splitSeconds(boundary, *encoderRate_));
    // `fresh` now holds the old encoder and is freed after the lock is released.
}

void LtcSignal::prepareForSampleRate(double rate) {
    std::lock_guard change(changeLock_);
    if (rate == sampleRate_.load()) {
        return;
    }
    sampleRate_.store(rate);
    LtcEncoderPtr fresh = makeEncoder(rate, *encoderRate_);
    std::lock_guard lock(renderLock_);
    const TimecodeFields position = nextLabel();
    std::swap(encoder_, fresh);
    setNextLabel(position);
    audioPackets_.clear();
    // `fresh` now holds the old encoder and is freed after the lock is released.
}

void LtcSignal::setLevelDbfs(float dbfs) {
    std::lock_guard change(changeLock_);
    levelDbfs_.store(dbfs);
    std::lock_guard lock(renderLock_);
    if (encoder_) {
        ltc_encoder_set_volume(encoder_.get(), static_cast<double>(dbfs));
    }
}

}  // namespace vq
