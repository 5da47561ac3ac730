/*
 * Carries choices between the command line, the stored preferences and the running controller.
 * storeCommandLineChoices writes preferences and has to run before the controller restores them;
 * followStoredSource and applyCommandLineTimes act on the controller itself. Source text passes
 * through followSourceText whether it was stored or comes from remote control, so both are checked
 * and kept in the same way.
 */
#include "app/RunOptions.h"

#include <algorithm>

#include "app/ViewController.h"
#include "chase/ChaseSources.h"
#include "jackio/JackSession.h"
#include "log/Log.h"
#include "ltc/LTCEncoderObject.h"
#include "ntc/NTCAuth.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {

// Order and duplicates are kept: a port named by --connect and again by an output comes out twice.
std::vector<std::string> jackConnections(const AppOptions& options) {
    std::vector<std::string> ports = options.connect;
    for (const engine::OutputConfig& output : options.outputs) {
        for (const std::string& port : output.settingAll("port")) {
            ports.push_back(port);
        }
    }
    return ports;
}

// The devices named by --output are checked before the first write, so a failure there leaves the
// preferences untouched. An option that was not given leaves its stored value alone.
std::string storeCommandLineChoices(const AppOptions& options, jackio::JackSession* jack) {
    for (const engine::OutputConfig& output : options.outputs) {
        const auto device = output.setting("device");
        if (!device) {
            continue;
        }
        const auto devices = LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack);
        if (std::none_of(devices.begin(), devices.end(),
                         [&](const auto& entry) { return entry.name == *device; })) {
            return "--output " + output.kind +
                   ": device takes a device name --list-devices shows, not '" + *device + "'";
        }
    }
    if (options.device) {
        const auto devices = LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack);
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& entry) {
            return entry.name == *options.device;
        });
        if (found == devices.end()) {
            return "--device takes a device name --list-devices shows, not '" + *options.device +
                   "'";
        }
        // The identifier is stored, not the name. When two devices share a name, the first one
        // listed is taken.
        UserDefaultsUtil::saveLong(found->identifier, prefs::kEncoderDevice);
    }
    if (options.ntcKeyFile) {
        // Refused here, with the reason, rather than found out by a master that
        // then does not send.
        if (!options.ntcKeyFile->empty()) {
            // The key is loaded just to learn whether it can be; the result is dropped and the
            // path is what gets stored. An exception becomes the returned reason.
            try {
                loadNtcKeyFile(*options.ntcKeyFile);
            } catch (const std::exception& e) {
                return std::string("--ntc-key-file: ") + e.what();
            }
        }
        UserDefaultsUtil::saveString(*options.ntcKeyFile, prefs::kNtcKeyFile);
    }
    if (options.kind) {
        // "That kind only", for this run and the next: a stored set gives way.
        UserDefaultsUtil::saveInt(*options.kind, prefs::kEncoderType);
        UserDefaultsUtil::saveString("", prefs::kOutputs);
    }
    if (options.rate != nullptr) {
        UserDefaultsUtil::saveInt(options.rate->tag, prefs::kEncoderFps);
    }
    if (options.timeMode) {
        UserDefaultsUtil::saveInt(static_cast<std::int32_t>(*options.timeMode), prefs::kTimeSource);
    }
    if (options.source) {
        // Free running and the time of day follow no input: stored as none.
        UserDefaultsUtil::saveString(
            options.source->chases() ? engine::sourceText(*options.source) : std::string(),
            prefs::kChaseSource);
    }
    if (options.offset) {
        UserDefaultsUtil::saveString(options.offset->storedText(), prefs::kTimeOffset);
    }
    if (options.userBits) {
        // A kind without digits keeps the digits typed before.
        UserDefaultsUtil::saveInt(static_cast<std::int32_t>(options.userBits->kind),
                                  prefs::kLtcUserBits);
        if (options.userBits->kind == UserBitsKind::Hex) {
            UserDefaultsUtil::saveString(userBitsHexText(options.userBits->hex),
                                         prefs::kLtcUserBitsHex);
        }
    }
    // The preference holds a level, not dBFS, hence the conversion before saving.
    if (options.levelDbfs) {
        UserDefaultsUtil::saveFloat(
            LTCEncoderObject::dbfsToLevel(static_cast<float>(*options.levelDbfs)),
            prefs::kEncoderVolume);
    }
    return {};
}

