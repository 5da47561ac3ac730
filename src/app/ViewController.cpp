/*
 * Keeps the stored preferences, the engine and the optional widgets in step. On loading, the
 * stored rate, timeline, time source and offset reach the engine before the outputs are made, and
 * the transport starts last. From then on a timer drives the engine's tick, and the engine's
 * announcements of a changed set refresh the first output's encoder, its kind and the pane makers.
 * Edits of the set are written back for the next run unless the outputs were given for this run
 * alone. The mutex covers just the shared encoder pointer; the rest belongs to the main thread.
 */
#include "app/ViewController.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <algorithm>
#include <array>
#include <functional>

#include "app/TimecodeSlider.h"
#include "core/TimecodeText.h"
#include "engine/OutputText.h"
#include "engine/Transport.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {
namespace {

constexpr int kDisplayIntervalMs = 33;  // about 1/30 s
constexpr double kDefaultTimelineStart = 0.0;
constexpr double kDefaultTimelineEnd = 300.0;
constexpr std::array<const char*, 2> kEncoderKeys = {"encoder", "kind"};

// A stored number that must name an entry of a table: anything else is named
// once, as the store names what it cannot read, and gives the default.
std::int32_t storedEntry(const char* key, std::int32_t defaultValue,
                         const std::function<bool(std::int32_t)>& known, const char* what) {
    const std::int32_t value = UserDefaultsUtil::getIntForKey(key, defaultValue);
    if (known(value)) {
        return value;
    }
    UserDefaultsUtil::reportUnusable(key, what, std::to_string(defaultValue));
    return defaultValue;
}

double storedPosition(const char* key, double defaultValue) {
    return UserDefaultsUtil::getNumberForKey(key, defaultValue, 0.0, engine::kMaxPositionSeconds);
}

}  // namespace

// kind_ points into the member kinds_, not the moved-from parameter, which works because kinds_ is
// declared, and so built, first. The table must hold at least one kind for front().
ViewController::ViewController(OutputKinds kinds, ViewControls controls,
                               std::shared_ptr<const WallClock> clock, QObject* parent)
    : QObject(parent), kinds_(std::move(kinds)), controls_(controls), kind_(&kinds_.all().front()) {
    displayTimer_.setInterval(kDisplayIntervalMs);
    // Qt's default coarse timer may drift by some 5% of the interval; the precise type aims at the
    // millisecond.
    displayTimer_.setTimerType(Qt::PreciseTimer);
    connect(&displayTimer_, &QTimer::timeout, this, &ViewController::updateDisplay);
    // Remembers how to build the pane of an encoder, under the encoder's address. An output
    // without an encoder adds nothing, so a null key never gets into panes_ and a lookup with null
    // finds nothing.
    auto made = [this](const OutputKind&, const Output& output) {
        if (output.encoder) {
            panes_[output.encoder.get()] = output.makePane;
        }
    };
    engine_ = std::make_unique<engine::Engine>(kinds_.engineKinds(made),
                                               std::make_shared<TimeSource>(std::move(clock)));
    outputsToken_ = engine_->addObserver(
        "outputs", [this](std::string_view, Change phase) { onOutputsChange(phase); });
    // Relayed under the same keys, so that a view needs to watch only this.
    for (const char* key : {"transport", "status"}) {
        relayTokens_.push_back(engine_->addObserver(key, [this](std::string_view k, Change phase) {
            // Each phase is passed on as it comes, so observers here also see the will-change
            // before the did-change.
            phase == Change::Will ? willChange(k) : didChange(k);
        }));
    }
}

ViewController::~ViewController() {
    displayTimer_.stop();
    {
        std::lock_guard lock(encoderLock_);
        encoder_.reset();
    }
    // The outputs go first, while the controls they might be shown in still exist.
    engine_->removeObserver(outputsToken_);
    // The observers capture this, so they are removed while the engine still exists to take the
    // tokens back.
    for (Observable::Token token : relayTokens_) {
        engine_->removeObserver(token);
    }
    // Reset by hand: left to member destruction, the engine would outlive encoder_, its mutex and
    // the other members declared after it.
    engine_.reset();
}

