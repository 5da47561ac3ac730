/*
 * Builds the main window around a ViewController and keeps its widgets in step with it. User input
 * goes to the controller through actions and combo boxes. State comes back by three ways:
 * timeShown for the running time, the watcher's signals for changes, and a timer that calls
 * refresh() for whatever announces nothing. The pane of the picked output refers to the encoder,
 * so it is deleted before an encoder is replaced and built anew afterwards. Full screen hides the
 * widgets in chrome_, and clockOnly_ keeps the refreshes from bringing them back.
 */
#include "app/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/AppIcon.h"
#include "app/ClockState.h"
#include "app/EncoderWatcher.h"
#include "app/OutputPane.h"
#include "app/OutputPaneLabel.h"
#include "app/OutputsList.h"
#include "app/SettingsController.h"
#include "app/TimecodeClock.h"
#include "app/TimecodeSlider.h"
#include "app/ViewController.h"
#include "core/FrameRate.h"

namespace vq {
namespace {

// Four refreshes a second for states and texts; the running time does not wait for them, as it
// comes with timeShown.
constexpr int kDetailsIntervalMs = 250;

constexpr int kPanelGap = 12;
constexpr int kMinimumWidth = 560;

// "29.97 DF", "25 ND": the pace and whether frame labels are dropped.
QString rateCaption(const FrameRate& rate) {
    // Five significant digits without trailing zeros: 29.97003 gives "29.97", 23.97602 gives
    // "23.976" and 25.0 gives "25".
    return QStringLiteral("%1 %2").arg(
        QString::number(rate.rate, 'g', 5),
        rate.dropFrame ? QStringLiteral("DF") : QStringLiteral("ND"));
}

// A push button that triggers an action and follows its enabled state. Unlike
// a tool button it keeps the action's mnemonic, so Alt+letter reaches it.
QPushButton* buttonFor(QAction* action) {
    auto* button = new QPushButton(action->text());
    button->setToolTip(action->toolTip());
    button->setEnabled(action->isEnabled());
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // The button is the context object, so the connection ends with it. Only the enabled state is
    // followed; text and tooltip are read once, above.
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
    return button;
}

}  // namespace

// The order matters here: controller, actions, widgets, connections, and only then the loading of
// the controller. The widgets made without a parent in the initializer list get one when their
// layouts are installed.
MainWindow::MainWindow(OutputKinds kinds, QWidget* parent)
    : QMainWindow(parent),
      encoderPopupButton_(new QComboBox),
      clock_(new TimecodeClock),
      timecodeSlider_(new TimecodeSlider),
      frameRatePopupButton_(new QComboBox),
      timeSourcePopupButton_(new QComboBox) {
    setWindowTitle(QStringLiteral("Velloquarnite"));
    setWindowIcon(appIcon());

    controller_ = std::make_unique<ViewController>(
        std::move(kinds), ViewControls{encoderPopupButton_, nullptr, timecodeSlider_});
    // Before buildHeader() and buildTransport(), which make their buttons from these actions.
    createActions();

    auto* central = new QWidget(this);
    // Room for the panes' controls and texts side by side at the smallest size.
    central->setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(central);
    QWidget* header = buildHeader();
    layout->addWidget(header);
    // The clock takes whatever height the window has to spare.
    sourceLight_ = new QLabel(central);
    // Stays hidden until refreshSourceLight() finds a status to show.
    sourceLight_->setObjectName(QStringLiteral("sourceLight"));
    sourceLight_->hide();
    auto* clockRow = new QHBoxLayout;
    clockRow->addWidget(clock_, 1);
    clockRow->addWidget(sourceLight_, 0, Qt::AlignTop);
    layout->addLayout(clockRow, 1);

    timecodeSlider_->setObjectName(QStringLiteral("timecodeSlider"));
    timecodeSlider_->setAccessibleName(tr("Position"));
    layout->addWidget(timecodeSlider_);
    QWidget* limits = buildTimelineLimits();
    layout->addWidget(limits);
    QWidget* transport = buildTransport();
    layout->addWidget(transport);

    // The set beside the first output's pane: the clock keeps the height.
    auto* outputsBox = new QGroupBox(tr("Outputs"), central);
    outputsBox->setObjectName(QStringLiteral("outputsBox"));
    outputsList_ = new OutputsList(*controller_, outputsBox);
    connect(outputsList_, &OutputsList::picked, this, &MainWindow::showPane);
    (new QVBoxLayout(outputsBox))->addWidget(outputsList_);
    // The box gets an empty layout now; showPane() puts the pane into it and replaces it later.
    paneBox_ = new QGroupBox(central);
    new QVBoxLayout(paneBox_);
    auto* outputsRow = new QHBoxLayout;
    outputsRow->addWidget(outputsBox, 1);
    outputsRow->addWidget(paneBox_, 1);
    layout->addLayout(outputsRow);

    statusLabel_ = makeOutputPaneLabel(central);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setStyleSheet(
        QStringLiteral("QLabel { color: #9b1c1c; background: #fdecea; border: 1px solid #f5c2c0;"
                       " border-radius: 4px; padding: 6px; }"));
    statusLabel_->hide();
    layout->addWidget(statusLabel_);
    setCentralWidget(central);
    // What full screen hides. The clock and the source light are left out and so stay in sight.
    chrome_ = {header, timecodeSlider_, limits, transport, outputsBox, paneBox_, statusLabel_};
    // The text goes straight to the clock, without a full refresh for each new time.
    connect(controller_.get(), &ViewController::timeShown, clock_, &TimecodeClock::setText);
    connect(controller_.get(), &ViewController::timeShown, this, &MainWindow::refreshSourceLight);

    connect(encoderPopupButton_, &QComboBox::activated, controller_.get(),
            &ViewController::updateEncoder);
    // The data is the rate's tag, the same value by which refresh() finds the entry again.
    connect(frameRatePopupButton_, &QComboBox::activated, this, [this] {
        controller_->setFrameRate(frameRatePopupButton_->currentData().toInt());
        refreshClock();
    });
    // A full refresh, because the source also decides which transport buttons and whether the
    // slider can be used.
    connect(timeSourcePopupButton_, &QComboBox::activated, this, [this] {
        controller_->setTimeMode(timeModeForValue(timeSourcePopupButton_->currentData().toInt()));
        refresh();
    });
    // userMovedTo and not valueChanged, which would also report the moves made by the program as
    // time runs.
    connect(timecodeSlider_, &TimecodeSlider::userMovedTo, controller_.get(),
            &ViewController::setCurrentTime);
    // Direct, on the main thread that replaces encoders: the pane must be gone
    // before the will-change's encoder is torn down.
    paneToken_ = controller_->addObserver(
        "encoder", [this](std::string_view, Change phase) { onEncoderChange(phase); });

    // A replaced encoder has the rate entry chosen anew before the refresh; any other change needs
    // the refresh alone.
    watcher_ = std::make_unique<EncoderWatcher>(*controller_);
    connect(watcher_.get(), &EncoderWatcher::encoderReplaced, this, &MainWindow::onEncoderReplaced);
    connect(watcher_.get(), &EncoderWatcher::encoderChanged, this, &MainWindow::refresh);

    detailsTimer_.setInterval(kDetailsIntervalMs);
    connect(&detailsTimer_, &QTimer::timeout, this, &MainWindow::refresh);
    detailsTimer_.start();

    // Last, so that the observer, the watcher and the connections above are in place for whatever
    // the controller announces while it loads.
    controller_->viewDidLoad();
}

// Members are destroyed before the base class deletes the child widgets. A pane left to its parent
// would therefore outlive the controller and the encoder it refers to.
MainWindow::~MainWindow() {
    // The pane refers to the encoder, which goes with the controller.
    delete pane_;
    pane_ = nullptr;
    // The observer's lambda holds this window, so it is taken out while both window and controller
    // still exist.
    controller_->removeObserver(paneToken_);
}

// Fills the three choosers and lays them out in one row. Each entry carries its value as item
// data, so that the other methods find entries by value and not by position.
QWidget* MainWindow::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);

    encoderPopupButton_->setObjectName(QStringLiteral("encoderPopupButton"));
    ViewController::addEncoderKinds(controller_->kinds(), *encoderPopupButton_);

    frameRatePopupButton_->setObjectName(QStringLiteral("frameRatePopupButton"));
    // A rate that is not offered gets no entry; when such a rate is in use, findData() gives -1
    // and the chooser is blank.
    for (const FrameRate& rate : frameRates()) {
        if (rate.offered) {
            frameRatePopupButton_->addItem(
                QString::fromUtf8(rate.title.data(), static_cast<qsizetype>(rate.title.size())),
                rate.tag);
        }
    }

    timeSourcePopupButton_->setObjectName(QStringLiteral("timeSourcePopupButton"));
    timeSourcePopupButton_->addItem(tr("Free run"), static_cast<int>(TimeMode::FreeRunning));
    timeSourcePopupButton_->addItem(tr("Time of day"), static_cast<int>(TimeMode::LocalTime));
    timeSourcePopupButton_->addItem(tr("Time of day (UTC)"), static_cast<int>(TimeMode::Utc));
    timeSourcePopupButton_->setToolTip(
        tr("Free run: from where the transport starts. Time of day: follows the system clock "
           "on every output; pause and seek do not apply."));

    // Needs settingsAction_, so createActions() must have run.
    QPushButton* settingsButton = buttonFor(settingsAction_);

    auto* encoderLabel = new QLabel(tr("&Encoder:"));
    encoderLabel->setBuddy(encoderPopupButton_);
    auto* rateLabel = new QLabel(tr("&Frame rate:"));
    rateLabel->setBuddy(frameRatePopupButton_);
    row->addWidget(encoderLabel);
    row->addWidget(encoderPopupButton_);
    row->addSpacing(12);
    row->addWidget(rateLabel);
    row->addWidget(frameRatePopupButton_);
    row->addSpacing(12);
    // Alt+C, as S, O, U and R already belong to Start, Stop, User bits and Resume.
    auto* sourceLabel = new QLabel(tr("Sour&ce:"));
    sourceLabel->setBuddy(timeSourcePopupButton_);
    row->addWidget(sourceLabel);
    row->addWidget(timeSourcePopupButton_);
    row->addStretch(1);
    row->addWidget(settingsButton);
    return header;
}

