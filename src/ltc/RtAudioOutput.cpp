#include "ltc/RtAudioOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vq {
namespace {

constexpr unsigned int kBufferFrames = 512;

// Most devices run at one of these; in order of preference for LTC (the
// broadcast and consumer rates first, then higher ones, then lower ones that
// still give each half bit several samples).
constexpr unsigned int kCommonRates[] = {48000,  44100,  96000, 88200, 32000,
                                         192000, 176400, 22050, 16000};

// RtAudio reports errors through a callback without a context, on the thread
// that met them: the stream's own thread for a server that went away (which
// RtAudio then keeps calling, so the stream still counts as running), the
// caller's for a refused open. Each thread notes here which output it serves.
thread_local RtAudioOutput* tServing = nullptr;
thread_local std::string tLastError;

// RtAudio's PulseAudio back end keeps the devices it probed in a table shared
// by all its instances, so probing and opening from two threads at once (the
// window listing devices while an output reopens) corrupt it. Every probe and
// open goes through this lock; running streams never take it.
std::mutex& rtAudioProbeLock() {
    static std::mutex lock;
    return lock;
}

void noteError(RtAudioError::Type type, const std::string& text) {
    if (tServing == nullptr) {
        tLastError = text;  // an open or a start, on the caller's thread
    } else if (rtAudioErrorEndsStream(type, text.c_str())) {
        // The stream's own thread: nothing that allocates; the output's owner
        // sees it dead and says so.
        tServing->markFailed();
    }
}

// ALSA prints its own lines when a card or configuration is missing; the
// encoder reports one clear line of its own instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

RtAudio::Api apiOf(AudioBackend backend) {
    return backend == AudioBackend::Pulse ? RtAudio::LINUX_PULSE : RtAudio::LINUX_ALSA;
}

// An RtAudio on exactly this API (never one it falls back to), quiet about
// warnings; null when the API is not compiled in.
std::unique_ptr<RtAudio> makeAudio(AudioBackend backend) {
    snd_lib_error_set_handler(quietAlsa);
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    const RtAudio::Api api = apiOf(backend);
    if (std::find(apis.begin(), apis.end(), api) == apis.end()) {
        return nullptr;
    }
    try {
        auto audio = std::make_unique<RtAudio>(api);
        audio->showWarnings(false);
        return audio->getCurrentApi() == api ? std::move(audio) : nullptr;
    } catch (const RtAudioError&) {
        return nullptr;
    }
}

struct FoundDevice {
    unsigned int index = 0;
    RtAudio::DeviceInfo info;
};

std::vector<FoundDevice> outputDevices(RtAudio& audio) {
    std::vector<FoundDevice> found;
    try {
        const unsigned int count = audio.getDeviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (info.probed && info.outputChannels > 0 && !info.name.empty()) {
                found.push_back({i, std::move(info)});
            }
        }
    } catch (const RtAudioError&) {
        // A back end that fails while probing has no devices to offer.
    }
    return found;
}

bool tryOpen(RtAudio& audio, unsigned int index, unsigned int rate, RtAudioOutput* self,
             std::string& error) {
    RtAudio::StreamParameters parameters;
    parameters.deviceId = index;
    parameters.nChannels = 1;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_SCHEDULE_REALTIME;
    options.streamName = "Velloquarnite";
    unsigned int frames = kBufferFrames;
    try {
        tLastError.clear();
        audio.openStream(&parameters, nullptr, RTAUDIO_FLOAT32, rate, &frames,
                         &RtAudioOutput::callback, self, &options, &noteError);
        if (!audio.isStreamOpen()) {
            error = tLastError.empty() ? "the stream did not open" : tLastError;
            return false;
        }
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        return false;
    }
}

}  // namespace

bool rtAudioErrorEndsStream(RtAudioError::Type type, const char* text) {
    // RtAudio aborts the stream itself on anything but a warning. Of the
    // warnings, only the under-run it recovered from (the device prepared
    // again; the next callback carries RTAUDIO_OUTPUT_UNDERFLOW, counted there)
    // leaves a stream that plays: a failed recovery, a device gone or a server
    // that no longer takes samples is reported as a warning too, on every cycle.
    static constexpr char kRecoveredUnderrun[] =
        "RtApiAlsa::callbackEvent: audio write error, underrun.";
    return type != RtAudioError::WARNING || std::strcmp(text, kRecoveredUnderrun) != 0;
}

std::vector<std::string> rtAudioOutputDeviceNames(AudioBackend backend) {
    std::lock_guard lock(rtAudioProbeLock());
    std::vector<std::string> names;
    if (auto audio = makeAudio(backend)) {
        for (const FoundDevice& device : outputDevices(*audio)) {
            names.push_back(device.info.name);
        }
    }
    return names;
}

