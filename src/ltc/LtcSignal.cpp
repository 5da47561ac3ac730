#include "ltc/LtcSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vq {
namespace {

// Room for the largest top-up: the queue holds at most about 4 buffers plus
// one frame (a frame is below 8200 samples up to 192 kHz at 23.98 fps).
constexpr std::size_t kQueueCapacity = 1u << 16;
// A frame may be played up to 1 % faster or slower to follow the wall clock:
// readers follow far larger changes of speed (varispeed), and 1 % wins back
// 0.4 ms a frame at 25 fps, so the output is on time again within a few frames
// of a small jump of its own clock (a late cycle of the audio server) and
// follows any slew of the wall clock (the clock follower's is at most 0.1 %).
constexpr std::int64_t kAdjustDivisor = 100;

// The most samples a frame of `length` may gain or lose.
std::int64_t mostAdjust(std::int64_t length) {
    return length / kAdjustDivisor + 1;
}
// Further off than this the signal starts again at the next frame boundary
// rather than slewing back: a slew of the wall clock never gets there, but a
// step does, and so does the output losing many cycles.
constexpr std::int64_t kRealignNs = 2'000'000;

TimecodeFields unpackLabel(std::uint64_t packed) {
    return {static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
            static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed)};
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
    valid_.store(encoder_ != nullptr);
    publishPosition();
}

LtcSignal::~LtcSignal() = default;

LtcSignal::LtcEncoderPtr LtcSignal::makeEncoder(double sampleRate, const FrameRate& rate) const {
    LtcEncoderPtr encoder(
        ltc_encoder_create(sampleRate, rate.rate, tvStandard(rate.ltcLayout), LTC_TC_CLOCK));
    if (encoder) {
        ltc_encoder_set_volume(encoder.get(), static_cast<double>(levelDbfs_.load()));
        // libltc sets the drop-frame bit by the pace alone (29.97 only); the
        // label counting follows the chosen rate instead, and its increments
        // and seeks keep whatever bit the frame carries.
        LTCFrame frame{};
        ltc_encoder_get_frame(encoder.get(), &frame);
        frame.dfbit = rate.dropFrame ? 1 : 0;
        ltc_frame_set_parity(&frame, tvStandard(rate.ltcLayout));
        ltc_encoder_set_frame(encoder.get(), &frame);
    }
    return encoder;
}

