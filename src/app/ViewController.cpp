#include "app/ViewController.h"

#include <QComboBox>
#include <QLineEdit>
#include <array>

#include "app/TimecodeSlider.h"
#include "core/PreferenceKeys.h"
#include "core/TimecodeText.h"
#include "core/UserDefaultsUtil.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"

namespace vq {
namespace {

constexpr int kDisplayIntervalMs = 33;  // about 1/30 s
constexpr float kDefaultVolume = 0.8f;
constexpr float kDefaultTimelineStart = 0.0f;
constexpr float kDefaultTimelineEnd = 300.0f;
constexpr std::array<const char*, 5> kEncoderKeys = {"encoder", "ltcEncoder", "mtcEncoder",
                                                     "ntcEncoder", "tabIndex"};

}  // namespace

ViewController::ViewController(EncoderSource source, ViewControls controls, QObject* parent)
    : QObject(parent), source_(std::move(source)), controls_(controls) {
    displayTimer_.setInterval(kDisplayIntervalMs);
    displayTimer_.setTimerType(Qt::PreciseTimer);
    connect(&displayTimer_, &QTimer::timeout, this, &ViewController::updateDisplay);
}

ViewController::~ViewController() {
    displayTimer_.stop();
    // The encoder goes first, while the controls it might be shown in still exist.
    std::shared_ptr<TimecodeEncoder> last;
    {
        std::lock_guard lock(encoderLock_);
        last = std::move(encoder_);
    }
}

void ViewController::viewDidLoad() {
    for (const AudioDeviceEntry& device : source_.audioDevices()) {
        // The tag is the identifier read as a signed integer, as the chooser
        // carries int tags; the device pane converts it back.
        controls_.audioDevicePopupButton->addItem(QString::fromStdString(device.name),
                                                  static_cast<int>(device.identifier));
    }
    // A QTimer on the main thread keeps firing while the slider is dragged (plain
    // mouse events) and while a menu is open (a nested loop that serves timers).
    displayTimer_.start();

    // Stored kinds other than 0 and 1 make an NTC encoder, so they select its entry.
    const std::int32_t storedKind = UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0);
    controls_.encoderPopupButton->setCurrentIndex(static_cast<int>(encoderKindForTag(storedKind)));
    controls_.timecodeSlider->setMinValue(
        UserDefaultsUtil::getFloatForKey(prefs::kTimelineStart, kDefaultTimelineStart));
    controls_.timecodeSlider->setMaxValue(
        UserDefaultsUtil::getFloatForKey(prefs::kTimelineEnd, kDefaultTimelineEnd));
    const std::int32_t storedEnd = UserDefaultsUtil::getIntForKey(prefs::kTimelineEndAction, 0);
    timelineEnd_ = storedEnd == 1   ? TimelineEnd::Stop
                   : storedEnd == 2 ? TimelineEnd::Loop
                                    : TimelineEnd::KeepRunning;
    setupEncoder();
}

void ViewController::announceEncoderChange(Change phase) {
    for (const char* key : kEncoderKeys) {
        phase == Change::Will ? willChange(key) : didChange(key);
    }
}

void ViewController::setupEncoder() {
    announceEncoderChange(Change::Will);
    const EncoderKind kind =
        encoderKindForTag(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0));
    // The old encoder is torn down before the new one exists, so that two
    // encoders never hold the same JACK port, UDP port or service name.
    std::shared_ptr<TimecodeEncoder> old;
    {
        std::lock_guard lock(encoderLock_);
        old = std::move(encoder_);
    }
    old.reset();
    std::shared_ptr<TimecodeEncoder> created = source_.create(kind);
    {
        std::lock_guard lock(encoderLock_);
        encoder_ = std::move(created);
        kind_ = kind;
    }
    encoder_->setFrameRate(
        frameRateForTag(UserDefaultsUtil::getIntForKey(prefs::kEncoderFps, kDefaultFrameRateTag)));
    if (LTCEncoderObject* ltc = ltcEncoder()) {
        ltc->setVolume(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, kDefaultVolume));
    }
    if (UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false)) {
        encoder_->start();
    }
    announceEncoderChange(Change::Did);
}

void ViewController::setTimelineEnd(TimelineEnd action) {
    timelineEnd_ = action;
    UserDefaultsUtil::saveInt(static_cast<std::int32_t>(action), prefs::kTimelineEndAction);
}

// Checked on the display tick: the end is met within one tick (33 ms), which
// is what a user watching the clock can tell.
void ViewController::applyTimelineEnd() {
    if (timelineEnd_ == TimelineEnd::KeepRunning ||
        encoder_->playbackState() != PlaybackState::Playing ||
        encoder_->currentTimeSeconds() < controls_.timecodeSlider->maxValue()) {
        return;
    }
    if (timelineEnd_ == TimelineEnd::Stop) {
        stop();
    } else {
        encoder_->setCurrentTimeSeconds(controls_.timecodeSlider->minValue());
    }
}