QWidget* MainWindow::buildTimelineLimits() {
    auto* limits = new QWidget;
    auto* row = new QHBoxLayout(limits);
    row->setContentsMargins(0, 0, 0, 0);
    timelineStartLabel_ = new QLabel(limits);
    timelineEndLabel_ = new QLabel(limits);
    timelineStartLabel_->setObjectName(QStringLiteral("timelineStartLabel"));
    timelineEndLabel_->setObjectName(QStringLiteral("timelineEndLabel"));
    row->addWidget(timelineStartLabel_);
    row->addStretch(1);
    row->addWidget(timelineEndLabel_);
    return limits;
}

QWidget* MainWindow::buildTransport() {
    auto* transport = new QWidget;
    auto* row = new QHBoxLayout(transport);
    row->setContentsMargins(0, 0, 0, 0);
    // From left to right as listed. The buttons follow their actions, so refreshTransport() has
    // only the actions to enable or disable.
    for (QAction* action :
         {locateStartAction_, startAction_, pauseAction_, resumeAction_, stopAction_}) {
        QPushButton* button = buttonFor(action);
        button->setMinimumWidth(80);
        row->addWidget(button);
    }
    row->addStretch(1);
    return transport;
}

// Makes the actions that the menus, the buttons and the shortcuts share, so that one enabled state
// governs all three. The slots use controller_ only when triggered.
void MainWindow::createActions() {
    auto make = [this](const QString& text, const QKeySequence& shortcut, auto slot) {
        auto* action = new QAction(text, this);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::ApplicationShortcut);
        // The mnemonic's ampersand is taken out: "&Start" with its shortcut gives "Start
        // (Ctrl+Return)".
        action->setToolTip(QStringLiteral("%1 (%2)").arg(
            QString(text).remove(QLatin1Char('&')), shortcut.toString(QKeySequence::NativeText)));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    startAction_ = make(tr("&Start"), QKeySequence(Qt::CTRL | Qt::Key_Return),
                        [this] { controller_->start(); });
    pauseAction_ =
        make(tr("&Pause"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { controller_->pause(); });
    resumeAction_ =
        make(tr("&Resume"), QKeySequence(Qt::CTRL | Qt::Key_R), [this] { controller_->unpause(); });
    stopAction_ =
        make(tr("St&op"), QKeySequence(Qt::CTRL | Qt::Key_Period), [this] { controller_->stop(); });
    settingsAction_ =
        make(tr("T&imeline…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { openSettings(); });
    locateStartAction_ = make(tr("Locate to St&art"), QKeySequence(Qt::Key_Home), [this] {
        controller_->setCurrentTime(controller_->timelineStart());
    });
    // The slot goes by clockOnly_ and not by the check mark, which a trigger has already flipped.
    // showChrome() then sets the mark to match; setChecked() does not send triggered, so this does
    // not run again.
    fullScreenAction_ = make(tr("&Full-Screen Clock"), QKeySequence(Qt::Key_F11),
                             [this] { setClockFullScreen(!clockOnly_); });
    fullScreenAction_->setCheckable(true);
    // Escape leaves full screen too; it does nothing in the window.
    auto* leave = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(leave, &QShortcut::activated, this, [this] {
        if (clockOnly_) {
            setClockFullScreen(false);
        }
    });

    QMenu* transportMenu = menuBar()->addMenu(tr("&Transport"));
    transportMenu->addActions(
        {startAction_, pauseAction_, resumeAction_, stopAction_, locateStartAction_});
    transportMenu->addSeparator();
    transportMenu->addMenu(buildTimelineEndMenu());
    transportMenu->addAction(settingsAction_);
    transportMenu->addSeparator();
    // Closes the window, by the same path as its close button.
    QAction* quit = transportMenu->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    viewMenu->addAction(fullScreenAction_);
    // A shortcut works while a widget that holds its action is shown: the
    // window itself holds them, so they work in full screen too, where the
    // menu bar and the buttons are hidden.
    addActions({startAction_, pauseAction_, resumeAction_, stopAction_, locateStartAction_,
                settingsAction_, fullScreenAction_});
}

// showChrome() comes first in both directions. On the way out it clears clockOnly_, so the state
// change that follows is not taken in changeEvent() for one made by the window manager.
void MainWindow::setClockFullScreen(bool on) {
    showChrome(!on);
    if (on) {
        // Must be read before showFullScreen(), so that leaving can bring back a maximized window
        // as maximized.
        wasMaximized_ = isMaximized();
        showFullScreen();
    } else if (isFullScreen()) {
        wasMaximized_ ? showMaximized() : showNormal();
    }
}

// Sets clockOnly_, which refreshTransport() and showPane() consult before they show the banner or
// the pane box. Those two widgets come back only if they have something to show: a text, or a
// pane.
void MainWindow::showChrome(bool shown) {
    clockOnly_ = !shown;
    for (QWidget* widget : chrome_) {
        // The status banner comes back through refresh when it has a text.
        widget->setVisible(shown && (widget != statusLabel_ || !statusLabel_->text().isEmpty()) &&
                           (widget != paneBox_ || pane_ != nullptr));
    }
    menuBar()->setVisible(shown);
    fullScreenAction_->setChecked(!shown);
}

// Full screen may also end by the window manager's hand; the window comes back whole.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // clockOnly_ is still set here only if full screen ended without setClockFullScreen(). The
    // window state is already right then, so only the hidden widgets are brought back.
    if (event->type() == QEvent::WindowStateChange && clockOnly_ && !isFullScreen()) {
        showChrome(true);
    }
}

QMenu* MainWindow::buildTimelineEndMenu() {
    using End = ViewController::TimelineEnd;
    auto* menu = new QMenu(tr("At Timeline &End"), this);
    // An action group is exclusive by default, so checking one entry unchecks the others.
    auto* group = new QActionGroup(menu);
    const std::pair<QString, End> choices[] = {{tr("Keep Running"), End::KeepRunning},
                                               {tr("Stop"), End::Stop},
                                               {tr("Loop to Start"), End::Loop}};
    for (const auto& [title, action] : choices) {
        QAction* item = menu->addAction(title);
        item->setCheckable(true);
        item->setData(static_cast<int>(action));
        group->addAction(item);
        // The choice is copied into the lambda by name, since C++17 does not let a lambda capture
        // a structured binding directly, and the array it refers to ends with this method.
        connect(item, &QAction::triggered, this,
                [this, choice = action] { controller_->setTimelineEnd(choice); });
    }
    // The stored choice is read by the controller when it loads; the menu
    // shows it each time it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, group] {
        for (QAction* item : group->actions()) {
            item->setChecked(item->data().toInt() == static_cast<int>(controller_->timelineEnd()));
        }
    });
    return menu;
}