void LtcSignal::composeNext(const TimecodeFields& label, bool wallClock, std::int64_t wallNs) {
    const TimeSource* source = timeSource_.load();
    LTCFrame frame{};
    ltc_encoder_get_frame(encoder_.get(), &frame);
    FrameContent content;
    content.label = label;
    content.dropFrame = encoderRate_->dropFrame;
    // Following a transport on the wall clock is not the time of day.
    content.wallClock = wallClock && (source == nullptr || source->isTimeOfDay());
    content.userBits = userBits();
    content.wallNs = wallNs;
    if (source != nullptr) {
        content.zoneSeconds = static_cast<std::int32_t>(
            (source->mode() == TimeMode::Utc ? 0 : source->localZoneOffsetNs(wallNs)) /
            1'000'000'000);
    }
    composeFrame(frame, content, encoderRate_->ltcLayout);
    ltc_encoder_set_frame(encoder_.get(), &frame);
}

std::int64_t LtcSignal::pushSilence(std::int64_t samples) {
    std::int64_t pushed = 0;
    while (pushed < samples && audioPackets_.space() > 0) {
        audioPackets_.push(0.0f);
        ++pushed;
    }
    return pushed;
}

void LtcSignal::realign() {
    std::lock_guard lock(renderLock_);
    aligned_ = false;
    audioPackets_.clear();
}

void LtcSignal::fillTimeOfDay(std::int64_t count, const TimeSource& source,
                              std::int64_t headWallNs) {
    const FrameRate& rate = *encoderRate_;
    const double samplesPerNs = sampleRate_.load() / 1e9;
    const auto frameNs = static_cast<std::int64_t>(1e9 / rate.rate);
    auto tailWallNs = [&] {
        return headWallNs + std::llround(static_cast<double>(audioPackets_.size()) / samplesPerNs);
    };
    // Checked at every render, so that a step of the wall clock drops what is
    // queued at once rather than when the queue next runs low.
    if (aligned_ && std::llabs(tailWallNs() - nextDayFrame_.beginNs) > kRealignNs) {
        aligned_ = false;
        audioPackets_.clear();
    }
    if (count < 1 || !encoder_ || static_cast<std::int64_t>(audioPackets_.size()) > 2 * count) {
        return;
    }
    // Catching up may take up to one and a half frames.
    const std::size_t frameRoom = 2 * ltc_encoder_get_buffersize(encoder_.get());
    std::int64_t counter = 0;
    while (counter < count && audioPackets_.space() >= frameRoom) {
        const std::int64_t tailNs = tailWallNs();
        if (!aligned_) {
            counter += catchUp(source, tailNs);
            continue;
        }
        const std::int64_t errorNs = tailNs - nextDayFrame_.beginNs;
        if (std::llabs(errorNs) > kRealignNs) {
            // The wall clock stepped, or the output lost time: what is queued
            // runs on the old time.
            aligned_ = false;
            audioPackets_.clear();
            continue;
        }
        const TimeSource::DayFrame after = source.nextDayFrame(nextDayFrame_, rate);
        if (after.beginNs - nextDayFrame_.beginNs < frameNs * 9 / 10) {
            // The last frame of a day cut short (1000/1001 rates): silence
            // until the day's first frame.
            counter += pushSilence(
                std::llround(static_cast<double>(after.beginNs - tailNs) * samplesPerNs));
            nextDayFrame_ = after;
            continue;
        }
        composeNext(source.labelOf(nextDayFrame_.frame, rate), true, nextDayFrame_.beginNs);
        ltc_encoder_encode_frame(encoder_.get());
        ltcsnd_sample_t* samples = nullptr;
        const int length = ltc_encoder_get_bufferptr(encoder_.get(), &samples, 1);
        // Positive: the frame would start early, so it plays longer.
        const std::int64_t most = mostAdjust(length);
        pushStretched(samples, length,
                      std::clamp<std::int64_t>(
                          std::llround(static_cast<double>(-errorNs) * samplesPerNs), -most, most));
        counter += length;
        nextDayFrame_ = after;
    }
}

std::int64_t LtcSignal::catchUp(const TimeSource& source, std::int64_t tailNs) {
    const FrameRate& rate = *encoderRate_;
    const auto frameNs = static_cast<std::int64_t>(1e9 / rate.rate);
    // Up to the next frame boundary (the one after when less than half a frame
    // is left), the bit clock goes on with blank data and no sync word: a
    // reader stays locked and reads no frame, as one that could not be on time
    // is left out, and the next frame begins on time. Silence would be a drop.
    TimeSource::DayFrame next = source.nextDayFrame(source.dayFrameAt(tailNs, rate), rate);
    if (next.beginNs - tailNs < frameNs / 2) {
        next = source.nextDayFrame(next, rate);
    }
    aligned_ = true;
    nextDayFrame_ = next;
    const double sampleRate = sampleRate_.load();
    const double span = static_cast<double>(next.beginNs - tailNs) * sampleRate / 1e9;
    const double byteSamples = sampleRate / rate.rate / 10.0;
    const int bytes = std::max(1, static_cast<int>(std::lround(span / byteSamples)));
    // libltc's vari-speed: above 1 each bit takes longer. Within 10 % here.
    const double speed = span / (bytes * byteSamples);
    LTCFrame kept{};
    ltc_encoder_get_frame(encoder_.get(), &kept);
    LTCFrame blank{};
    ltc_encoder_set_frame(encoder_.get(), &blank);
    std::int64_t pushed = 0;
    for (int i = 0; i < bytes; ++i) {
        ltc_encoder_encode_byte(encoder_.get(), 0, speed);
        ltcsnd_sample_t* samples = nullptr;
        const int length = ltc_encoder_get_bufferptr(encoder_.get(), &samples, 1);
        pushStretched(samples, length, 0);
        pushed += length;
    }
    ltc_encoder_set_frame(encoder_.get(), &kept);
    return pushed;
}

void LtcSignal::pushStretched(const ltcsnd_sample_t* samples, int length, std::int64_t extra) {
    // The samples repeated (or left out) are spread evenly over the frame, so
    // that each bit changes length by at most one sample.
    const std::int64_t marks = std::llabs(extra);
    std::int64_t done = 0;
    std::int64_t nextMark = marks > 0 ? length / (marks + 1) : length;
    for (std::int64_t i = 0; i < length; ++i) {
        const float level = sampleLevels_[samples[i]];
        if (i == nextMark && done < marks) {
            ++done;
            nextMark = (done + 1) * length / (marks + 1);
            if (extra < 0) {
                continue;
            }
            audioPackets_.push(level);
        }
        audioPackets_.push(level);
    }
}

void LtcSignal::fillPacketsWithCount(std::int64_t count) {
    if (count < 1 || !encoder_ || static_cast<std::int64_t>(audioPackets_.size()) > 2 * count) {
        return;
    }
    const std::size_t frameRoom = ltc_encoder_get_buffersize(encoder_.get());
    std::int64_t counter = 0;
    const TimeSource* source = timeSource_.load();
    while (counter < count && audioPackets_.space() >= frameRoom) {
        // What goes out is the position with the offset, and the user bits.
        LTCFrame position{};
        ltc_encoder_get_frame(encoder_.get(), &position);
        const TimecodeFields label = nextLabel();
        composeNext(source != nullptr
                        ? source->labelOf(frameOfLabel(label, *encoderRate_), *encoderRate_)
                        : label,
                    false, source != nullptr ? source->clock().realtimeNs() : 0);
        ltc_encoder_encode_frame(encoder_.get());
        ltc_encoder_set_frame(encoder_.get(), &position);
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

void LtcSignal::renderPiece(float* buffer, std::uint32_t frames, std::int64_t wallNs) {
    const auto count = static_cast<std::size_t>(frames);
    std::unique_lock lock(renderLock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread is seeking or changing the rate or level, which drops
        // or replaces what is queued anyway: silence rather than a late buffer.
        std::fill_n(buffer, count, 0.0f);
        silentBuffers_.fetch_add(1, std::memory_order_relaxed);
        busyBuffers_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (audioPackets_.size() > count) {
        audioPackets_.pop(buffer, count);
    } else {
        std::fill_n(buffer, count, 0.0f);
        silentBuffers_.fetch_add(1, std::memory_order_relaxed);
    }
    const TimeSource* source = timeSource_.load();
    if (source != nullptr && source->followsWallClock()) {
        const double pieceNs = 1e9 * static_cast<double>(frames) / sampleRate_.load();
        fillTimeOfDay(static_cast<std::int64_t>(frames), *source, wallNs + std::llround(pieceNs));
    } else {
        aligned_ = false;
        fillPacketsWithCount(static_cast<std::int64_t>(frames));
    }
    publishPosition();
}

void LtcSignal::renderAudio(float* buffer, std::uint32_t frames) {
    // An output that cannot tell when its samples play gets them aligned to
    // the moment of the render.
    std::int64_t wallNs = playbackWallNs_.exchange(0);
    if (const TimeSource* source = timeSource_.load(); wallNs == 0 && source != nullptr) {
        wallNs = source->clock().realtimeNs();
    }
    while (frames > 0) {
        const std::uint32_t piece = std::min(frames, kMaxRenderFrames);
        renderPiece(buffer, piece, wallNs);
        wallNs += std::llround(1e9 * piece / sampleRate_.load());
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

void LtcSignal::publishPosition() {
    const TimecodeFields label = nextLabel();
    const std::uint64_t packed = std::uint64_t{label.frames} | std::uint64_t{label.seconds} << 8 |
                                 std::uint64_t{label.minutes} << 16 |
                                 std::uint64_t{label.hours} << 24 |
                                 std::uint64_t{static_cast<std::uint32_t>(encoderRate_->tag)} << 32;
    position_.store(packed);
}

void LtcSignal::setNextLabel(const TimecodeFields& label) {
    pausedTimecode_.hours = label.hours;
    pausedTimecode_.mins = label.minutes;
    pausedTimecode_.secs = label.seconds;
    pausedTimecode_.frame = label.frames;
    if (encoder_) {
        ltc_encoder_set_timecode(encoder_.get(), &pausedTimecode_);
    }
    publishPosition();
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
    const std::uint64_t packed = position_.load();
    return sumFields(unpackLabel(packed), frameRateForTag(static_cast<std::int32_t>(packed >> 32)));
}

void LtcSignal::setPositionSeconds(double seconds) {
    std::lock_guard lock(renderLock_);
    setNextLabel(splitSeconds(seconds, *encoderRate_));
    audioPackets_.clear();
}

std::string LtcSignal::positionText() const {
    const std::uint64_t packed = position_.load();
    return formatTimecode(unpackLabel(packed),
                          frameRateForTag(static_cast<std::int32_t>(packed >> 32)));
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
    valid_.store(encoder_ != nullptr);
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
    valid_.store(encoder_ != nullptr);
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