// Runs twice for a change of the set. The first pass lets observers let go of the old encoder, and
// the second picks up whatever is now first in the set.
void ViewController::onOutputsChange(Change phase) {
    if (phase == Change::Will) {
        for (const char* key : kEncoderKeys) {
            willChange(key);
        }
        // Locked only after the observers have run: one that calls encoder() would otherwise block
        // on this non-recursive mutex. It also means they can still reach the old encoder during
        // the will-change.
        std::lock_guard lock(encoderLock_);
        encoder_.reset();
        return;
    }
    const auto outputs = engine_->outputs();
    // The keys are bare addresses that keep nothing alive, so entries whose encoder has left the
    // set must go; a later encoder could get the same address.
    std::erase_if(panes_, [&outputs](const auto& entry) {
        return std::none_of(outputs.begin(), outputs.end(), [&entry](const auto& output) {
            return output.encoder.get() == entry.first;
        });
    });
    {
        std::lock_guard lock(encoderLock_);
        // May be null although the set has outputs, when the first one has no encoder. An empty
        // set leaves kind_ as it was, so kind() still has something to refer to.
        encoder_ = outputs.empty() ? nullptr : outputs.front().encoder;
        if (!outputs.empty()) {
            const engine::OutputKind* kind = engine_->kinds().named(outputs.front().config.kind);
            // The engine knows kinds by name and kinds_ by value, hence the two lookups. A name
            // the engine's table lacks is looked up as value 0.
            kind_ = &kinds_.forValue(kind != nullptr ? kind->value : 0);
        }
    }
    // The encoder, the kind and the chooser are all up to date, and the lock is released, before
    // observers hear of the change.
    showKind();
    for (const char* key : kEncoderKeys) {
        didChange(key);
    }
}

void ViewController::showKind() {
    if (controls_.encoderPopupButton != nullptr) {
        // findData gives -1 when no entry carries the value, and the chooser then shows no
        // selection.
        controls_.encoderPopupButton->setCurrentIndex(
            controls_.encoderPopupButton->findData(kind_->value));
    }
}

void ViewController::viewDidLoad() {
    // A QTimer on the main thread keeps firing while the slider is dragged (plain
    // mouse events) and while a menu is open (a nested loop that serves timers).
    displayTimer_.start();
    restoreStoredChoices();
    // With runOutputs_ set before loading, the pending set cannot be empty, as setOutputs ignores
    // empty ones. A setKind before loading clears the flag and stores its choice, which
    // storedOutputs then reads back.
    engine_->replaceOutputs(runOutputs_ ? std::move(pendingOutputs_) : storedOutputs());
    pendingOutputs_.clear();
    loaded_ = true;
    if (UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false)) {
        // Calls the engine directly, since the running state has just been read and need not be
        // stored again.
        engine_->start();
    }
    updateDisplay();
}

void ViewController::reloadPreferences() {
    restoreStoredChoices();
    // Outputs given for this run survive a reload; the rate, timeline, time source, offset and
    // running state are still taken from the store.
    if (!runOutputs_) {
        engine_->replaceOutputs(storedOutputs());
    }
    if (UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false)) {
        engine_->start();
    } else {
        engine_->stop();
    }
    emit preferencesReloaded();
}

