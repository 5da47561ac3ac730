#include "app/SystemOutputKinds.h"

#include <QString>
#include <QStringList>

#include "app/ArtNetPane.h"
#include "app/LtcPane.h"
#include "app/MtcPane.h"
#include "app/NtcPane.h"
#include "artnet/ArtNetEncoderObject.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {
namespace {

constexpr float kDefaultVolume = 0.8f;
constexpr std::int32_t kNtcValue = 2;

Output makeLtc(const std::shared_ptr<jackio::JackSession>& jack) {
    auto ltc = std::make_shared<LTCEncoderObject>(jack);
    ltc->setVolume(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, kDefaultVolume));
    LtcOutputControl& control = *ltc;
    return {ltc, [&control, jack] {
                return new LtcPane(control, [jack] {
                    return LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get());
                });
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

Output makeArtNet(const ArtNetOverrides& overrides) {
    artnet::ArtNetSettings settings = storedArtNetSettings();
    if (overrides.interfaceName) {
        settings.interfaceName = *overrides.interfaceName;
    }
    if (!overrides.unicast.empty()) {
        settings.unicast = overrides.unicast;
    }
    auto encoder = std::make_shared<ArtNetEncoderObject>(std::move(settings));
    ArtNetEncoderObject& raw = *encoder;
    return {encoder, [&raw] { return new ArtNetPane(raw, raw); }};
}

}  // namespace

OutputKinds systemOutputKinds(std::shared_ptr<jackio::JackSession> jack, ArtNetOverrides artnet) {
    return OutputKinds(
        {
            {0, "ltc", "LTC", "LTC (audio)", [jack] { return makeLtc(jack); }},
            {1, "mtc", "MTC", "MTC (MIDI)", [jack] { return makeMtc(jack); }},
            {kNtcValue, "ntc", "NTC", "NTC (network)", [] { return makeNtc(); }},
            {3, "artnet", "Art-Net", "Art-Net (network)", [artnet] { return makeArtNet(artnet); }},
        },
        kNtcValue);
}

artnet::ArtNetSettings storedArtNetSettings() {
    artnet::ArtNetSettings settings;
    settings.interfaceName = UserDefaultsUtil::getStringForKey(prefs::kArtNetInterface, "");
    const QString unicast =
        QString::fromStdString(UserDefaultsUtil::getStringForKey(prefs::kArtNetUnicast, ""));
    for (const QString& address : unicast.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        settings.unicast.push_back(address.toStdString());
    }
    return settings;
}

void storeArtNetSettings(const artnet::ArtNetSettings& settings) {
    UserDefaultsUtil::saveString(settings.interfaceName, prefs::kArtNetInterface);
    std::string unicast;
    for (const std::string& address : settings.unicast) {
        unicast += (unicast.empty() ? "" : " ") + address;
    }
    UserDefaultsUtil::saveString(unicast, prefs::kArtNetUnicast);
}

}  // namespace vq
