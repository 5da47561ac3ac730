#include "ltc/LtcOutput.h"

#include <optional>

#include "log/Log.h"
#include "ltc/AudioOutput.h"
#include "ltc/AudioSource.h"

namespace vq {
namespace {

void renderThunk(void* context, float* buffer, std::uint32_t frames) {
    static_cast<AudioSource*>(context)->renderAudio(buffer, frames);
}

void timingThunk(void* context, std::int64_t wallNs) {
    static_cast<AudioSource*>(context)->setPlaybackWallNs(wallNs);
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

LtcOutput::LtcOutput(std::shared_ptr<jackio::JackSession> jack, AudioSource& source)
    : jack_(std::move(jack)), source_(source) {}

LtcOutput::~LtcOutput() {
    stop();
}

void LtcOutput::start(const AudioDeviceEntry& device) {
    stop();
    const bool isJack =
        device.identifier == audioDeviceIdentifier(AudioBackend::Jack, kJackDeviceName);
    {
        std::lock_guard lock(statusLock_);
        // The one JACK device has a name known without a server.
        deviceName_ =
            device.name.empty() && isJack ? "JACK: " + std::string(kJackDeviceName) : device.name;
    }
    {
        std::lock_guard lock(openLock_);
        wanted_ = true;
        device_ = device;
        openWanted();
    }
    retry_ = std::make_unique<RetryThread>(kRetryPeriod, [this] { retry(); });
}

void LtcOutput::stop() {
    retry_.reset();
    std::unique_ptr<AudioOutput> closing;
    {
        std::lock_guard lock(openLock_);
        wanted_ = false;
        pastUnderruns_ += output_ ? output_->underruns() : 0;
        std::swap(closing, output_);
        // Closing waits for a render in progress, which takes no lock of ours.
        closing.reset();
    }
    // The last reason printed is kept: a start that meets it again stays quiet.
    std::lock_guard lock(statusLock_);
    failure_.clear();
}

void LtcOutput::retry() {
    std::lock_guard lock(openLock_);
    if (!wanted_ || (output_ && output_->alive())) {
        return;
    }
    if (output_) {
        pastUnderruns_ += output_->underruns();
        output_.reset();
        setFailure("the audio server has shut down");
    }
    openWanted();
}

void LtcOutput::openWanted() {
    const jackio::JackSession* jack = jack_.get();
    const std::optional<AudioDeviceInfo> device = findDevice(jack_.get(), device_.identifier);
    if (!device) {
        const bool isJack =
            device_.identifier == audioDeviceIdentifier(AudioBackend::Jack, kJackDeviceName);
        if (isJack && jack == nullptr) {
            setFailure("JACK is not in use");
        } else {
            setFailure(isJack ? "no JACK server is running" : "not available");
        }
        return;
    }
    device_.name = device->entry.name;
    {
        std::lock_guard lock(statusLock_);
        deviceName_ = device->entry.name;
    }
    std::string error;
    std::unique_ptr<AudioOutput> output =
        openAudioOutput(*device, jack_.get(), source_.sampleRate(), error);
    if (output) {
        source_.prepareForSampleRate(output->sampleRate());
        output->setTimingReport(&timingThunk);
        if (!output->start(&renderThunk, &source_, error)) {
            output.reset();
        }
    }
    if (!output) {
        setFailure(error);
        return;
    }
    output_ = std::move(output);
    clearFailure();
}

void LtcOutput::setFailure(std::string reason) {
    std::lock_guard lock(statusLock_);
    const std::string name = deviceName_.empty() ? "the chosen audio device" : deviceName_;
    failure_ = "LTC output: waiting for " + name + " — " + reason;
    if (failure_ != lastReported_) {
        log::warning(log::lcLtc, failure_);
        lastReported_ = failure_;
    }
}

void LtcOutput::clearFailure() {
    std::lock_guard lock(statusLock_);
    failure_.clear();
    lastReported_.clear();
}

std::uint64_t LtcOutput::underruns() const {
    std::lock_guard lock(openLock_);
    return pastUnderruns_ + (output_ ? output_->underruns() : 0);
}

std::string LtcOutput::deviceName() const {
    std::lock_guard lock(statusLock_);
    return deviceName_;
}

std::string LtcOutput::statusText() const {
    std::lock_guard lock(statusLock_);
    return failure_;
}

}  // namespace vq