// Applies each stored choice, replacing what cannot be used with a default, so that a damaged
// preference file still gives a working transport. Shared by the first load and by reloads.
void ViewController::restoreStoredChoices() {
    // An unknown tag is recognised by the round trip: frameRateForTag then returns a rate whose
    // own tag differs from the one asked for.
    engine_->setRate(frameRateForTag(storedEntry(
        prefs::kEncoderFps, kDefaultFrameRateTag,
        [](std::int32_t tag) { return frameRateForTag(tag).tag == tag; },
        "a frame rate's number")));
    engine::Timeline timeline;
    timeline.start = storedPosition(prefs::kTimelineStart, kDefaultTimelineStart);
    timeline.end = storedPosition(prefs::kTimelineEnd, kDefaultTimelineEnd);
    timeline.atEnd = engine::timelineEndForValue(storedEntry(
        prefs::kTimelineEndAction, 0, [](std::int32_t v) { return v >= 0 && v <= 2; },
        "0, 1 or 2"));
    if (!engine_->setTimeline(timeline)) {
        // Limits that do not make a timeline keep the default length from the start.
        timeline.end = timeline.start + (kDefaultTimelineEnd - kDefaultTimelineStart);
        if (!engine_->setTimeline(timeline)) {
            // If that is refused too, both limits fall back to 0 and 300, while the stored end
            // action is kept.
            engine_->setTimeline({kDefaultTimelineStart, kDefaultTimelineEnd, timeline.atEnd});
        }
    }
    engine_->setTimeMode(timeModeForValue(storedEntry(
        prefs::kTimeSource, 0,
        [](std::int32_t v) { return static_cast<std::int32_t>(timeModeForValue(v)) == v; },
        "a time source's number")));
    const std::string offsetText = UserDefaultsUtil::getStringForKey(prefs::kTimeOffset, "");
    const auto offset = TimecodeOffset::fromStoredText(offsetText);
    // An absent key reads as empty text and means no offset, so only text that is there but
    // unreadable is reported.
    if (!offset && !offsetText.empty()) {
        UserDefaultsUtil::reportUnusable(prefs::kTimeOffset, "an offset", "none");
    }
    engine_->setTimeOffset(offset.value_or(TimecodeOffset{}));
    if (controls_.timecodeSlider != nullptr) {
        // The limits are read back from the engine, so the slider shows the timeline that was
        // accepted, not the one that was stored.
        controls_.timecodeSlider->setMinValue(timelineStart());
        controls_.timecodeSlider->setMaxValue(timelineFinish());
    }
}

std::vector<engine::OutputConfig> ViewController::storedOutputs() const {
    const engine::OutputKindTable& table = engine_->kinds();
    std::vector<engine::OutputConfig> outputs;
    const QString stored =
        QString::fromStdString(UserDefaultsUtil::getStringForKey(prefs::kOutputs, ""));
    for (const QString& line : stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        engine::ReadOutput read = engine::readOutputText(line.toStdString(), table);
        // A line that cannot be read is left out and the others still count; only when none is
        // left does the single stored kind below take over.
        if (read.config) {
            outputs.push_back(std::move(*read.config));
        }
    }
    if (outputs.empty()) {
        // A file from before sets: one output of its kind (a value no kind has
        // selects the fallback kind, as it always did).
        const std::int32_t storedKind = UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0);
        const OutputKind& kind = kinds_.forValue(storedKind);
        // forValue answers an unknown number with another kind, so a differing value is the sign
        // that the stored one was not found.
        if (kind.value != storedKind) {
            UserDefaultsUtil::reportUnusable(prefs::kEncoderType, "an output kind's number",
                                             std::to_string(kind.value));
        }
        engine::OutputConfig config;
        config.kind = kind.name;
        outputs.push_back(std::move(config));
    }
    return outputs;
}

void ViewController::storeOutputs() {
    std::string text;
    for (const engine::OutputConfig& config : engine_->configs()) {
        // The separator goes between outputs and not after the last, one line each, which is the
        // form storedOutputs splits again.
        text += (text.empty() ? "" : "\n") + engine::outputText(config);
    }
    UserDefaultsUtil::saveString(text, prefs::kOutputs);
    UserDefaultsUtil::saveInt(kind_->value, prefs::kEncoderType);
}

void ViewController::setTimelineEnd(TimelineEnd action) {
    // Starts from the current timeline so that its start and end stay as they are.
    engine::Timeline timeline = engine_->transport().timeline();
    timeline.atEnd = action;
    engine_->setTimeline(timeline);
    UserDefaultsUtil::saveInt(static_cast<std::int32_t>(action), prefs::kTimelineEndAction);
}