// open() returns at once, and the dialog deletes itself when closed. The returned pointer is
// therefore good only until then.
QDialog* MainWindow::openSettings() {
    auto* settings = new SettingsController(*controller_, this);
    settings->setAttribute(Qt::WA_DeleteOnClose);
    // Before placing, which reckons with the panel's size.
    settings->adjustSize();
    placeBesideClock(*settings);
    settings->open();
    return settings;
}

// Right of the window when the screen has room there, else left of it, else
// below the clock: the running time stays in sight while the panel is open.
void MainWindow::placeBesideClock(QWidget& panel) const {
    const QRect window = frameGeometry();
    // The panel has not been shown yet, so its frame may not have its final size; the larger of
    // frame and size hint is used.
    const QSize size = panel.frameSize().expandedTo(panel.sizeHint());
    const QScreen* screen = this->screen();
    // Without a screen the room is empty, both side tests below fail and the panel goes under the
    // clock.
    const QRect room = screen ? screen->availableGeometry() : QRect(window.topLeft(), QSize());
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. In a room from 0 to 599, a panel 700 high gives -101, which is raised to 0.
    const int top =
        std::clamp(window.top(), room.top(), std::max(room.top(), room.bottom() - size.height()));
    // With the window's right edge at 799 and a panel 400 wide, 799 + 12 + 400 = 1211 fits a room
    // that ends at 1919, and the panel goes to x = 811.
    if (window.right() + kPanelGap + size.width() <= room.right()) {
        panel.move(window.right() + kPanelGap, top);
    } else if (window.left() - kPanelGap - size.width() >= room.left()) {
        panel.move(window.left() - kPanelGap - size.width(), top);
    } else {
        const QPoint below = clock_->mapToGlobal(QPoint(0, clock_->height() + kPanelGap));
        // Never left of the room. If there is too little height under the clock the panel moves
        // up, but not above the room's top.
        panel.move(std::max(room.left(), window.left()),
                   std::min(below.y(), std::max(room.top(), room.bottom() - size.height())));
    }
}

