#include "app/SystemOutputKinds.h"

#include "app/LtcPane.h"
#include "app/MtcPane.h"
#include "app/NtcPane.h"
#include "core/PreferenceKeys.h"
#include "core/UserDefaultsUtil.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"

namespace vq {
namespace {

constexpr float kDefaultVolume = 0.8f;
constexpr std::int32_t kNtcValue = 2;

Output makeLtc(const std::shared_ptr<jackio::JackSession>& jack) {
    auto ltc = std::make_shared<LTCEncoderObject>(jack);
    ltc->setVolume(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, kDefaultVolume));
    LtcOutputControl& control = *ltc;
    return {ltc, [&control, jack] {
                return new LtcPane(control,
                                   LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get()));
            }};
}

Output makeMtc(const std::shared_ptr<jackio::JackSession>& jack) {
    auto mtc = std::make_shared<MTCEncoderObject>(jack);
    const MtcOutputInfo& info = *mtc;
    return {mtc, [&info] { return new MtcPane(info); }};
}

Output makeNtc() {
    auto ntc = std::make_shared<NTCEncoderObject>();
    const NtcOutputInfo& info = *ntc;
    return {ntc, [&info] { return new NtcPane(info); }};
}

}  // namespace

OutputKinds systemOutputKinds(std::shared_ptr<jackio::JackSession> jack) {
    return OutputKinds(
        {
            {0, "ltc", "LTC", "LTC (audio)", [jack] { return makeLtc(jack); }},
            {1, "mtc", "MTC", "MTC (MIDI)", [jack] { return makeMtc(jack); }},
            {kNtcValue, "ntc", "NTC", "NTC (network)", [] { return makeNtc(); }},
        },
        kNtcValue);
}

}  // namespace vq
