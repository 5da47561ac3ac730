#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/OutputKinds.h"
#include "core/Observable.h"
#include "core/TimecodeEncoder.h"

class QComboBox;
class QLineEdit;

namespace vq {

class TimecodeSlider;

// The controls the controller reads and writes; the window (or the headless
// runner) owns them. The time field may be null for a view that shows the time
// through timeShown instead.
struct ViewControls {
    QComboBox* encoderPopupButton = nullptr;
    QLineEdit* timecodeTextField = nullptr;
    TimecodeSlider* timecodeSlider = nullptr;
};

// Drives the current encoder from the main window: creates it of the stored
// kind, forwards the transport, mirrors the running state into the
// preferences, shows the time thirty times a second, switches the kind keeping
// position and pause, and applies the timeline settings.
//
// Observable keys, announced around every replacement of the encoder:
// "encoder", "kind". Observers of "encoder" drop what they hold of the old
// encoder (a pane) at the will-change, before the encoder is torn down.
//
// Everything runs on the main thread except encoder(), which any thread may call.
class ViewController : public QObject, public Observable {
    Q_OBJECT

  public:
    ViewController(OutputKinds kinds, ViewControls controls, QObject* parent = nullptr);
    ~ViewController() override;

    // Starts the display timer, restores the stored kind and timeline, and sets
    // up the encoder.
    void viewDidLoad();
    // Reads the stored kind, rate, timeline, level, device and running state
    // again and sets up the encoder from them, keeping the position (SIGHUP).
    void reloadPreferences();

    // Actions.
    void start();
    void pause();
    void unpause();
    void stop();
    // Switches to the kind of the encoder chooser's selected entry.
    void updateEncoder();
    // What the tick does once the running time reaches the timeline's end.
    // Stored values: keep running 0 (also anything unknown), stop 1, loop 2.
    enum class TimelineEnd { KeepRunning = 0, Stop = 1, Loop = 2 };
    TimelineEnd timelineEnd() const { return timelineEnd_; }
    // Applies and stores the choice.
    void setTimelineEnd(TimelineEnd action);

    // Applies the rate of a frame-rate chooser tag and stores it as the rate
    // the next launch and every new encoder run at.
    void setFrameRate(std::int32_t tag);

    // The time source every encoder of this controller follows, restored from
    // the preferences when the view loads.
    const TimeSource& timeSource() const { return *timeSource_; }
    // Applies and stores the mode; a running output starts again on the new time.
    void setTimeMode(TimeMode mode);
    // Applies and stores the offset added to what goes out.
    void setTimeOffset(const TimecodeOffset& offset);
    // Pause, seek and the timeline's end do not apply to the time of day.
    bool transportApplies() const { return !timeSource_->followsWallClock(); }
    void setCurrentTime(double seconds);

    void setupEncoder();
    void updateDisplay();
    double stringToSeconds(const QString& text) const;
    // Go-to time, start and end, as typed in the settings panel.
    void validateSettings(const QStringList& texts);
    // The same with the times read: a negative go-to time stays where it is,
    // a negative start keeps the timeline's start.
    void applyTimeline(double goTo, double typedStart, double end);

    std::shared_ptr<TimecodeEncoder> encoder() const;
    // The kind of the current encoder (main thread).
    const OutputKind& kind() const { return *kind_; }
    // Makes the current kind's pane bound to the current encoder; null when the
    // kind has none. The caller deletes it at the next "encoder" will-change.
    OutputPane* makePane() const;
    const OutputKinds& kinds() const { return kinds_; }

    const ViewControls& controls() const { return controls_; }
    const QTimer& displayTimer() const { return displayTimer_; }

    // The encoder chooser's entries, tagged with their kinds' stored values.
    static void addEncoderKinds(const OutputKinds& kinds, QComboBox& encoderPopupButton);

    // Stores whether the encoder is playing, which the next launch resumes.
    void storeRunningState();

  signals:
    // The running time as displayed, about thirty times a second.
    void timeShown(const QString& text);
    // reloadPreferences() has applied the stored choices; views that show
    // them outside the encoder's own announcements show them again.
    void preferencesReloaded();

  private:
    // The stored kind's chooser entry, the timeline and its end action.
    void restoreStoredChoices();
    void announceEncoderChange(Change phase);
    void applyTimelineEnd();

    OutputKinds kinds_;
    ViewControls controls_;
    QTimer displayTimer_;

    mutable std::mutex encoderLock_;  // guards encoder_ (read from any thread)
    std::shared_ptr<TimecodeEncoder> encoder_;
    std::function<OutputPane*()> makePane_;
    const OutputKind* kind_ = nullptr;  // points into kinds_
    TimelineEnd timelineEnd_ = TimelineEnd::KeepRunning;
    std::shared_ptr<TimeSource> timeSource_ = std::make_shared<TimeSource>();
};

}  // namespace vq