void ViewController::updateDisplay() {
    if (!encoder_) {
        return;
    }
    applyTimelineEnd();
    const QString text =
        QString::fromStdString(encoder_->currentTimeString().value_or(std::string()));
    if (controls_.timecodeTextField) {
        controls_.timecodeTextField->setText(text);
    }
    emit timeShown(text);
    controls_.timecodeSlider->setDoubleValue(encoder_->currentTimeSeconds());
}

void ViewController::storeRunningState() {
    UserDefaultsUtil::saveFloat(encoder_->isPlaying() ? 1.0f : 0.0f, prefs::kEncoderPlaying);
}

// One transport for every kind: start only from stopped, pause only while
// playing, resume only while paused.
void ViewController::start() {
    if (!encoder_ || encoder_->playbackState() != PlaybackState::Stopped) {
        return;
    }
    encoder_->start();
    storeRunningState();
}

void ViewController::pause() {
    if (encoder_ && encoder_->playbackState() == PlaybackState::Playing) {
        encoder_->pause();
    }
}

void ViewController::unpause() {
    if (encoder_ && encoder_->playbackState() == PlaybackState::Paused) {
        encoder_->unpause();
    }
}

void ViewController::stop() {
    if (!encoder_) {
        return;
    }
    encoder_->stop();
    storeRunningState();
}

void ViewController::updateEncoder() {
    if (!encoder_) {
        return;
    }
    const double position = encoder_->currentTimeSeconds();
    const bool paused = encoder_->playbackState() == PlaybackState::Paused;
    encoder_->stop();
    UserDefaultsUtil::saveInt(controls_.encoderPopupButton->currentData().toInt(),
                              prefs::kEncoderType);
    setupEncoder();
    encoder_->setCurrentTimeSeconds(position);
    if (paused) {
        encoder_->pause();
    }
}

void ViewController::addEncoderKinds(QComboBox& encoderPopupButton) {
    encoderPopupButton.addItem(tr("LTC (audio)"), static_cast<int>(EncoderKind::LTC));
    encoderPopupButton.addItem(tr("MTC (MIDI)"), static_cast<int>(EncoderKind::MTC));
    encoderPopupButton.addItem(tr("NTC (network)"), static_cast<int>(EncoderKind::NTC));
}

void ViewController::setFrameRate(std::int32_t tag) {
    const FrameRate& rate = frameRateForTag(tag);
    encoder_->setFrameRate(rate);
    UserDefaultsUtil::saveInt(rate.tag, prefs::kEncoderFps);
}

void ViewController::setCurrentTime(double seconds) {
    encoder_->setCurrentTimeSeconds(seconds);
}

double ViewController::stringToSeconds(const QString& text) const {
    return vq::stringToSeconds(text.toStdString(), encoder_->frameRate());
}

void ViewController::validateSettings(const QStringList& texts) {
    if (texts.size() != 3) {
        return;
    }
    applyTimeline(stringToSeconds(texts[0]), stringToSeconds(texts[1]), stringToSeconds(texts[2]));
}

void ViewController::applyTimeline(double goTo, double typedStart, double end) {
    TimecodeSlider& slider = *controls_.timecodeSlider;

    if (typedStart >= 0.0) {
        slider.setMinValue(typedStart);
        UserDefaultsUtil::saveFloat(static_cast<float>(slider.minValue()), prefs::kTimelineStart);
    }
    // A start that is not a time leaves the timeline's start where it is; the
    // end and the current time are then checked against that start, not -1.
    const double start = typedStart >= 0.0 ? typedStart : slider.minValue();
    if (end >= 0.0 && end > start) {
        slider.setMaxValue(end);
        UserDefaultsUtil::saveFloat(static_cast<float>(slider.maxValue()), prefs::kTimelineEnd);
    }
    if (end <= start + 1.0) {
        slider.setMaxValue(start + 1.0);
        UserDefaultsUtil::saveFloat(static_cast<float>(slider.maxValue()), prefs::kTimelineEnd);
    }
    if (goTo >= 0.0) {
        encoder_->setCurrentTimeSeconds(goTo);
    } else {
        const double now = encoder_->currentTimeSeconds();
        if (now < start || now > end) {
            encoder_->setCurrentTimeSeconds(start);
        }
    }
}

std::shared_ptr<TimecodeEncoder> ViewController::encoder() const {
    std::lock_guard lock(encoderLock_);
    return encoder_;
}

LTCEncoderObject* ViewController::ltcEncoder() const {
    return dynamic_cast<LTCEncoderObject*>(encoder_.get());
}

MTCEncoderObject* ViewController::mtcEncoder() const {
    return dynamic_cast<MTCEncoderObject*>(encoder_.get());
}

NTCEncoderObject* ViewController::ntcEncoder() const {
    return dynamic_cast<NTCEncoderObject*>(encoder_.get());
}

std::int32_t ViewController::tabIndex() const {
    return static_cast<std::int32_t>(kind_);
}

}  // namespace vq
