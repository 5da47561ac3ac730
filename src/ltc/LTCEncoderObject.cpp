#include "ltc/LTCEncoderObject.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "core/PreferenceKeys.h"
#include "core/TimecodeText.h"
#include "core/UserDefaultsUtil.h"
#include "jackio/JackSession.h"
#include "ltc/AudioOutput.h"

namespace vq {
namespace {

// Room for the largest top-up: the queue holds at most about 4 buffers plus
// one frame (a frame is below 8200 samples up to 192 kHz at 23.98 fps).
constexpr std::size_t kQueueCapacity = 1u << 16;

LTC_TV_STANDARD standardFor(const FrameRate& rate) {
    return rate.nominal <= 25 ? LTC_TV_625_50 : LTC_TV_525_60;
}

void renderThunk(void* context, float* buffer, std::uint32_t frames) {
    static_cast<LTCEncoderObject*>(context)->renderAudioForList(buffer, frames);
}

// Finds a device by identifier among every back end's outputs.
std::optional<AudioDeviceInfo> findDevice(jackio::JackSession* jack, std::uint32_t identifier) {
    for (const AudioDeviceInfo& device : listOutputDevices(jack)) {
        if (device.entry.identifier == identifier) {
            return device;
        }
    }
    return std::nullopt;
}

}  // namespace

void LTCEncoderObject::LtcEncoderDeleter::operator()(LTCEncoder* encoder) const {
    ltc_encoder_free(encoder);
}

LTCEncoderObject::LTCEncoderObject(std::shared_ptr<jackio::JackSession> jack)
    : jack_(std::move(jack)), audioPackets_(kQueueCapacity) {
    for (int i = 0; i < 256; ++i) {
        sampleLevels_[static_cast<std::size_t>(i)] =
            map(static_cast<float>(i), 0.0f, 255.0f, -1.0f, 1.0f);
    }
    const std::vector<std::uint32_t> outputs = allAudioDeviceOutputIDs(jack_.get());
    const std::uint32_t first = outputs.empty() ? 0 : outputs.front();
    // Stored as a long; the identifier is its low 32 bits either way round.
    audioDeviceID_ = static_cast<std::uint32_t>(
        UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, static_cast<std::int32_t>(first)));
    createEncoder();
}

LTCEncoderObject::~LTCEncoderObject() {
    stop();
    destroyEncoder();
}

float LTCEncoderObject::map(float value, float inMin, float inMax, float outMin, float outMax) {
    if (inMin == inMax) {
        return outMin;
    }
    return outMin + (outMax - outMin) * (value - inMin) / (inMax - inMin);
}

