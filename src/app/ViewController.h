#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/OutputKinds.h"
#include "core/Observable.h"
#include "core/TimecodeEncoder.h"
#include "engine/Engine.h"

class QComboBox;
class QLineEdit;

namespace vq {

class TimecodeSlider;

// Where the controller shows what it does, when a window has them: the kind
// chooser follows the first output's kind, the text field and the slider the
// transport's time and timeline. Every one may be null (the headless runner
// gives none and makes no widget).
struct ViewControls {
    QComboBox* encoderPopupButton = nullptr;
    QLineEdit* timecodeTextField = nullptr;
    TimecodeSlider* timecodeSlider = nullptr;
};

// Drives the engine (one transport, a set of outputs) for the window, the
// headless runner and remote control: restores the stored set, rate, timeline
// and running state, stores what the user changes, shows the time thirty times
// a second, and applies the timeline settings.
//
// The stored set is kept as one text per output (PREFERENCES_OUTPUTS); a file
// without it (written before there were sets) makes one output of its stored
// kind (PREFERENCES_ENCODER_TYPE), which every kind reads its own stored
// settings for as it always did. The first output's kind is also kept under
// the old key, so the old meaning holds.
//
// Observable keys, announced around every change of the set (an encoder may be
// replaced): "encoder", "kind". Observers of "encoder" drop what they hold of
// the old encoders (a pane) at the will-change, before they are torn down.
// "transport" and "status" are relayed from the engine.
//
// Everything runs on the main thread except encoder(), which any thread may call.
class ViewController : public QObject, public Observable {
    Q_OBJECT

  public:
    // The transport runs on `clock` (the system's; tests hand in one they move).
    explicit ViewController(OutputKinds kinds, ViewControls controls = {},
                            std::shared_ptr<const WallClock> clock = systemWallClock(),
                            QObject* parent = nullptr);
    ~ViewController() override;

    // Starts the display timer and restores the stored set, rate, timeline,
    // time source and running state.
    void viewDidLoad();
    // Reads the stored choices again and applies them, keeping the position
    // and, when the command line chose them, this run's outputs (SIGHUP).
    void reloadPreferences();

    // Transport: start only from stopped, pause only while playing, resume only
    // while paused; start and stop store the running state.
    void start();
    void pause();
    void unpause();
    void stop();

    // One output of the kind of the chooser's selected entry (when a chooser
    // is given), as picking it in the window does.
    void updateEncoder();
    // One output of the kind with this stored value, kept for next time.
    void setKind(std::int32_t value);
    // This run's outputs (the command line's --output), not stored; an empty
    // set changes nothing. Given before the view loads, they are the ones it
    // makes (the stored set is then never made).
    void setOutputs(std::vector<engine::OutputConfig> outputs);

    // Edits of the set, as the window's outputs list and remote control make
    // them; kept for next time unless this run's outputs came from the
    // command line. Each returns what is wrong, empty when it was done.
    std::string addOutput(const engine::OutputConfig& config);
    std::string removeOutput(int id);
    std::string setOutputEnabled(int id, bool enabled);
    std::string setOutputOffset(int id, const engine::OutputOffset& offset);

    using TimelineEnd = engine::TimelineEnd;
    TimelineEnd timelineEnd() const { return engine_->transport().timeline().atEnd; }
    // Applies and stores the choice.
    void setTimelineEnd(TimelineEnd action);
    double timelineStart() const { return engine_->transport().timeline().start; }
    double timelineFinish() const { return engine_->transport().timeline().end; }

    // Applies the rate of a frame-rate chooser tag and stores it.
    void setFrameRate(std::int32_t tag);
    const FrameRate& frameRate() const { return engine_->transport().rate(); }

    // The time source every output follows, restored when the view loads.
    const TimeSource& timeSource() const { return engine_->transport().source(); }
    // Applies and stores the mode; a running output starts again on the new time.
    void setTimeMode(TimeMode mode);
    // Applies and stores the offset added to what goes out.
    void setTimeOffset(const TimecodeOffset& offset);
    // Pause, seek and the timeline's end do not apply to the time of day.
    bool transportApplies() const { return engine_->transport().transportApplies(); }
    void setCurrentTime(double seconds);
    double currentTimeSeconds() const { return engine_->transport().position(); }
    PlaybackState playbackState() const { return engine_->transport().state(); }

    void updateDisplay();
    double stringToSeconds(const QString& text) const;
    // Go-to time, start and end, as typed in the settings panel.
    void validateSettings(const QStringList& texts);
    // The same with the times read: a negative go-to time stays where it is,
    // a negative start keeps the timeline's start.
    void applyTimeline(double goTo, double typedStart, double end);

    engine::Engine& engine() { return *engine_; }
    const engine::Engine& engine() const { return *engine_; }

    // The first output's encoder, which the window's pane and the single-kind
    // views show; null when it is off or refused.
    std::shared_ptr<TimecodeEncoder> encoder() const;
    // The first output's kind (main thread).
    const OutputKind& kind() const { return *kind_; }
    // Makes the pane of the first output; null when its kind has none or it
    // is off. The caller deletes it at the next "encoder" will-change.
    OutputPane* makePane() const;
    // The same for the output with this id (the window shows the one picked
    // in its list); null when it has no pane, is off or does not exist.
    OutputPane* makePane(int id) const;
    const OutputKinds& kinds() const { return kinds_; }

    const ViewControls& controls() const { return controls_; }
    const QTimer& displayTimer() const { return displayTimer_; }
    // The text the display tick last showed.
    const QString& shownTime() const { return shownTime_; }

    // The encoder chooser's entries, tagged with their kinds' stored values.
    static void addEncoderKinds(const OutputKinds& kinds, QComboBox& encoderPopupButton);

    // Stores whether the transport is playing, which the next launch resumes.
    void storeRunningState();

  signals:
    // The running time as displayed, about thirty times a second.
    void timeShown(const QString& text);
    // reloadPreferences() has applied the stored choices; views that show
    // them outside the encoder's own announcements show them again.
    void preferencesReloaded();

  private:
    void restoreStoredChoices();
    std::vector<engine::OutputConfig> storedOutputs() const;
    void storeOutputs();
    void onOutputsChange(Change phase);
    void showKind();

    OutputKinds kinds_;
    ViewControls controls_;
    QTimer displayTimer_;
    QString shownTime_;

    // How to make the pane of each encoder made, dropped with the encoder.
    std::map<const TimecodeEncoder*, std::function<OutputPane*()>> panes_;
    std::unique_ptr<engine::Engine> engine_;
    Observable::Token outputsToken_ = 0;
    std::vector<Observable::Token> relayTokens_;

    mutable std::mutex encoderLock_;  // guards encoder_ (read from any thread)
    std::shared_ptr<TimecodeEncoder> encoder_;
    const OutputKind* kind_ = nullptr;  // points into kinds_
    bool runOutputs_ = false;           // this run's outputs came from the command line
    bool loaded_ = false;
    std::vector<engine::OutputConfig> pendingOutputs_;
};

}  // namespace vq
