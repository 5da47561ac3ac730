/*
 * Keeps one audio output open on a chosen device and feeds it from an AudioSource. Main-thread
 * calls record the device and whether sound is wanted under openLock_, then leave a RetryThread to
 * call retry(), which looks after a live output or opens a new one. Status strings have their own
 * statusLock_, taken after openLock_ where both are needed, so that reading them does not wait for
 * a slow open.
 */
#include "ltc/LtcOutput.h"

#include <optional>

#include "jackio/JackSession.h"
#include "log/Log.h"
#include "ltc/AudioOutput.h"
#include "ltc/AudioSource.h"

namespace vq {
namespace {

void renderThunk(void* context, float* buffer, std::uint32_t frames) {
    static_cast<AudioSource*>(context)->renderAudio(buffer, frames);
}

// LtcSignal::renderAudio uses up the reported time at each call, so a time serves one render;
// without one it falls back to the clock at the moment of rendering.
void timingThunk(void* context, std::int64_t wallNs) {
    static_cast<AudioSource*>(context)->setPlaybackWallNs(wallNs);
}

// Finds a device by identifier among every back end's outputs; a JACK device
// among JACK's alone, so that waiting for a JACK server (also while stopped)
// does not probe the other back ends twice a second.
std::optional<AudioDeviceInfo> findDevice(jackio::JackSession* jack,
                                          const AudioDeviceEntry& wanted) {
    const std::uint32_t identifier = wanted.identifier;
    const bool jackOnly = LtcOutput::isJackDevice(wanted);
    for (const AudioDeviceInfo& device :
         jackOnly ? listJackOutputDevices(jack) : listOutputDevices(jack)) {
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
    // Goes before openLock_ is taken, because retry() takes that lock too, and before the close,
    // because a later retry() would open the output again.
    retry_.reset();
    std::lock_guard lock(openLock_);
    closeOutput();
}

bool LtcOutput::isJackDevice(const AudioDeviceEntry& device) {
    if (!fixedJackDeviceName(device.identifier).empty()) {
        return true;
    }
    return device.name.rfind("JACK: ", 0) == 0;
}

void LtcOutput::choose(const AudioDeviceEntry& device) {
    retry_.reset();
    {
        std::lock_guard lock(openLock_);
        chooseLocked(device);
        if (!held_) {
            return;
        }
        if (!output_) {
            openWanted();
        }
    }
    // The port is kept through server restarts, also while stopped.
    startRetrying();
}

void LtcOutput::chooseLocked(const AudioDeviceEntry& device) {
    // Compares with the previous device_ and held_, so both are assigned only afterwards. A held
    // device chosen again keeps its output untouched; otherwise the open output is moved to the
    // new device if it can be, or closed.
    if (device.identifier != device_.identifier || !held_) {
        std::optional<AudioDeviceInfo> found;
        if (output_ && output_->staysOpenWhenStopped()) {
            found = findDevice(jack_.get(), device);
        }
        if (!found || !output_->moveTo(*found)) {
            closeOutput();
        }
    }
    device_ = device;
    held_ = isJackDevice(device);
    refreshPortText();
    std::lock_guard lock(statusLock_);
    deviceName_ = device.name.empty() ? fixedJackDeviceName(device.identifier) : device.name;
}

void LtcOutput::start(const AudioDeviceEntry& device) {
    retry_.reset();
    {
        std::lock_guard lock(openLock_);
        chooseLocked(device);
        wanted_ = true;
        // An output that chooseLocked kept or moved is started as it is, which preserves its port.
        if (output_ && output_->alive()) {
            startOutput();
        } else {
            openWanted();
        }
    }
    startRetrying();
}

void LtcOutput::stop() {
    retry_.reset();
    bool held = false;
    {
        std::lock_guard lock(openLock_);
        wanted_ = false;
        held = held_;
        if (output_ && output_->staysOpenWhenStopped()) {
            output_->stop();
        } else {
            closeOutput();
        }
    }
    {
        // The last reason printed is kept: a start that meets it again stays quiet.
        std::lock_guard lock(statusLock_);
        failure_.clear();
    }
    // With wanted_ false, retrying only keeps the port open or reopens it; openWanted does not
    // start it.
    if (held) {
        startRetrying();
    }
}

void LtcOutput::closeOutput() {
    // Added before the reset, or the count would be lost: 3 from a closed output and 2 from the
    // current one make underruns() return 5.
    pastUnderruns_ += output_ ? output_->underruns() : 0;
    // Closing waits for a render in progress, which takes no lock of ours.
    output_.reset();
    refreshPortText();
}

void LtcOutput::refreshPortText() {
    // Asks the output before taking statusLock_, so that status readers do not wait for the back
    // end.
    std::string text = output_ && output_->alive() ? output_->portText() : std::string();
    std::lock_guard lock(statusLock_);
    portText_ = std::move(text);
}

std::string LtcOutput::portText() const {
    std::lock_guard lock(statusLock_);
    return portText_;
}

void LtcOutput::startRetrying() {
    retry_ = std::make_unique<RetryThread>(kRetryPeriod, [this] { retry(); });
}

void LtcOutput::retry() {
    std::lock_guard lock(openLock_);
    if (output_ && output_->alive()) {
        output_->restoreConnections();
        refreshPortText();
        return;
    }
    // The dead output is closed first, then opening is tried at once. If that fails, its reason
    // replaces this one, and later rounds find output_ null and skip this step.
    if (output_) {
        closeOutput();
        setFailure("the audio server has shut down");
    }
    openWanted();
}

void LtcOutput::openWanted() {
    jackio::JackSession* jack = jack_.get();
    const std::optional<AudioDeviceInfo> device = findDevice(jack, device_);
    if (!device) {
        const bool isJack = isJackDevice(device_);
        if (isJack && jack == nullptr) {
            setFailure("JACK is not in use");
        } else if (isJack && !jack->serverAvailable()) {
            setFailure("no JACK server is running");
        } else {
            setFailure("not available");
        }
        return;
    }
    device_.name = device->entry.name;
    {
        std::lock_guard lock(statusLock_);
        deviceName_ = device->entry.name;
    }
    std::string error;
    output_ = openAudioOutput(*device, jack, source_.sampleRate(), error);
    if (!output_) {
        setFailure(error);
        return;
    }
    refreshPortText();
    if (wanted_) {
        startOutput();
    }
}

void LtcOutput::startOutput() {
    std::string error;
    // Must precede start, which lets rendering begin. An output opened at 48000 makes an LtcSignal
    // at 44100 replace its encoder and empty its queue; an equal rate changes nothing.
    source_.prepareForSampleRate(output_->sampleRate());
    output_->setTimingReport(&timingThunk);
    if (!output_->start(&renderThunk, &source_, error)) {
        // Leaves output_ null, so the next retry() opens afresh instead of finding an output that
        // is alive but not started.
        closeOutput();
        setFailure(error);
        return;
    }
    clearFailure();
}

void LtcOutput::setFailure(std::string reason) {
    if (!wanted_) {
        return;  // nothing is asked of a stopped output; its port is kept quietly
    }
    std::lock_guard lock(statusLock_);
    const std::string name = deviceName_.empty() ? "the chosen audio device" : deviceName_;
    failure_ = "LTC output: waiting for " + name + " — " + reason;
    // A failure repeated at every try is printed once: about 120 tries in a minute give one line.
    if (failure_ != lastReported_) {
        log::warning(log::lcLtc, failure_);
        lastReported_ = failure_;
    }
}

void LtcOutput::clearFailure() {
    std::lock_guard lock(statusLock_);
    failure_.clear();
    // Forgotten on success, so that the same failure is printed again if it comes back later.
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
