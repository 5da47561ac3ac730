#include "ltc/LtcOutput.h"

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
    close();
}

bool LtcOutput::open(std::uint32_t deviceID) {
    close();
    std::lock_guard lock(outputLock_);
    const std::optional<AudioDeviceInfo> device = findDevice(jack_.get(), deviceID);
    if (!device) {
        if (deviceID == audioDeviceIdentifier(AudioBackend::Jack, kJackDeviceName)) {
            reportFailure(jack_ ? "JACK: no JACK server is running" : "JACK: not in use");
        } else {
            reportFailure("the audio device " + std::to_string(deviceID) +
                          " is not available (no audio server, or the device has gone)");
        }
        return false;
    }
    deviceName_ = device->entry.name;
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
        reportFailure("cannot open " + device->entry.name + ": " + error);
        return false;
    }
    output_ = std::move(output);
    failure_.clear();
    lastReported_.clear();
    return true;
}

void LtcOutput::close() {
    std::unique_ptr<AudioOutput> closing;
    std::lock_guard lock(outputLock_);
    std::swap(closing, output_);
    // Closing waits for a render in progress, which takes no lock of ours.
    closing.reset();
}

bool LtcOutput::isOpen() const {
    std::lock_guard lock(outputLock_);
    return output_ != nullptr;
}

std::string LtcOutput::deviceName() const {
    std::lock_guard lock(outputLock_);
    return deviceName_;
}

std::string LtcOutput::statusText() const {
    std::lock_guard lock(outputLock_);
    if (output_ && !output_->alive()) {
        return "LTC output: the audio server has shut down; LTC is not sent until the next start";
    }
    return failure_;
}

void LtcOutput::reportFailure(const std::string& reason) {
    failure_ = "LTC output: " + reason;
    if (failure_ != lastReported_) {
        log::warning(log::lcLtc, failure_);
        lastReported_ = failure_;
    }
}

}  // namespace vq