LTCEncoderObject::LtcEncoderPtr LTCEncoderObject::makeEncoder(double sampleRate,
                                                              const FrameRate& rate) const {
    LtcEncoderPtr encoder(
        ltc_encoder_create(sampleRate, rate.rate, standardFor(rate), LTC_TC_CLOCK));
    if (encoder) {
        ltc_encoder_set_volume(encoder.get(), static_cast<double>(levelToDbfs(volume_)));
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

void LTCEncoderObject::createEncoder() {
    // Built outside the lock: creation allocates, and the render thread must
    // not wait behind it.
    LtcEncoderPtr fresh = makeEncoder(samplerate_.load(), frameRate());
    if (!fresh) {
        reportFailure("cannot create the LTC encoder");
    }
    {
        std::lock_guard lock(renderLock_);
        std::swap(encoder_, fresh);
        encoderRate_ = &frameRate();
    }
    // The old encoder is freed here, outside the lock.
}

void LTCEncoderObject::destroyEncoder() {
    LtcEncoderPtr old;
    std::lock_guard lock(renderLock_);
    std::swap(encoder_, old);
}

void LTCEncoderObject::fillPacketsWithCount(std::int64_t count) {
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

void LTCEncoderObject::renderPiece(float* buffer, std::uint32_t frames) {
    const std::int64_t n = static_cast<std::int64_t>(frames) * maximumAudioChannels_;
    const auto count = static_cast<std::size_t>(n);
    std::lock_guard lock(renderLock_);
    if (audioPackets_.size() > count) {
        audioPackets_.pop(buffer, count);
    } else {
        std::fill_n(buffer, count, 0.0f);
        silentBuffers_.fetch_add(1, std::memory_order_relaxed);
    }
    fillPacketsWithCount(n);
}

std::int32_t LTCEncoderObject::renderAudioForList(float* buffer, std::uint32_t numberFrames) {
    while (numberFrames > 0) {
        const std::uint32_t piece = std::min(numberFrames, kMaxRenderFrames);
        renderPiece(buffer, piece);
        buffer += piece;
        numberFrames -= piece;
    }
    return 0;
}

std::size_t LTCEncoderObject::queuedSamples() const {
    std::lock_guard lock(renderLock_);
    return audioPackets_.size();
}

TimecodeFields LTCEncoderObject::nextLabel() const {
    const SMPTETimecode t = nextFrame();
    return {t.hours, t.mins, t.secs, t.frame};
}

void LTCEncoderObject::setNextLabel(const TimecodeFields& label) {
    pausedTimecode_.hours = label.hours;
    pausedTimecode_.mins = label.minutes;
    pausedTimecode_.secs = label.seconds;
    pausedTimecode_.frame = label.frames;
    if (encoder_) {
        ltc_encoder_set_timecode(encoder_.get(), &pausedTimecode_);
    }
}

SMPTETimecode LTCEncoderObject::nextFrame() const {
    SMPTETimecode time{};
    if (encoder_) {
        LTCFrame frame{};
        ltc_encoder_get_frame(encoder_.get(), &frame);
        ltc_frame_to_time(&time, &frame, LTC_TC_CLOCK);
    }
    return time;
}

void LTCEncoderObject::start() {
    TimecodeEncoder::start();
    willChange("isPlaying");
    {
        std::lock_guard lock(outputLock_);
        openOutput();
    }
    didChange("isPlaying");
}

void LTCEncoderObject::stop() {
    TimecodeEncoder::stop();
    willChange("isPlaying");
    std::unique_ptr<AudioOutput> closing;
    {
        std::lock_guard lock(outputLock_);
        std::swap(closing, outputAudioUnit_);
        // Stopping waits for a render in progress, which takes only renderLock_.
        closing.reset();
    }
    didChange("isPlaying");
}

void LTCEncoderObject::pause() {
    TimecodeEncoder::pause();
    std::lock_guard lock(renderLock_);
    pausedTimecode_ = nextFrame();
    holding_ = true;
}

void LTCEncoderObject::unpause() {
    TimecodeEncoder::unpause();
    std::lock_guard lock(renderLock_);
    holding_ = false;
}

bool LTCEncoderObject::isPlaying() const {
    std::lock_guard lock(outputLock_);
    return outputAudioUnit_ != nullptr;
}

std::string LTCEncoderObject::statusText() const {
    {
        std::lock_guard lock(outputLock_);
        if (outputAudioUnit_ && !outputAudioUnit_->alive()) {
            return "LTC output: the audio server has shut down; LTC is not sent until the next "
                   "start";
        }
    }
    return TimecodeEncoder::statusText();
}

double LTCEncoderObject::currentTimeSeconds() const {
    std::lock_guard lock(renderLock_);
    return sumFields(nextLabel(), *encoderRate_);
}

void LTCEncoderObject::setCurrentTimeSeconds(double seconds) {
    std::lock_guard lock(renderLock_);
    setNextLabel(splitSeconds(seconds, *encoderRate_));
    audioPackets_.clear();
}

std::optional<std::string> LTCEncoderObject::currentTimeString() const {
    std::lock_guard lock(renderLock_);
    return formatTimecode(nextLabel(), *encoderRate_);
}

void LTCEncoderObject::setFrameRate(const FrameRate& rate) {
    TimecodeEncoder::setFrameRate(rate);
    // Built outside the lock: creation allocates.
    LtcEncoderPtr fresh = makeEncoder(samplerate_.load(), frameRate());
    if (!fresh) {
        reportFailure("cannot create the LTC encoder");
    }
    std::lock_guard lock(renderLock_);
    // The queue holds whole frames; the old encoder's next frame begins where
    // they end, and the new rate's frame begun at that moment follows them.
    // Every frame ends on the level it began on (the phase-correction bit), so
    // the new encoder's first edge is there as in any other frame.
    const double boundary = sumFields(nextLabel(), *encoderRate_);
    std::swap(encoder_, fresh);
    encoderRate_ = &frameRate();
    setNextLabel(splitSeconds(boundary, *encoderRate_));
    // `fresh` now holds the old encoder and is freed after the lock is released.
}

float LTCEncoderObject::levelToDbfs(float level) {
    return map(std::clamp(level, 0.0f, 1.0f), 0.0f, 1.0f, kLevelFloorDbfs, 0.0f);
}

float LTCEncoderObject::dbfsToLevel(float dbfs) {
    return map(std::clamp(dbfs, kLevelFloorDbfs, 0.0f), kLevelFloorDbfs, 0.0f, 0.0f, 1.0f);
}

void LTCEncoderObject::setVolume(float volume) {
    volume_ = volume;
    {
        std::lock_guard lock(renderLock_);
        if (encoder_) {
            ltc_encoder_set_volume(encoder_.get(), static_cast<double>(levelToDbfs(volume)));
        }
    }
    UserDefaultsUtil::saveFloat(volume, prefs::kEncoderVolume);
}

void LTCEncoderObject::setAudioDeviceID(std::uint32_t identifier) {
    stop();
    audioDeviceID_ = identifier;
    start();
    UserDefaultsUtil::saveLong(identifier, prefs::kEncoderDevice);
}

void LTCEncoderObject::followOutputRate(double rate) {
    if (rate == samplerate_.load()) {
        return;
    }
    // Samples queued at the old rate would play at the wrong speed; the
    // position and the held frame carry over to the encoder for the new rate.
    samplerate_.store(rate);
    LtcEncoderPtr fresh = makeEncoder(rate, frameRate());
    if (!fresh) {
        reportFailure("cannot create the LTC encoder");
    }
    std::lock_guard lock(renderLock_);
    const TimecodeFields position = nextLabel();
    std::swap(encoder_, fresh);
    encoderRate_ = &frameRate();
    setNextLabel(position);
    audioPackets_.clear();
    // `fresh` now holds the old encoder and is freed after the lock is released.
}

void LTCEncoderObject::openOutput() {
    const std::optional<AudioDeviceInfo> device = findDevice(jack_.get(), audioDeviceID_);
    if (!device) {
        if (audioDeviceID_ == audioDeviceIdentifier(AudioBackend::Jack, kJackDeviceName)) {
            reportFailure(jack_ ? "JACK: no JACK server is running" : "JACK: not in use");
        } else {
            reportFailure("the audio device " + std::to_string(audioDeviceID_) +
                          " is not available (no audio server, or the device has gone)");
        }
        return;
    }
    std::string error;
    std::unique_ptr<AudioOutput> output =
        openAudioOutput(*device, jack_.get(), samplerate_.load(), error);
    if (output) {
        followOutputRate(output->sampleRate());
        if (!output->start(&renderThunk, this, error)) {
            output.reset();
        }
    }
    if (!output) {
        reportFailure("cannot open " + device->entry.name + ": " + error);
        return;
    }
    outputAudioUnit_ = std::move(output);
    lastReported_.clear();
    setStatusText("");
}

void LTCEncoderObject::reportFailure(const std::string& reason) {
    const std::string text = "LTC output: " + reason;
    setStatusText(text);
    if (text != lastReported_) {
        std::cerr << text << "\n";
        lastReported_ = text;
    }
}

std::vector<AudioDeviceEntry> LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(
    jackio::JackSession* jack) {
    std::vector<AudioDeviceEntry> entries;
    for (AudioDeviceInfo& device : listOutputDevices(jack)) {
        entries.push_back(std::move(device.entry));
    }
    return entries;
}

std::vector<std::uint32_t> LTCEncoderObject::allAudioDeviceOutputIDs(jackio::JackSession* jack) {
    std::vector<std::uint32_t> ids;
    for (const AudioDeviceInfo& device : listOutputDevices(jack)) {
        ids.push_back(device.entry.identifier);
    }
    return ids;
}

}  // namespace vq
