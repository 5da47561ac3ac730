/*
 * Ties the timecode signal generator to an audio output and to the saved preferences. The output
 * pulls samples from signal_, while the methods here steer both: start and stop act on the output,
 * pause and unpause on the signal. When the encoder follows the wall clock, position and holding
 * no longer apply, so several methods branch on that first. Methods named "set" also save a
 * preference where a "use" counterpart applies the value without saving.
 */
#include "ltc/LTCEncoderObject.h"

#include <algorithm>

#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {

LTCEncoderObject::LTCEncoderObject(std::shared_ptr<jackio::JackSession> jack)
    : signal_(frameRate(), 44100.0), output_(std::move(jack), signal_) {
    // A new user's LTC goes nowhere until they say where: full-level timecode
    // on the desktop's speakers (the first PulseAudio device) is never wanted.
    const std::uint32_t unconnected =
        audioDeviceIdentifier(AudioBackend::Jack, kJackUnconnectedName);
    // Stored as a long; the identifier is its low 32 bits either way round.
    audioDeviceID_ = static_cast<std::uint32_t>(UserDefaultsUtil::getLongForKey(
        prefs::kEncoderDevice, static_cast<std::int32_t>(unconnected)));
    audioDeviceName_ = UserDefaultsUtil::getStringForKey(prefs::kEncoderDeviceName, "");
    // A JACK port is there from now on, for the user to patch before starting.
    output_.choose({audioDeviceID_, audioDeviceName_});
    signal_.setLevelDbfs(levelToDbfs(volume_));
    signal_.setTimeSource(&timeSource());
    const std::optional<std::uint32_t> hex =
        readUserBitsHex(UserDefaultsUtil::getStringForKey(prefs::kLtcUserBitsHex, ""));
    // Saved text that yields no value counts as 0, so the user bits are set in either case.
    signal_.setUserBits(
        {userBitsKindForValue(UserDefaultsUtil::getIntForKey(prefs::kLtcUserBits, 0)),
         hex.value_or(0)});
}

void LTCEncoderObject::setTimeSource(std::shared_ptr<TimeSource> source) {
    TimecodeEncoder::setTimeSource(std::move(source));
    // signal_ is given a plain pointer, so it has to be pointed at the new source once the base
    // class has taken it over.
    signal_.setTimeSource(&timeSource());
}

void LTCEncoderObject::setUserBits(const UserBits& bits) {
    signal_.setUserBits(bits);
    UserDefaultsUtil::saveInt(static_cast<std::int32_t>(bits.kind), prefs::kLtcUserBits);
    UserDefaultsUtil::saveString(userBitsHexText(bits.hex), prefs::kLtcUserBitsHex);
}

// Stops while output_ and signal_ both still exist, since the output was built on the signal.
LTCEncoderObject::~LTCEncoderObject() {
    stop();
}

float LTCEncoderObject::map(float value, float inMin, float inMax, float outMin, float outMax) {
    // An empty input range would divide by zero below.
    if (inMin == inMax) {
        return outMin;
    }
    return outMin + (outMax - outMin) * (value - inMin) / (inMax - inMin);
}

std::int32_t LTCEncoderObject::renderAudioForList(float* buffer, std::uint32_t numberFrames) {
    signal_.renderAudio(buffer, numberFrames);
    return 0;
}

void LTCEncoderObject::start() {
    TimecodeEncoder::start();
    // A hold may remain from a pause made before the wall clock was followed; the time of day
    // cannot wait, so it is lifted and the signal realigned.
    if (followsWallClock()) {
        signal_.release();
        signal_.realign();
    }
    willChange("isPlaying");
    output_.start({audioDeviceID_, audioDeviceName_});
    didChange("isPlaying");
}

void LTCEncoderObject::stop() {
    TimecodeEncoder::stop();
    willChange("isPlaying");
    output_.stop();
    didChange("isPlaying");
}

void LTCEncoderObject::pause() {
    TimecodeEncoder::pause();
    if (followsWallClock()) {
        return;  // the time of day cannot be held
    }
    signal_.hold();
}

void LTCEncoderObject::unpause() {
    TimecodeEncoder::unpause();
    // Done in either mode, because the mode may have changed since pause() held the signal.
    signal_.release();
}

// A missing encoder is reported first, then whatever the output has to say, and the base class's
// text only when the output has nothing.
std::string LTCEncoderObject::statusText() const {
    if (!signal_.valid()) {
        return "LTC output: cannot create the LTC encoder";
    }
    std::string output = output_.statusText();
    return output.empty() ? TimecodeEncoder::statusText() : output;
}

double LTCEncoderObject::currentTimeSeconds() const {
    if (followsWallClock()) {
        return sumFields(timeOfDayLabelNow(), frameRate());
    }
    return signal_.positionSeconds();
}