void MainWindow::onEncoderReplaced() {
    // A rate that is not offered (stored by hand) shows no entry.
    frameRatePopupButton_->setCurrentIndex(
        frameRatePopupButton_->findData(static_cast<int>(controller_->frameRate().tag)));
    refresh();
}

void MainWindow::showWebAddress(const QString& text) {
    // Made at the first call and added at the bottom of the window; later calls only change its
    // text.
    if (webLabel_ == nullptr) {
        webLabel_ = new QLabel(this);
        webLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        centralWidget()->layout()->addWidget(webLabel_);
    }
    webLabel_->setText(text);
}

// Reads everything anew from the controller, so it may run at any time and as often as needed.
// Setting an index here does not send activated, so nothing is written back to the controller.
void MainWindow::refresh() {
    frameRatePopupButton_->setCurrentIndex(
        frameRatePopupButton_->findData(static_cast<int>(controller_->frameRate().tag)));
    refreshTransport();
    refreshPanes();
    refreshTimeline();
    refreshClock();
}

// Sets the state and the rate caption only; the digits come through timeShown.
void MainWindow::refreshClock() {
    clock_->setState(clockStateOf(controller_->playbackState(), controller_->engine().outputs()));
    clock_->setRate(rateCaption(controller_->frameRate()));
}

