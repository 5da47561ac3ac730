#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/TimecodeEncoder.h"
#include "ltc/AudioDevices.h"

namespace vq {

namespace jackio {
class JackSession;
}

// The encoder kinds, as stored under PREFERENCES_ENCODER_TYPE and as the tags of
// the encoder chooser's entries.
enum class EncoderKind { LTC = 0, MTC = 1, NTC = 2 };

// 0 is LTC, 1 is MTC, every other value NTC.
EncoderKind encoderKindForTag(std::int32_t tag);

// Where the controller gets its encoders and the audio device list from. The
// program uses the real encoders on one shared JACK client; tests may hand in
// their own.
struct EncoderSource {
    std::function<std::unique_ptr<TimecodeEncoder>(EncoderKind)> create;
    std::function<std::vector<AudioDeviceEntry>()> audioDevices;
};

// The real encoders, LTC and MTC playing through the process's one JACK client,
// and the LTC encoder's device list.
EncoderSource systemEncoderSource(std::shared_ptr<jackio::JackSession> jack);

}  // namespace vq