void LTCEncoderObject::setCurrentTimeSeconds(double seconds) {
    // A position set while following the wall clock is ignored.
    if (!followsWallClock()) {
        signal_.setPositionSeconds(seconds);
    }
}

// Turns the position into a frame number, shifts it by the source's offset and formats the label:
// 10 s at 25 frames a second is frame 250 before the offset. currentTimeSeconds() returns the
// position without that offset, so the two can differ.
std::optional<std::string> LTCEncoderObject::currentTimeString() const {
    const FrameRate& rate = frameRate();
    if (followsWallClock()) {
        return formatTimecode(timeOfDayLabelNow(), rate);
    }
    // What goes out: the position with the offset.
    return formatTimecode(
        labelOfFrame(timeSource().offsetWithinDay(frameAt(signal_.positionSeconds(), rate), rate),
                     rate),
        rate);
}

void LTCEncoderObject::setFrameRate(const FrameRate& rate) {
    TimecodeEncoder::setFrameRate(rate);
    // Passes on the rate the base class holds after the call rather than the argument.
    signal_.setFrameRate(frameRate());
}

// Linear in decibels: level 0 gives kLevelFloorDbfs, 0.5 half of it and 1 gives 0 dBFS. Levels
// outside 0 to 1 are clamped first. dbfsToLevel is the inverse within that range.
float LTCEncoderObject::levelToDbfs(float level) {
    return map(std::clamp(level, 0.0f, 1.0f), 0.0f, 1.0f, kLevelFloorDbfs, 0.0f);
}

float LTCEncoderObject::dbfsToLevel(float dbfs) {
    return map(std::clamp(dbfs, kLevelFloorDbfs, 0.0f), kLevelFloorDbfs, 0.0f, 0.0f, 1.0f);
}

void LTCEncoderObject::setVolume(float volume) {
    useVolume(volume);
    UserDefaultsUtil::saveFloat(volume, prefs::kEncoderVolume);
}

// Only the signal's level is clamped: with 1.5, volume_ keeps 1.5 while the signal gets 0 dBFS.
void LTCEncoderObject::useVolume(float volume) {
    volume_ = volume;
    signal_.setLevelDbfs(levelToDbfs(volume));
}

void LTCEncoderObject::setAudioDeviceID(std::uint32_t identifier) {
    // Comes first because it works out audioDeviceName_, which is saved below.
    useAudioDevice(identifier);
    UserDefaultsUtil::saveLong(identifier, prefs::kEncoderDevice);
    UserDefaultsUtil::saveString(audioDeviceName_, prefs::kEncoderDeviceName);
}

// Ends in start() whether or not the output was running before. Both fields are set by then, since
// start() hands them to the output.
void LTCEncoderObject::useAudioDevice(std::uint32_t identifier) {
    stop();
    // A device picked again while missing keeps the name it was last seen by.
    std::string name = identifier == audioDeviceID_ ? audioDeviceName_ : std::string();
    for (const AudioDeviceEntry& entry : allAudioDeviceOutputNamesAndIDs(output_.jack())) {
        if (entry.identifier == identifier) {
            name = entry.name;
        }
    }
    audioDeviceID_ = identifier;
    audioDeviceName_ = std::move(name);
    start();
}

std::string LTCEncoderObject::outputName() const {
    std::string port = output_.portText();
    return port.empty() ? audioDeviceName() : port;
}

// Prefers the name the output itself reports, then the one saved or found when the device was
// picked. The result may still be empty for a device not seen yet.
std::string LTCEncoderObject::audioDeviceName() const {
    if (std::string seen = output_.deviceName(); !seen.empty()) {
        return seen;
    }
    if (!audioDeviceName_.empty()) {
        return audioDeviceName_;
    }
    // Some JACK devices have a name known without a server.
    return fixedJackDeviceName(audioDeviceID_);
}

std::vector<AudioDeviceEntry> LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(
    jackio::JackSession* jack) {
    std::vector<AudioDeviceEntry> entries;
    for (AudioDeviceInfo& device : listOutputDevices(jack)) {
        entries.push_back(std::move(device.entry));
    }
    return entries;
}

// Lists the devices anew on each call, so positions match those of allAudioDeviceOutputNamesAndIDs
// only while the set of devices stays the same.
std::vector<std::uint32_t> LTCEncoderObject::allAudioDeviceOutputIDs(jackio::JackSession* jack) {
    std::vector<std::uint32_t> ids;
    for (const AudioDeviceInfo& device : listOutputDevices(jack)) {
        ids.push_back(device.entry.identifier);
    }
    return ids;
}

}  // namespace vq