// Stored text that cannot be read costs a warning and no more: followSourceText refuses it before
// changing anything, so the controller keeps the source it has.
void followStoredSource(ViewController& controller, std::shared_ptr<jackio::JackSession> jack) {
    const std::string stored = UserDefaultsUtil::getStringForKey(prefs::kChaseSource, "");
    if (stored.empty()) {
        return;
    }
    const std::string problem = followSourceText(controller, std::move(jack), stored);
    if (!problem.empty()) {
        log::warning(log::lcApp, "the stored source is not one this program takes: " + problem);
    }
}

// Refused text changes neither the preference nor the engine. For "artnet:interface=eth0" the text
// is stored and a chase source is made from it; for "tod:zone=utc" an empty text is stored, the
// engine's source is cleared and the zone becomes the time mode.
std::string followSourceText(ViewController& controller, std::shared_ptr<jackio::JackSession> jack,
                             std::string_view text) {
    const engine::ReadSource read = engine::readSourceText(text, chase::availableSourceKinds());
    if (!read.config) {
        return read.error;
    }
    const engine::SourceConfig& config = *read.config;
    // Free running and the time of day follow no input: stored as none, as
    // --source stores them.
    UserDefaultsUtil::saveString(config.chases() ? engine::sourceText(config) : std::string(),
                                 prefs::kChaseSource);
    if (config.chases()) {
        controller.engine().setSource(chase::makeChaseSource(config, std::move(jack)),
                                      config.chase);
    } else {
        controller.engine().setSource(nullptr);
        controller.setTimeMode(
            config.kind == engine::SourceKind::TimeOfDay ? config.zone : TimeMode::FreeRunning);
    }
    return {};
}

// While the engine chases, the preference written by followSourceText describes the input, so the
// two must change together. Otherwise that preference is empty and the text is rebuilt from the
// time source's mode.
std::string sourceTextInUse(const ViewController& controller) {
    if (controller.engine().chasing()) {
        return UserDefaultsUtil::getStringForKey(prefs::kChaseSource, "");
    }
    engine::SourceConfig config;
    config.zone = controller.timeSource().mode();
    config.kind = controller.timeSource().isTimeOfDay() ? engine::SourceKind::TimeOfDay
                                                        : engine::SourceKind::Free;
    return engine::sourceText(config);
}

// The note about JACK and the status are independent: without a server, other devices can still be
// listed, and the status is then 0 with the note set.
DeviceList deviceList(jackio::JackSession* jack) {
    DeviceList list;
    for (const AudioDeviceEntry& entry : LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack)) {
        list.text += entry.name + "\n";
    }
    if (jack == nullptr || !jack->serverAvailable()) {
        list.missing = "no JACK server is running, so no JACK device is listed";
    }
    list.status = list.text.empty() ? 1 : 0;
    return list;
}

void applyCommandLineTimes(const AppOptions& options, ViewController& controller) {
    if (options.startAt) {
        // With a timeline of 0 to 3600 s, a start at 1800 keeps the end at 3600. A start at 7200
        // lies past the end, so the length of 3600 is added and the end becomes 10800. A start
        // equal to the old end is moved on in the same way.
        const double length = controller.timelineFinish() - controller.timelineStart();
        const double end = controller.timelineFinish() > *options.startAt
                               ? controller.timelineFinish()
                               : *options.startAt + length;
        controller.applyTimeline(*options.startAt, *options.startAt, end);
    }
    // Has to follow applyTimeline, which is given the start as its go-to time: done earlier, the
    // time placed here would be replaced by the start.
    if (options.goTo) {
        controller.setCurrentTime(*options.goTo);
    }
}

}  // namespace vq