std::vector<unsigned int> sampleRateCandidates(unsigned int deviceRate,
                                               const std::vector<unsigned int>& listed,
                                               unsigned int currentRate) {
    const auto isListed = [&](unsigned int rate) {
        return std::find(listed.begin(), listed.end(), rate) != listed.end();
    };
    const auto isCommon = [](unsigned int rate) {
        return std::find(std::begin(kCommonRates), std::end(kCommonRates), rate) !=
               std::end(kCommonRates);
    };
    std::vector<unsigned int> rates;
    const auto add = [&](unsigned int rate) {
        if (rate != 0 && std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            rates.push_back(rate);
        }
    };
    if (isListed(deviceRate)) {
        add(deviceRate);
    }
    if (isListed(currentRate) && isCommon(currentRate)) {
        add(currentRate);
    }
    for (const unsigned int rate : kCommonRates) {
        if (isListed(rate)) {
            add(rate);
        }
    }
    for (const unsigned int rate : kCommonRates) {
        add(rate);
    }
    return rates;
}

namespace {

// The device named `deviceName` on a new RtAudio of the back end; null with a
// reason when there is none.
std::unique_ptr<RtAudio> findDevice(AudioBackend backend, const std::string& deviceName,
                                    FoundDevice& found, std::string& error) {
    auto audio = makeAudio(backend);
    if (!audio) {
        error = "this audio back end is not available";
        return nullptr;
    }
    const std::vector<FoundDevice> devices = outputDevices(*audio);
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const FoundDevice& d) {
        return d.info.name == deviceName;
    });
    if (device == devices.end()) {
        error = "the device is not present";
        return nullptr;
    }
    found = *device;
    return audio;
}

}  // namespace

std::unique_ptr<RtAudioOutput> RtAudioOutput::openAt(std::unique_ptr<RtAudio> audio,
                                                     unsigned int index,
                                                     const std::vector<unsigned int>& rates,
                                                     std::string& error) {
    // The stream's user data must be the output itself, so build it first and
    // open the stream on its RtAudio.
    RtAudio& handle = *audio;
    auto output = std::make_unique<RtAudioOutput>(std::move(audio), 0.0);
    error = "no sample rate to ask for";
    for (const unsigned int rate : rates) {
        if (tryOpen(handle, index, rate, output.get(), error)) {
            output->sampleRate_ = handle.getStreamSampleRate();
            return output;
        }
    }
    return nullptr;
}

std::unique_ptr<RtAudioOutput> RtAudioOutput::open(AudioBackend backend,
                                                   const std::string& deviceName,
                                                   double currentRate, std::string& error) {
    std::lock_guard lock(rtAudioProbeLock());
    FoundDevice device;
    auto audio = findDevice(backend, deviceName, device, error);
    if (!audio) {
        return nullptr;
    }
    return openAt(std::move(audio), device.index,
                  sampleRateCandidates(device.info.preferredSampleRate, device.info.sampleRates,
                                       static_cast<unsigned int>(currentRate)),
                  error);
}

std::unique_ptr<RtAudioOutput> RtAudioOutput::openAtFirstRate(
    AudioBackend backend, const std::string& deviceName, const std::vector<unsigned int>& rates,
    std::string& error) {
    std::lock_guard lock(rtAudioProbeLock());
    FoundDevice device;
    auto audio = findDevice(backend, deviceName, device, error);
    return audio ? openAt(std::move(audio), device.index, rates, error) : nullptr;
}

RtAudioOutput::RtAudioOutput(std::unique_ptr<RtAudio> audio, double sampleRate)
    : audio_(std::move(audio)), sampleRate_(sampleRate) {}

RtAudioOutput::~RtAudioOutput() {
    try {
        if (audio_->isStreamRunning()) {
            audio_->abortStream();
        }
        if (audio_->isStreamOpen()) {
            audio_->closeStream();
        }
    } catch (const RtAudioError&) {
        // Closing a stream whose device went away: nothing left to release.
    }
}

bool RtAudioOutput::start(RenderFunction render, void* context, std::string& error) {
    context_.store(context);
    render_.store(render);
    try {
        tLastError.clear();
        audio_->startStream();
        if (!audio_->isStreamRunning()) {
            error = tLastError.empty() ? "the stream did not start" : tLastError;
            return false;
        }
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        return false;
    }
}

bool RtAudioOutput::alive() const {
    return audio_->isStreamRunning() && !failed_.load();
}

int RtAudioOutput::callback(void* output, void* /*input*/, unsigned int frames,
                            double /*streamTime*/, RtAudioStreamStatus status, void* self) {
    auto* me = static_cast<RtAudioOutput*>(self);
    tServing = me;
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0) {
        me->underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    auto* buffer = static_cast<float*>(output);
    const RenderFunction render = me->render_.load();
    // After a failure the buffers go nowhere: the signal is not rendered, so it
    // keeps its position for the stream opened when the server is back.
    if (render == nullptr || me->failed_.load(std::memory_order_relaxed)) {
        std::memset(buffer, 0, sizeof(float) * frames);
        return 0;
    }
    render(me->context_.load(), buffer, frames);
    return 0;
}

}  // namespace vq
