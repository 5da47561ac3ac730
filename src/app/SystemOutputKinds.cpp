/*
 * Builds the table of output kinds and the functions behind it. A check function judges one key
 * and value at a time and returns an empty string or the reason for refusal. A maker turns a
 * configuration into an encoder plus a function that creates the matching pane. The volume and the
 * Art-Net settings fall back to preferences when the configuration lacks them. The last two
 * functions read and write the Art-Net preferences and must agree on how the address list is
 * packed into one string.
 */
#include "app/SystemOutputKinds.h"

#include <QString>
#include <QStringList>
#include <optional>

#include "app/AppOptions.h"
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

constexpr double kDefaultVolume = 0.8;
constexpr std::int32_t kNtcValue = 2;

std::string checkLtc(std::string_view key, std::string_view value) {
    if (key == "level" && !readLevelDbfs(value)) {
        return "takes dBFS from -40 to 0";
    }
    if (key == "device" && value.empty()) {
        return "takes a device name --list-devices shows";
    }
    return {};
}

std::string checkArtNet(std::string_view key, std::string_view value) {
    if (key == "to" && !isIpv4Address(value)) {
        return "takes an IPv4 address";
    }
    if (key == "interface" && value.empty()) {
        return "takes a network interface's name";
    }
    return {};
}

Output makeLtc(const std::shared_ptr<jackio::JackSession>& jack,
               const engine::OutputConfig& config) {
    auto ltc = std::make_shared<LTCEncoderObject>(jack);
    if (const auto name = config.setting("device")) {
        // Names are matched exactly; one that matches no entry leaves the encoder on the device it
        // already has, without an error.
        for (const AudioDeviceEntry& entry :
             LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack.get())) {
            if (entry.name == *name && entry.identifier != ltc->audioDeviceID()) {
                ltc->useAudioDevice(entry.identifier);  // the output's own, not the stored choice
            }
        }
    }
    const auto level = config.setting("level");
    // A configured level is dereferenced untested, so it must have passed checkLtc. Without one,
    // the volume comes from the preferences.
    ltc->useVolume(level ? LTCEncoderObject::dbfsToLevel(static_cast<float>(*readLevelDbfs(*level)))
                         : static_cast<float>(UserDefaultsUtil::getNumberForKey(
                               prefs::kEncoderVolume, kDefaultVolume, 0.0, 1.0)));
    // The pane function holds the encoder only by reference and does not keep it alive, so it may
    // run only while the encoder exists. The session is captured by value and lives at least as
    // long as the function.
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
    auto ntc = std::make_shared<NTCEncoderObject>(
        UserDefaultsUtil::getStringForKey(prefs::kNtcKeyFile, ""));
    const NtcOutputInfo& info = *ntc;
    return {ntc, [&info] { return new NtcPane(info); }};
}

// Later steps overwrite earlier ones: with eth0 stored, eth1 given for the run and eth2 set on the
// output, the encoder gets eth2. Interface and unicast list are decided separately, so they can
// come from different places.
Output makeArtNet(const ArtNetOverrides& overrides, const engine::OutputConfig& config) {
    artnet::ArtNetSettings settings = storedArtNetSettings();
    if (overrides.interfaceName) {
        settings.interfaceName = *overrides.interfaceName;
    }
    if (!overrides.unicast.empty()) {
        settings.unicast = overrides.unicast;
    }
    // What the output itself names wins over the run's and the stored choice.
    if (const auto name = config.setting("interface")) {
        settings.interfaceName = *name;
    }
    // The list is replaced as a whole, not merged: with a and b stored and c configured, just c
    // remains.
    if (const auto to = config.settingAll("to"); !to.empty()) {
        settings.unicast = to;
    }
    auto encoder = std::make_shared<ArtNetEncoderObject>(std::move(settings));
    ArtNetEncoderObject& raw = *encoder;
    return {encoder, [&raw] { return new ArtNetPane(raw, raw); }};
}

}  // namespace

// Session and overrides are captured by value, so the makers can run after this call has returned.
OutputKinds systemOutputKinds(std::shared_ptr<jackio::JackSession> jack, ArtNetOverrides artnet) {
    return OutputKinds(
        {
            {0,
             "ltc",
             "LTC",
             "LTC (audio)",
             [jack](const engine::OutputConfig& config) { return makeLtc(jack, config); },
             {"device", "level"},
             checkLtc,
             false,
             true},
            {1,
             "mtc",
             "MTC",
             "MTC (MIDI)",
             [jack](const engine::OutputConfig&) { return makeMtc(jack); },
             {"port"},
             {},
             false,
             true},
            // The master answers on a well-known port and announces one service.
            {kNtcValue,
             "ntc",
             "NTC",
             "NTC (network)",
             [](const engine::OutputConfig&) { return makeNtc(); },
             {},
             {},
             true},
            {3,
             "artnet",
             "Art-Net",
             "Art-Net (network)",
             [artnet](const engine::OutputConfig& config) { return makeArtNet(artnet, config); },
             {"to", "interface"},
             checkArtNet,
             false,
             true},
        },
        kNtcValue);
}

artnet::ArtNetSettings storedArtNetSettings() {
    artnet::ArtNetSettings settings;
    settings.interfaceName = UserDefaultsUtil::getStringForKey(prefs::kArtNetInterface, "");
    const QString unicast =
        QString::fromStdString(UserDefaultsUtil::getStringForKey(prefs::kArtNetUnicast, ""));
    // Empty parts are skipped, so an empty preference gives an empty list, not a list with one
    // blank address.
    for (const QString& address : unicast.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        settings.unicast.push_back(address.toStdString());
    }
    return settings;
}

void storeArtNetSettings(const artnet::ArtNetSettings& settings) {
    UserDefaultsUtil::saveString(settings.interfaceName, prefs::kArtNetInterface);
    std::string unicast;
    for (const std::string& address : settings.unicast) {
        // The space goes in only once something precedes it, so a and b become "a b". An address
        // holding a space would be read back as two.
        unicast += (unicast.empty() ? "" : " ") + address;
    }
    UserDefaultsUtil::saveString(unicast, prefs::kArtNetUnicast);
}

}  // namespace vq
