#include "ltc/AudioOutput.h"

#include "ltc/JackAudioOutput.h"
#include "ltc/RtAudioOutput.h"

namespace vq {

std::unique_ptr<AudioOutput> openAudioOutput(const AudioDeviceInfo& device,
                                             jackio::JackSession* jack, double currentRate,
                                             std::string& error) {
    if (device.backend == AudioBackend::Jack) {
        if (jack == nullptr) {
            error = "JACK is not in use";
            return nullptr;
        }
        // A JACK graph runs at its own rate only; the encoder follows it.
        return JackAudioOutput::open(*jack, device.backendName, error);
    }
    return RtAudioOutput::open(device.backend, device.backendName, currentRate, error);
}

}  // namespace vq
