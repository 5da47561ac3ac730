#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "app/OutputKinds.h"
#include "core/Observable.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;

namespace vq {

class EncoderWatcher;
class OutputPane;
class OutputsList;
class TimecodeClock;
class TimecodeSlider;
class ViewController;

// The main window: encoder and frame-rate choosers, the running time on a big
// clock (which can take the whole screen) and on a slider, the transport, the
// pane of the current kind (made by the kind for its encoder) and the
// encoder's status.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(OutputKinds kinds, QWidget* parent = nullptr);
    ~MainWindow() override;

    ViewController& controller() const { return *controller_; }
    // Announces the controller's encoder changes on the main thread.
    const EncoderWatcher& watcher() const { return *watcher_; }
    QComboBox* frameRatePopupButton() const { return frameRatePopupButton_; }
    // Free running, or the time of day (local or UTC).
    QComboBox* timeSourcePopupButton() const { return timeSourcePopupButton_; }
    // The current kind's pane (null for a kind without one) and its frame.
    OutputPane* pane() const { return pane_; }
    QGroupBox* paneBox() const { return paneBox_; }
    QLabel* statusLabel() const { return statusLabel_; }
    // The followed source's light and status beside the clock; hidden while
    // nothing is followed.
    QLabel* sourceLight() const { return sourceLight_; }
    // A line under the status for the clock's web page (its address and token).
    void showWebAddress(const QString& text);
    QLabel* webLabel() const { return webLabel_; }
    // The set of outputs: each one's switch, offset and status.
    OutputsList* outputsList() const { return outputsList_; }
    QAction* startAction() const { return startAction_; }
    QAction* pauseAction() const { return pauseAction_; }
    QAction* resumeAction() const { return resumeAction_; }
    QAction* stopAction() const { return stopAction_; }
    QAction* locateStartAction() const { return locateStartAction_; }
    QAction* fullScreenAction() const { return fullScreenAction_; }
    TimecodeClock* clock() const { return clock_; }

    // Shows only the clock (its time, state and rate) over the whole screen,
    // or brings the window back.
    void setClockFullScreen(bool on);

    // Opens the timeline panel beside the window's clock and returns it (it
    // deletes itself when closed).
    QDialog* openSettings();

    // Brings the transport buttons, pane and status text up to date with the
    // current encoder (also done on every announcement and a few times a second).
    void refresh();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QWidget* buildHeader();
    QWidget* buildTimelineLimits();
    QWidget* buildTransport();
    void createActions();
    QMenu* buildTimelineEndMenu();
    void onEncoderReplaced();
    void refreshTransport();
    void refreshPanes();
    // Drops the pane before its encoder goes; makes the new encoder's pane.
    void onEncoderChange(Change phase);
    void showPane(int id);
    void refreshTimeline();
    void refreshClock();
    void refreshSourceLight();
    void placeBesideClock(QWidget& panel) const;
    void showChrome(bool shown);

    QComboBox* encoderPopupButton_;
    TimecodeClock* clock_;
    TimecodeSlider* timecodeSlider_;
    QComboBox* frameRatePopupButton_;
    QComboBox* timeSourcePopupButton_;
    QLabel* statusLabel_ = nullptr;
    QLabel* sourceLight_ = nullptr;
    QLabel* webLabel_ = nullptr;
    QLabel* timelineStartLabel_ = nullptr;
    QLabel* timelineEndLabel_ = nullptr;
    QGroupBox* paneBox_ = nullptr;
    OutputPane* pane_ = nullptr;  // a child of paneBox_, deleted with the encoder's change
    OutputsList* outputsList_ = nullptr;
    QAction* startAction_ = nullptr;
    QAction* pauseAction_ = nullptr;
    QAction* resumeAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* locateStartAction_ = nullptr;
    QAction* fullScreenAction_ = nullptr;
    // Everything but the clock, hidden in full screen.
    QList<QWidget*> chrome_;
    bool wasMaximized_ = false;
    bool clockOnly_ = false;

    // Declared after the controls it points at and before the watcher, so that
    // it goes before the controls and after the watcher.
    std::unique_ptr<ViewController> controller_;
    Observable::Token paneToken_ = 0;
    std::unique_ptr<EncoderWatcher> watcher_;
    // Status texts and the panes' details have no announcements of their own.
    QTimer detailsTimer_;
};

}  // namespace vq
