/*
 * Runs a real MainWindow over fake output kinds and checks that the window, its controller and the
 * encoder agree. Input comes in through menu actions, hand-emitted widget signals or direct
 * controller calls. Where a change reaches the widgets through the event loop, the test pumps
 * events before it reads them. The fakes write to a log shared with the fixture, which can still
 * be read after a pane or encoder has been replaced.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/OutputPane.h"
#include "app/OutputsList.h"
#include "app/SettingsController.h"
#include "app/TimecodeClock.h"
#include "app/TimecodeSlider.h"
#include "app/ViewController.h"
#include "engine/OutputConfig.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

class WindowFixture : public ::testing::Test {
  protected:
    // Preferences are cleared before the window is built, since its controller restores stored
    // choices and a test would otherwise inherit those of an earlier one. The window is shown
    // because isVisible() on a child holds only while its ancestors are visible too.
    void SetUp() override {
        clearPreferences();
        window_ = std::make_unique<MainWindow>(fakeKinds(log_));
        window_->show();
        pumpEvents(50);
    }

    // Looks the encoder up afresh on each call, because a kind switch replaces it. A reference
    // kept across a switch would dangle. The cast to a reference throws std::bad_cast if the
    // encoder is not a fake.
    FakeEncoder& fake() { return dynamic_cast<FakeEncoder&>(*window_->controller().encoder()); }

    TransportEnabled enabled() const { return transportEnabled(*window_); }

    // Declared before window_, so it is destroyed after it and the log is still held here while
    // the window takes its panes and encoders down.
    std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowFixture, TransportButtonsFollowTheTransportsAnnouncements) {
    constexpr TransportEnabled kStopped = kStoppedControls;
    constexpr TransportEnabled kPlaying = kPlayingControls;
    constexpr TransportEnabled kPaused = kPausedControls;
    EXPECT_EQ(enabled(), kStopped);

    // Driven from outside the window (remote control): only the controller's
    // announcements tell the window, well before its slow refresh would.
    ViewController& controller = window_->controller();
    controller.start();
    // The short limit is part of the check. With a limit as long as the one for status texts, the
    // periodic refresh could update the buttons and hide a missing announcement.
    EXPECT_TRUE(pumpUntil([&] { return enabled() == kPlaying; }, 200));
    EXPECT_TRUE(fake().isPlaying());
    controller.pause();
    EXPECT_TRUE(pumpUntil([&] { return enabled() == kPaused; }, 200));
    EXPECT_TRUE(fake().isPaused());
    // Stopped from a pause is stopped: nothing to resume.
    controller.stop();
    EXPECT_TRUE(pumpUntil([&] { return enabled() == kStopped; }, 200));

    // The window's own actions now take the same path. Starting after a stop that came out of a
    // pause must give plain playing, with no paused state left over.
    window_->startAction()->trigger();
    pumpEvents(20);
    EXPECT_TRUE(fake().isPlaying());
    EXPECT_FALSE(fake().isPaused());
    EXPECT_EQ(enabled(), kPlaying);
    window_->stopAction()->trigger();
    // Read without pumping events: the stop has to reach the encoder before trigger() returns.
    EXPECT_FALSE(fake().isPlaying());
}

TEST_F(WindowFixture, TimelineEndMenuSetsAndShowsTheChoice) {
    // The menu is found by a word in its title, so renaming it breaks this search; with several
    // matches the last one would be taken.
    QMenu* endMenu = nullptr;
    for (QMenu* m : window_->findChildren<QMenu*>()) {
        if (m->title().contains("Timeline")) {
            endMenu = m;
        }
    }
    ASSERT_NE(endMenu, nullptr);
    const QList<QAction*> items = endMenu->actions();
    // The entries are addressed by position below, so their number is fixed first. Reordering them
    // means changing the indexes here.
    ASSERT_EQ(items.size(), 3);
    items[2]->trigger();  // loop
    EXPECT_EQ(window_->controller().timelineEnd(), ViewController::TimelineEnd::Loop);
    // The menu is never opened, so the signal that opening would send is emitted by hand; the
    // check marks are read only after it.
    emit endMenu->aboutToShow();
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
}

TEST_F(WindowFixture, ShortcutsAreSetOnEveryTransportAction) {
    for (QAction* action : {window_->startAction(), window_->pauseAction(), window_->resumeAction(),
                            window_->stopAction()}) {
        // An action added to the transport has to be added to this list as well, as nothing here
        // finds it by itself.
        EXPECT_FALSE(action->shortcut().isEmpty()) << action->text().toStdString();
    }
}

TEST_F(WindowFixture, EncoderStatusIsShownInTheWindow) {
    QLabel* label = window_->statusLabel();
    EXPECT_FALSE(label->isVisible());
    // Status texts have no announcements: the window polls them a few times a second.
    fake().setStatusText("UDP port 1313 is in use by another program");
    EXPECT_TRUE(pumpUntil([&] { return label->isVisible(); }, 5000));
    EXPECT_EQ(label->text(), "UDP port 1313 is in use by another program");
    // An empty status text means there is nothing to report, and the label must hide again instead
    // of staying as a blank line.
    fake().setStatusText("");
    EXPECT_TRUE(pumpUntil([&] { return !label->isVisible(); }, 5000));
}

TEST_F(WindowFixture, PaneAndFrameRateChooserFollowAKindSwitch) {
    ViewController& vc = window_->controller();
    ASSERT_NE(window_->pane(), nullptr);
    EXPECT_EQ(window_->pane()->objectName(), "pane-ltc");
    EXPECT_EQ(window_->paneBox()->title(), "LTC output");
    // setCurrentIndex() alone does not emit activated(), which Qt keeps for a choice made by the
    // user, so the test emits it. The same pair of steps recurs wherever a chooser is used.
    window_->frameRatePopupButton()->setCurrentIndex(2);
    emit window_->frameRatePopupButton()->activated(2);  // 25
    // The window starts on LTC, so beginning with NTC makes every step a real switch, and ending
    // with LTC covers the way back.
    const std::pair<int, const char*> kinds[] = {{kNtc, "ntc"}, {kMtc, "mtc"}, {kLtc, "ltc"}};
    for (const auto& [kind, name] : kinds) {
        QComboBox* chooser = vc.controls().encoderPopupButton;
        // The row is looked up by the kind's value, which keeps the test independent of the
        // chooser's order.
        chooser->setCurrentIndex(chooser->findData(kind));
        emit chooser->activated(chooser->currentIndex());
        pumpEvents(20);
        // A pane made for the new encoder, in the frame, and titled after it.
        ASSERT_NE(window_->pane(), nullptr);
        EXPECT_EQ(window_->pane()->objectName().toStdString(), std::string("pane-") + name);
        EXPECT_EQ(window_->pane()->parentWidget(), window_->paneBox());
        EXPECT_TRUE(window_->pane()->isVisible());
        EXPECT_EQ(window_->paneBox()->title().toStdString(), vc.kind().label + " output");
        EXPECT_FALSE(log_->paneOutlivedEncoder) << "a pane was deleted after its encoder";
        // The new encoder runs at the picked rate, and the chooser says so.
        EXPECT_EQ(vc.encoder()->frameRate().tag, 2);
        EXPECT_EQ(window_->frameRatePopupButton()->currentData().toInt(), 2);
    }
}

TEST_F(WindowFixture, FrameRateChooserSetsTheEncodersRate) {
    QComboBox* rates = window_->frameRatePopupButton();
    // Counts the offered rates only, so it is the expected row in the chooser. If the second rate
    // of the table were not offered, the third would be expected in row 1.
    int i = 0;
    for (const FrameRate& rate : frameRates()) {
        if (!rate.offered) {
            EXPECT_EQ(rates->findData(rate.tag), -1) << rate.title;
            continue;
        }
        ASSERT_LT(i, rates->count());
        EXPECT_EQ(rates->itemData(i).toInt(), rate.tag);
        EXPECT_EQ(rates->itemText(i).toStdString(), rate.title);
        rates->setCurrentIndex(i);
        emit rates->activated(i);
        // Compares addresses, not values: the encoder must refer to the table's own entry, which a
        // copy with equal fields would not satisfy.
        EXPECT_EQ(&fake().frameRate(), &rate) << rate.title;
        ++i;
    }
    // With each offered rate matched to its row, equal counts rule out extra rows at the end.
    EXPECT_EQ(rates->count(), i);
}

TEST_F(WindowFixture, TimelinePanelOpensBesideTheClockAndApplies) {
    QDialog* dialog = window_->openSettings();
    pumpEvents(20);
    auto* panel = dynamic_cast<SettingsController*>(dialog);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), window_.get());
    // The clock's rectangle is mapped to screen coordinates because frameGeometry() of a top-level
    // window is given in those, window frame included. Unmapped, the two could not be compared.
    const QRect clock(window_->clock()->mapToGlobal(QPoint(0, 0)), window_->clock()->size());
    EXPECT_FALSE(panel->frameGeometry().intersects(clock));
    // Five whole seconds and no frames, so the expected 5.0 does not depend on the frame rate.
    panel->startTimeTextField()->setText("00 : 00 : 05 : 00");
    panel->validateSettings();
    pumpEvents(20);
    EXPECT_EQ(window_->controller().controls().timecodeSlider->minValue(), 5.0);
}

// Every wrapped text keeps all its lines at the window's smallest size, also
// with the longest problem texts showing.
TEST_F(WindowFixture, NothingIsCutOffAtTheMinimumSize) {
    fake().setStatusText(
        "NTC output unavailable: cannot listen on UDP port 1313 (bind: Address already in "
        "use); "
        "NTC service not announced: no DNS-SD service daemon (avahi-daemon)");
    // Refreshing directly brings the long text in now, without waiting for the next poll, so the
    // size hint taken next already allows for the label.
    window_->refresh();
    window_->resize(window_->minimumSizeHint());
    // Until the layout has settled at that size, which a busy machine makes slow.
    const auto settled = [&] {
        // heightForWidth() is the height the wrapped text needs at the label's present width, so a
        // lower label is cutting lines off. The status label must also be visible, or the layout
        // could count as settled before it has appeared.
        for (QLabel* label : window_->findChildren<QLabel*>()) {
            if (label->isVisible() && label->wordWrap() &&
                label->height() < label->heightForWidth(label->width())) {
                return false;
            }
        }
        return window_->statusLabel()->isVisible();
    };
    // The result is not asserted. After a timeout the loop below fails instead, and names the
    // label that is too low.
    pumpUntil(settled, 10000);
    int checked = 0;
    for (QLabel* label : window_->findChildren<QLabel*>()) {
        if (label->isVisible() && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString();
            ++checked;
        }
    }
    // Without this the test would pass if no label were found to check.
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(window_->statusLabel()->isVisible());
}

// Alt+letter reaches each control of the window and each menu, no letter twice.
TEST_F(WindowFixture, MnemonicsReachEveryControlOnce) {
    // Gives the character after the first ampersand in lower case, so that &Start and &stop count
    // as the same key. Without an ampersand, or with one at the very end, it gives a null QChar.
    auto letter = [](const QString& text) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    QMap<QChar, QString> used;
    // A failed ASSERT leaves only this lambda, so the remaining texts are still checked and one
    // run reports every missing letter.
    auto take = [&](const QString& text) {
        const QChar c = letter(text);
        ASSERT_FALSE(c.isNull()) << text.toStdString() << " has no mnemonic";
        EXPECT_FALSE(used.contains(c)) << text.toStdString() << " and "
                                       << used.value(c).toStdString() << " share " << c.toLatin1();
        used.insert(c, text);
    };
    for (QAction* menu : window_->menuBar()->actions()) {
        take(menu->text());
    }
    for (QLabel* label : window_->findChildren<QLabel*>()) {
        // A label's mnemonic moves the focus to its buddy, so labels without one need no letter.
        if (label->buddy() && label->isVisible()) {
            take(label->text());
        }
    }
    for (QAbstractButton* button : window_->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->text().isEmpty()) {
            take(button->text());
        }
    }
    // A floor against searches that find too little. Two texts sharing a letter take one entry, so
    // this counts distinct letters.
    EXPECT_GE(used.size(), 12);
}

// Each output of the set has its pane: the one picked in the list shows, and
// goes before its encoder does when the set changes.
TEST_F(WindowFixture, TheOutputPickedInTheListShowsItsPane) {
    ViewController& controller = window_->controller();
    engine::OutputConfig mtc;
    mtc.kind = "mtc";
    // addOutput() answers with an empty string on success and with the reason otherwise.
    ASSERT_EQ(controller.addOutput(mtc), "");
    OutputsList& list = *window_->outputsList();
    ASSERT_EQ(list.tree()->topLevelItemCount(), 2);
    // Adding an output must not move the choice: the pane stays with the first one until another
    // row is picked.
    EXPECT_EQ(window_->pane()->objectName(), "pane-ltc");
    list.tree()->setCurrentItem(list.tree()->topLevelItem(1));
    ASSERT_NE(window_->pane(), nullptr);
    EXPECT_EQ(window_->pane()->objectName(), "pane-mtc");
    EXPECT_EQ(window_->paneBox()->title(), "MTC output");

    // Unchecking only disables the output. It stays in the set and its row stays picked, which is
    // why it can still be removed.
    list.tree()->topLevelItem(1)->setCheckState(OutputsList::kOutputColumn, Qt::Unchecked);
    EXPECT_FALSE(controller.engine().outputs()[1].config.enabled);
    EXPECT_TRUE(list.removeButton()->isEnabled());
    list.removeButton()->click();
    EXPECT_EQ(controller.engine().outputs().size(), 1u);
    // The picked output is gone, so the choice falls back to the one that is left.
    ASSERT_NE(window_->pane(), nullptr);
    EXPECT_EQ(window_->pane()->objectName(), "pane-ltc");
    EXPECT_FALSE(log_->paneOutlivedEncoder);
    EXPECT_FALSE(list.removeButton()->isEnabled()) << "the last output stays";
}

TEST_F(WindowFixture, HomeLocatesToTheTimelineStart) {
    // Places the encoder at 99 s on a timeline from 7 to 300 s. The start is not zero, so a
    // command that merely rewound to zero would fail.
    window_->controller().applyTimeline(99.0, 7.0, 300.0);
    EXPECT_EQ(fake().currentTimeSeconds(), 99.0);
    EXPECT_EQ(window_->locateStartAction()->shortcut(), QKeySequence(Qt::Key_Home));
    window_->locateStartAction()->trigger();
    EXPECT_EQ(fake().currentTimeSeconds(), 7.0);
}

}  // namespace
}  // namespace vq::test