void MainWindow::refreshSourceLight() {
    const engine::Engine& engine = controller_->engine();
    const std::string status = engine.sourceStatus();
    sourceLight_->setVisible(!status.empty());
    // The chase and the source are used without a null check below, so they are reached only when
    // there is a status.
    if (status.empty()) {
        return;
    }
    // Green while locked, amber while running on without the source (or
    // counting it in), red with nothing to follow.
    const engine::ChaseState state = engine.chase()->state();
    // Locked alone is not enough for green: if the source reports a problem, the light is amber
    // while the freewheel time is above zero and red otherwise.
    const bool locked = state == engine::ChaseState::Locked && engine.source()->problem().empty();
    const bool runningOn =
        engine.chase()->freewheelSeconds(engine.transport().source().clock().steadyNs()) > 0.0 ||
        state == engine::ChaseState::Locking;
    const QString color = locked      ? QStringLiteral("#1e8e3e")
                          : runningOn ? QStringLiteral("#e8a200")
                                      : QStringLiteral("#c5221f");
    // The label shows rich text, so the status is escaped to keep characters such as "<" from
    // being read as markup.
    const QString text =
        QStringLiteral("<span style=\"color:%1; font-size:18pt\">&#9679;</span> %2")
            .arg(color, QString::fromStdString(status).toHtmlEscaped());
    // This runs with every time shown, while the text seldom changes; an equal text is not set
    // again.
    if (sourceLight_->text() != text) {
        sourceLight_->setText(text);
    }
}

