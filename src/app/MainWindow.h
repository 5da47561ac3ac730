#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "app/EncoderSource.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QSlider;
class QStackedWidget;

namespace vq {

class EncoderWatcher;
class LevelSlider;
class TimecodeClock;
class TimecodeSlider;
class ViewController;

// The main window: encoder and frame-rate choosers, the running time on a big
// clock (which can take the whole screen) and on a slider, the transport, the pane of the current
// kind (LTC device and level, MTC port, NTC interfaces and announcement) and the encoder's status.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(EncoderSource source, QWidget* parent = nullptr);
    ~MainWindow() override;

    ViewController& controller() const { return *controller_; }
    // Announces the controller's encoder changes on the main thread.
    const EncoderWatcher& watcher() const { return *watcher_; }
    QComboBox* frameRatePopupButton() const { return frameRatePopupButton_; }
    QStackedWidget* panes() const { return panes_; }
    LevelSlider* levelSlider() const { return levelSlider_; }
    QLabel* statusLabel() const { return statusLabel_; }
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
    QWidget* buildLtcPane();
    QWidget* buildMtcPane();
    QWidget* buildNtcPane();
    void createActions();
    QMenu* buildTimelineEndMenu();
    void onEncoderReplaced();
    void refreshTransport();
    void refreshPanes();
    void refreshTimeline();
    void refreshClock();
    void placeBesideClock(QWidget& panel) const;
    void showChrome(bool shown);

    QComboBox* encoderPopupButton_;
    TimecodeClock* clock_;
    TimecodeSlider* timecodeSlider_;
    QComboBox* audioDevicePopupButton_;
    QComboBox* frameRatePopupButton_;
    LevelSlider* levelSlider_ = nullptr;
    QLabel* levelValueLabel_ = nullptr;
    QLabel* midiPortLabel_ = nullptr;
    QLabel* ntcAnnouncedLabel_ = nullptr;
    QLabel* ntcMasterLabel_ = nullptr;
    QLabel* ntcInterfacesLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* timelineStartLabel_ = nullptr;
    QLabel* timelineEndLabel_ = nullptr;
    QGroupBox* paneBox_ = nullptr;
    QStackedWidget* panes_ = nullptr;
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
    std::unique_ptr<EncoderWatcher> watcher_;
    // Status texts and the panes' details have no announcements of their own.
    QTimer detailsTimer_;
};

}  // namespace vq