void ViewController::updateDisplay() {
    if (engine_->outputs().empty()) {
        return;  // not loaded yet
    }
    // The tick itself may stop the transport at the timeline's end. Comparing the state on both
    // sides catches this, and without storing it the next load would start playing again.
    const PlaybackState before = playbackState();
    engine_->tick();
    if (before != PlaybackState::Stopped && playbackState() == PlaybackState::Stopped) {
        storeRunningState();  // the timeline's end stopped it
    }
    const QString text = QString::fromStdString(engine_->timeText());
    // Kept even without a text field, so shownTime() also works when there are no widgets.
    shownTime_ = text;
    if (controls_.timecodeTextField != nullptr) {
        controls_.timecodeTextField->setText(text);
    }
    emit timeShown(text);
    if (controls_.timecodeSlider != nullptr) {
        controls_.timecodeSlider->setDoubleValue(currentTimeSeconds());
    }
}

void ViewController::storeRunningState() {
    // Paused counts as running: only Stopped stores 0, so a run that ends while paused starts
    // playing at the next load.
    UserDefaultsUtil::saveFloat(playbackState() != PlaybackState::Stopped ? 1.0f : 0.0f,
                                prefs::kEncoderPlaying);
}

void ViewController::start() {
    if (engine_->start()) {
        storeRunningState();
    }
}

void ViewController::pause() {
    engine_->pause();
}

void ViewController::unpause() {
    engine_->resume();
}

void ViewController::stop() {
    engine_->stop();
    storeRunningState();
}

void ViewController::updateEncoder() {
    if (controls_.encoderPopupButton != nullptr) {
        // Without a selected entry the data is invalid and toInt() gives 0, which setKind treats
        // like any other value.
        setKind(controls_.encoderPopupButton->currentData().toInt());
    }
}

void ViewController::setKind(std::int32_t value) {
    engine::OutputConfig config;
    config.kind = kinds_.forValue(value).name;
    // A kind picked here ends the hold of this run's outputs: later edits are stored again and
    // reloads read the stored set.
    runOutputs_ = false;
    engine_->replaceOutputs({config});
    storeOutputs();
}

void ViewController::setOutputs(std::vector<engine::OutputConfig> outputs) {
    if (outputs.empty()) {
        return;
    }
    runOutputs_ = true;
    if (!loaded_) {
        pendingOutputs_ = std::move(outputs);  // made when the view loads
        return;
    }
    engine_->replaceOutputs(std::move(outputs));
}

std::string ViewController::addOutput(const engine::OutputConfig& config) {
    // Checked before the engine is touched, so a refused kind changes neither the set nor the
    // store.
    if (engine_->kinds().named(config.kind) == nullptr) {
        return "no output kind '" + config.kind + "'";
    }
    engine_->addOutput(config);
    if (!runOutputs_) {
        storeOutputs();
    }
    return {};
}

std::string ViewController::removeOutput(int id) {
    // The set must not become empty, since updateDisplay takes an empty one for not loaded and
    // stops ticking. If the only output has id 3, removing 3 is refused here, while removing 7
    // falls through to "no output 7".
    if (engine_->outputs().size() == 1 && engine_->output(id)) {
        return "the last output stays (disable it to send nothing)";
    }
    if (!engine_->removeOutput(id)) {
        return "no output " + std::to_string(id);
    }
    if (!runOutputs_) {
        storeOutputs();
    }
    return {};
}

std::string ViewController::setOutputEnabled(int id, bool enabled) {
    if (!engine_->setEnabled(id, enabled)) {
        return "no output " + std::to_string(id);
    }
    if (!runOutputs_) {
        storeOutputs();
    }
    return {};
}

std::string ViewController::setOutputOffset(int id, const engine::OutputOffset& offset) {
    if (!engine_->setOffset(id, offset)) {
        return "no output " + std::to_string(id);
    }
    if (!runOutputs_) {
        storeOutputs();
    }
    return {};
}

void ViewController::addEncoderKinds(const OutputKinds& kinds, QComboBox& encoderPopupButton) {
    for (const OutputKind& kind : kinds.all()) {
        // The value travels as the item's data; showKind searches by it and updateEncoder reads it
        // back.
        encoderPopupButton.addItem(QString::fromStdString(kind.title), kind.value);
    }
}

