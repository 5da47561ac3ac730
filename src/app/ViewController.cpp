#include "app/ViewController.h"

#include <QComboBox>
#include <QLineEdit>
#include <array>

#include "app/TimecodeSlider.h"
#include "core/TimecodeText.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {
namespace {

constexpr int kDisplayIntervalMs = 33;  // about 1/30 s
constexpr float kDefaultTimelineStart = 0.0f;
constexpr float kDefaultTimelineEnd = 300.0f;
constexpr std::array<const char*, 2> kEncoderKeys = {"encoder", "kind"};

}  // namespace

ViewController::ViewController(OutputKinds kinds, ViewControls controls, QObject* parent)
    : QObject(parent), kinds_(std::move(kinds)), controls_(controls), kind_(&kinds_.all().front()) {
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
    // A QTimer on the main thread keeps firing while the slider is dragged (plain
    // mouse events) and while a menu is open (a nested loop that serves timers).
    displayTimer_.start();
    restoreStoredChoices();
    setupEncoder();
}

void ViewController::reloadPreferences() {
    const double position = encoder_ ? encoder_->currentTimeSeconds() : 0.0;
    restoreStoredChoices();
    setupEncoder();
    encoder_->setCurrentTimeSeconds(position);
    emit preferencesReloaded();
}

void ViewController::restoreStoredChoices() {
    // A stored value no kind has makes the fallback kind, so it selects that entry.
    const OutputKind& stored =
        kinds_.forValue(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0));
    controls_.encoderPopupButton->setCurrentIndex(
        controls_.encoderPopupButton->findData(stored.value));
    controls_.timecodeSlider->setMinValue(
        UserDefaultsUtil::getFloatForKey(prefs::kTimelineStart, kDefaultTimelineStart));
    controls_.timecodeSlider->setMaxValue(
        UserDefaultsUtil::getFloatForKey(prefs::kTimelineEnd, kDefaultTimelineEnd));
    const std::int32_t storedEnd = UserDefaultsUtil::getIntForKey(prefs::kTimelineEndAction, 0);
    timelineEnd_ = storedEnd == 1   ? TimelineEnd::Stop
                   : storedEnd == 2 ? TimelineEnd::Loop
                                    : TimelineEnd::KeepRunning;
    timeSource_->setMode(timeModeForValue(UserDefaultsUtil::getIntForKey(prefs::kTimeSource, 0)));
    timeSource_->setOffset(
        TimecodeOffset::fromStoredText(UserDefaultsUtil::getStringForKey(prefs::kTimeOffset, ""))
            .value_or(TimecodeOffset{}));
}

void ViewController::announceEncoderChange(Change phase) {
    for (const char* key : kEncoderKeys) {
        phase == Change::Will ? willChange(key) : didChange(key);
    }
}

void ViewController::setupEncoder() {
    announceEncoderChange(Change::Will);
    const OutputKind& kind =
        kinds_.forValue(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0));
    // The old encoder is torn down before the new one exists, so that two
    // encoders never hold the same JACK port, UDP port or service name.
    std::shared_ptr<TimecodeEncoder> old;
    {
        std::lock_guard lock(encoderLock_);
        old = std::move(encoder_);
    }
    makePane_ = nullptr;
    old.reset();
    Output created = kind.create();
    {
        std::lock_guard lock(encoderLock_);
        encoder_ = std::move(created.encoder);
        makePane_ = std::move(created.makePane);
        kind_ = &kind;
    }
    encoder_->setTimeSource(timeSource_);
    encoder_->setFrameRate(
        frameRateForTag(UserDefaultsUtil::getIntForKey(prefs::kEncoderFps, kDefaultFrameRateTag)));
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
    if (timelineEnd_ == TimelineEnd::KeepRunning || !transportApplies() ||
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
    timeSource_->refreshZone();
    encoder_->tick();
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
    if (encoder_ && transportApplies() && encoder_->playbackState() == PlaybackState::Playing) {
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

void ViewController::addEncoderKinds(const OutputKinds& kinds, QComboBox& encoderPopupButton) {
    for (const OutputKind& kind : kinds.all()) {
        encoderPopupButton.addItem(QString::fromStdString(kind.title), kind.value);
    }
}

void ViewController::setFrameRate(std::int32_t tag) {
    const FrameRate& rate = frameRateForTag(tag);
    encoder_->setFrameRate(rate);
    UserDefaultsUtil::saveInt(rate.tag, prefs::kEncoderFps);
}

void ViewController::setCurrentTime(double seconds) {
    if (transportApplies()) {
        encoder_->setCurrentTimeSeconds(seconds);
    }
}

void ViewController::setTimeMode(TimeMode mode) {
    UserDefaultsUtil::saveInt(static_cast<std::int32_t>(mode), prefs::kTimeSource);
    if (mode == timeSource_->mode() || !encoder_) {
        timeSource_->setMode(mode);
        return;
    }
    // The outputs read the mode when they start: a running one starts again.
    const bool running = encoder_->isPlaying();
    const bool paused = encoder_->isPaused();
    encoder_->stop();
    timeSource_->setMode(mode);
    if (running) {
        encoder_->start();
        if (paused && transportApplies()) {
            encoder_->pause();
        }
    }
}

void ViewController::setTimeOffset(const TimecodeOffset& offset) {
    timeSource_->setOffset(offset);
    UserDefaultsUtil::saveString(offset.storedText(), prefs::kTimeOffset);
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
    if (!transportApplies()) {
        return;  // the wall clock decides where the time is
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

OutputPane* ViewController::makePane() const {
    return makePane_ ? makePane_() : nullptr;
}

}  // namespace vq
