/*
 * Turns stored kind tags into encoder kinds and builds the functions that create encoders and list
 * audio devices. Both functions hold the JACK session by shared pointer, so it lives at least as
 * long as any copy of them.
 */
#include "app/EncoderSource.h"

#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"

namespace vq {

EncoderKind encoderKindForTag(std::int32_t tag) {
    switch (tag) {
        case 0:
            return EncoderKind::LTC;
        case 1:
            return EncoderKind::MTC;
        default:
            return EncoderKind::NTC;
    }
}

EncoderSource systemEncoderSource(std::shared_ptr<jackio::JackSession> jack) {
    EncoderSource source;
    source.create = [jack](EncoderKind kind) -> std::unique_ptr<TimecodeEncoder> {
        switch (kind) {
            case EncoderKind::LTC:
                return std::make_unique<LTCEncoderObject>(jack);
            case EncoderKind::MTC:
                return std::make_unique<MTCEncoderObject>(jack);
            case EncoderKind::NTC:
                // NTC takes no JACK session; it shares the return below with any value outside the
                // enum.
                break;
        }
        return std::make_unique<NTCEncoderObject>();
    };
    source.audioDevices = [jack] {
        return LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get());
    };
    return source;
}

}  // namespace vq