void ViewController::setFrameRate(std::int32_t tag) {
    const FrameRate& rate = frameRateForTag(tag);
    engine_->setRate(rate);
    // Stores the tag of the rate found, not the one passed in, so an unknown tag is never written.
    UserDefaultsUtil::saveInt(rate.tag, prefs::kEncoderFps);
}

void ViewController::setCurrentTime(double seconds) {
    engine_->locate(seconds);
}

void ViewController::setTimeMode(TimeMode mode) {
    UserDefaultsUtil::saveInt(static_cast<std::int32_t>(mode), prefs::kTimeSource);
    engine_->setTimeMode(mode);
}

void ViewController::setTimeOffset(const TimecodeOffset& offset) {
    engine_->setTimeOffset(offset);
    UserDefaultsUtil::saveString(offset.storedText(), prefs::kTimeOffset);
}

double ViewController::stringToSeconds(const QString& text) const {
    // The vq:: is needed, as the plain name would find this member instead of the free function.
    // Text is read at the current frame rate.
    return vq::stringToSeconds(text.toStdString(), frameRate());
}

void ViewController::validateSettings(const QStringList& texts) {
    if (texts.size() != 3) {
        return;
    }
    applyTimeline(stringToSeconds(texts[0]), stringToSeconds(texts[1]), stringToSeconds(texts[2]));
}

// Builds the new timeline from the current one, and stores a limit only if it was changed here and
// the engine accepted the result.
void ViewController::applyTimeline(double goTo, double typedStart, double end) {
    engine::Timeline timeline = engine_->transport().timeline();
    bool startTyped = false;
    if (typedStart >= 0.0) {
        timeline.start = typedStart;
        startTyped = true;
    }
    // A start that is not a time leaves the timeline's start where it is; the
    // end and the current time are then checked against that start, not -1.
    const double start = timeline.start;
    bool endChanged = false;
    if (end >= 0.0 && end > start) {
        timeline.end = end;
        endChanged = true;
    }
    // An end that is not a time, or within a second of the start, makes the
    // timeline a second long.
    if (end <= start + 1.0) {
        // With a start of 10, an end of 10.5 or -1 becomes 11, while an end of 12 stays.
        timeline.end = start + 1.0;
        endChanged = true;
    }
    if (engine_->setTimeline(timeline)) {
        if (startTyped) {
            UserDefaultsUtil::saveNumber(timeline.start, prefs::kTimelineStart);
        }
        if (endChanged) {
            UserDefaultsUtil::saveNumber(timeline.end, prefs::kTimelineEnd);
        }
    }
    if (controls_.timecodeSlider != nullptr) {
        controls_.timecodeSlider->setMinValue(timelineStart());
        controls_.timecodeSlider->setMaxValue(timelineFinish());
    }
    if (!transportApplies()) {
        return;  // the wall clock decides where the time is
    }
    if (goTo >= 0.0) {
        engine_->locate(goTo);
    } else {
        const double now = currentTimeSeconds();
        if (now < start || now > end) {
            engine_->locate(start);
        }
    }
}

std::shared_ptr<TimecodeEncoder> ViewController::encoder() const {
    std::lock_guard lock(encoderLock_);
    // Returns a copy made under the lock, so the caller's encoder stays alive even if the set
    // changes right after.
    return encoder_;
}

OutputPane* ViewController::makePane() const {
    const auto encoder = this->encoder();
    const auto found = panes_.find(encoder.get());
    // Null comes from either a missing entry or a kind that gave no pane maker; calling an empty
    // std::function would throw.
    return found != panes_.end() && found->second ? found->second() : nullptr;
}

OutputPane* ViewController::makePane(int id) const {
    const auto output = engine_->output(id);
    if (!output || !output->encoder) {
        return nullptr;
    }
    const auto found = panes_.find(output->encoder.get());
    return found != panes_.end() && found->second ? found->second() : nullptr;
}

}  // namespace vq