// Both limits are written at the current rate, so a change of rate alters these texts even when
// the seconds stay the same.
void MainWindow::refreshTimeline() {
    const FrameRate& rate = controller_->frameRate();
    timelineStartLabel_->setText(
        tr("Start %1")
            .arg(SettingsController::secondsToString(controller_->timelineStart(), rate)));
    timelineEndLabel_->setText(
        tr("End %1").arg(SettingsController::secondsToString(controller_->timelineFinish(), rate)));
}

void MainWindow::refreshTransport() {
    const PlaybackState state = controller_->playbackState();
    // The time of day cannot be paused or moved.
    const bool movable = controller_->transportApplies();
    // Start applies only when stopped; from a pause it is Resume that goes on. Stop applies both
    // while playing and while paused.
    startAction_->setEnabled(state == PlaybackState::Stopped);
    pauseAction_->setEnabled(movable && state == PlaybackState::Playing);
    resumeAction_->setEnabled(movable && state == PlaybackState::Paused);
    stopAction_->setEnabled(state != PlaybackState::Stopped);
    locateStartAction_->setEnabled(movable);
    timecodeSlider_->setEnabled(movable);
    // Follows the controller, so a source set elsewhere shows here as well.
    timeSourcePopupButton_->setCurrentIndex(
        timeSourcePopupButton_->findData(static_cast<int>(controller_->timeSource().mode())));

    const QString status = QString::fromStdString(outputProblems(controller_->engine().outputs()));
    statusLabel_->setText(status);
    // The text is kept up to date in full screen too, so that showChrome() can decide by it
    // whether the banner comes back.
    statusLabel_->setVisible(!status.isEmpty() && !clockOnly_);
    if (outputsList_ != nullptr) {
        outputsList_->refresh();
    }
}

// Called twice for each replacement. The first call removes the pane while the old encoder still
// exists, and the second builds one for the new encoder. Refreshes in between find pane_ null and
// skip it.
void MainWindow::onEncoderChange(Change phase) {
    if (phase == Change::Will) {
        // Deleted at once and not with deleteLater(), which would leave the pane alive until after
        // the encoder is gone.
        delete pane_;
        pane_ = nullptr;
        return;
    }
    if (outputsList_ != nullptr) {
        outputsList_->refresh();
    }
    showPane(outputsList_ != nullptr ? outputsList_->selectedId() : 0);
}

// The pane of the output picked in the list (the first one's until another is).
void MainWindow::showPane(int id) {
    // Deleting the widget also takes it out of the box's layout, so at most one pane is in there.
    delete pane_;
    pane_ = nullptr;
    // An id the engine does not know gives nothing; title and pane then come from the controller's
    // current kind.
    const auto output = controller_->engine().output(id);
    paneBox_->setTitle(
        tr("%1 output")
            .arg(QString::fromStdString(output ? output->label : controller_->kind().label)));
    pane_ = output ? controller_->makePane(id) : controller_->makePane();
    // An output may have no pane. The box is then hidden below, and refreshPanes() has nothing to
    // do.
    if (pane_ != nullptr) {
        pane_->setParent(paneBox_);
        paneBox_->layout()->addWidget(pane_);
        // Shows current values at once instead of at the next tick of the timer.
        pane_->refresh();
    }
    paneBox_->setVisible(pane_ != nullptr && !clockOnly_);
}

void MainWindow::refreshPanes() {
    if (pane_ != nullptr) {
        pane_->refresh();
    }
}

}  // namespace vq
