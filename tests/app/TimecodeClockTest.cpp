#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QPalette>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <cmath>

#include "AppTestSupport.h"
#include "app/ClockState.h"
#include "app/MainWindow.h"
#include "app/Theme.h"
#include "app/TimecodeClock.h"
#include "app/ViewController.h"

namespace vq::test {
namespace {

// WCAG 2 contrast ratio, written from the definition rather than from the code
// under test.
double luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class WindowClock : public ::testing::Test {
  protected:
    void SetUp() override {
        clearPreferences();
        window_ = std::make_unique<MainWindow>(fakeKinds(log_));
        window_->show();
    }
    ClockFit fitAt(QSize size) {
        window_->resize(size);
        pumpEvents(30);
        return window_->clock()->fit();
    }

    std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowClock, DigitsGrowWithTheWindowAndStayInside) {
    const QSize sizes[] = {{640, 560}, {800, 600}, {1024, 700}, {1400, 900}};
    double last = 0.0;
    for (const QSize size : sizes) {
        const ClockFit fit = fitAt(size);
        const TimecodeClock& clock = *window_->clock();
        EXPECT_GT(fit.pixelSize, last * 1.1) << size.width() << "x" << size.height();
        EXPECT_LE(fit.width, clock.width()) << size.width();
        EXPECT_LE(fit.digitHeight, clock.height()) << size.width();
        // It fills the width it has: the text takes most of the clock's width.
        EXPECT_GT(fit.width, 0.8 * clock.width()) << size.width();
        // The window keeps the glyphs' shape (hinting may cost a hair).
        EXPECT_GT(fit.squeeze, 0.99) << size.width();
        last = fit.pixelSize;
    }
}

TEST(ClockFit, EveryDigitTakesTheSameRoom) {
    QFont font = QApplication::font();
    font.setBold(true);
    const QSizeF area(900, 200);
    const ClockFit ones = TimecodeClock::fitText("11 : 11 : 11 : 11", font, area, 1.0);
    for (const char* text : {"00 : 00 : 00 : 00", "88 : 47 : 59 : 29", "23 : 59 : 59 : 24"}) {
        const ClockFit other = TimecodeClock::fitText(text, font, area, 1.0);
        EXPECT_EQ(other.pixelSize, ones.pixelSize) << text;
        EXPECT_DOUBLE_EQ(other.width, ones.width) << text;
    }
}

// Across a room: full screen, the digits fill the screen's width in the shape
// the font draws them (narrowed glyphs look stretched, and read worse).
TEST_F(WindowClock, FullScreenDigitsFillTheWidthInTheirOwnShape) {
    window_->fullScreenAction()->trigger();
    for (const QSize screen : {QSize(1920, 1080), QSize(1280, 1024), QSize(1366, 768)}) {
        const ClockFit fit = fitAt(screen);
        const TimecodeClock& clock = *window_->clock();
        EXPECT_GT(fit.squeeze, 0.99) << screen.width() << "x" << screen.height();
        EXPECT_GT(fit.width, 0.8 * clock.width()) << screen.width();
        EXPECT_LE(fit.width, clock.width()) << screen.width();
        EXPECT_LE(fit.digitHeight, clock.height()) << screen.width();
    }
}

TEST(ClockState, FollowsTransportAndProblems) {
    struct Case {
        bool playing, paused, problem;
        ClockState state;
    };
    for (const Case& c :
         {Case{true, false, false, ClockState::Playing},
          Case{true, true, false, ClockState::Paused},
          Case{false, false, false, ClockState::Stopped},
          Case{false, true, false, ClockState::Stopped},
          Case{true, false, true, ClockState::Waiting}, Case{true, true, true, ClockState::Waiting},
          Case{false, false, true, ClockState::Error}}) {
        EXPECT_EQ(clockStateOf(c.playing, c.paused, c.problem), c.state)
            << c.playing << c.paused << c.problem;
    }
}

// Each state has its own colour, readable on the window in light and dark
// colours (paused is dimmed on purpose; it is large text, for which 3:1 is the
// readable minimum).
TEST(ClockState, ColoursAreDistinctAndReadableInLightAndDark) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    const ClockState states[] = {ClockState::Playing, ClockState::Paused, ClockState::Stopped,
                                 ClockState::Waiting, ClockState::Error};
    for (const QPalette& palette : {fusion->standardPalette(), darkPalette()}) {
        const QColor window = palette.color(QPalette::Window);
        for (const ClockState a : states) {
            const QColor colour = clockStateColor(a, palette);
            EXPECT_GE(contrast(colour, window), a == ClockState::Paused ? 3.0 : 4.5)
                << clockStateTitle(a).toStdString() << " on " << window.name().toStdString();
            for (const ClockState b : states) {
                if (a != b) {
                    EXPECT_NE(colour, clockStateColor(b, palette));
                }
            }
        }
    }
}

// The transport's state, turned amber while its output waits and red when the
// output still has a problem once stopped.
TEST_F(WindowClock, ShowsTheTransportsStateAndRate) {
    ViewController& controller = window_->controller();
    auto& fake = dynamic_cast<FakeEncoder&>(*controller.encoder());
    TimecodeClock& clock = *window_->clock();
    window_->frameRatePopupButton()->setCurrentIndex(3);
    emit window_->frameRatePopupButton()->activated(3);
    controller.start();
    window_->refresh();
    EXPECT_EQ(clock.state(), ClockState::Playing);
    EXPECT_EQ(clock.rate(), "29.97 DF");
    controller.pause();
    window_->refresh();
    EXPECT_EQ(clock.state(), ClockState::Paused);
    fake.setStatusText("no output");
    controller.updateDisplay();
    window_->refresh();
    EXPECT_EQ(clock.state(), ClockState::Waiting);
    controller.stop();
    controller.updateDisplay();
    window_->refresh();
    EXPECT_EQ(clock.state(), ClockState::Error);
    controller.setCurrentTime(0.0);
    window_->frameRatePopupButton()->setCurrentIndex(2);
    emit window_->frameRatePopupButton()->activated(2);
    window_->refresh();
    EXPECT_EQ(clock.rate(), "25 ND");
    EXPECT_TRUE(pumpUntil([&] { return clock.text() == "00 : 00 : 00 : 00"; }, 2000));
}

TEST_F(WindowClock, FullScreenShowsOnlyTheClockAndComesBack) {
    window_->fullScreenAction()->trigger();
    pumpEvents(30);
    EXPECT_TRUE(window_->isFullScreen());
    EXPECT_TRUE(window_->clock()->isVisible());
    EXPECT_FALSE(window_->frameRatePopupButton()->isVisible());
    EXPECT_FALSE(window_->paneBox()->isVisible());
    window_->fullScreenAction()->trigger();
    pumpEvents(30);
    EXPECT_FALSE(window_->isFullScreen());
    EXPECT_TRUE(window_->paneBox()->isVisible());
    EXPECT_EQ(window_->fullScreenAction()->shortcut(), QKeySequence(Qt::Key_F11));
}

// With only the clock on screen (no menu bar, no buttons) the transport's
// shortcuts still drive it, and the digits keep the shape the font draws.
TEST_F(WindowClock, FullScreenKeepsTheShortcutsAndTheDigitsShape) {
    window_->fullScreenAction()->trigger();
    pumpEvents(30);
    ASSERT_TRUE(window_->isFullScreen());
    window_->activateWindow();
    ViewController& controller = window_->controller();
    const struct {
        QKeyCombination key;
        PlaybackState state;
    } steps[] = {
        {Qt::CTRL | Qt::Key_Return, PlaybackState::Playing},
        {Qt::CTRL | Qt::Key_P, PlaybackState::Paused},
        {Qt::CTRL | Qt::Key_R, PlaybackState::Playing},
        {Qt::CTRL | Qt::Key_Period, PlaybackState::Stopped},
    };
    for (const auto& step : steps) {
        QTest::keyClick(window_.get(), step.key.key(), step.key.keyboardModifiers());
        window_->refresh();  // the actions follow the state, as the window's tick has them
        EXPECT_EQ(controller.playbackState(), step.state)
            << QKeySequence(step.key).toString().toStdString();
    }
    EXPECT_TRUE(window_->isFullScreen());
    EXPECT_GT(window_->clock()->fit().squeeze, 0.99) << "narrowed glyphs";
}

}  // namespace
}  // namespace vq::test
