/*
 * Opens the timeline panel on a real ViewController with a fake encoder, types into its fields and
 * confirms or rejects. The outcome is read where it lands: the dialog's result, the slider's
 * limits, the stored preferences and the encoder's time. Validation has to accept all fields
 * before anything is applied, and several tests depend on that. The last test needs no panel and
 * checks that times written as text read back unchanged.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "AppTestSupport.h"
#include "app/SettingsController.h"
#include "app/TimecodeSlider.h"
#include "app/ViewController.h"
#include "core/TimecodeText.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

class SettingsFixture : public ::testing::Test {
  protected:
    // The order matters: preferences are cleared before the controller can read them, the chooser
    // is filled before the controller receives it, and viewDidLoad() comes last, once the controls
    // are in place. The holder widget owns the three controls.
    void SetUp() override {
        clearPreferences();
        auto* encoders = new QComboBox(&holder_);
        ViewController::addEncoderKinds(fakeKinds(log_), *encoders);
        controls_ = {encoders, new QLineEdit(&holder_), new TimecodeSlider(&holder_)};
        controller_ = std::make_unique<ViewController>(fakeKinds(log_), controls_);
        controller_->viewDidLoad();
    }

    TimecodeSlider& slider() { return *controls_.timecodeSlider; }
    // Gives -1 when nothing is stored under the key, a value none of the limits used here can
    // have.
    float stored(const char* key) { return UserDefaultsUtil::getFloatForKey(key, -1.0f); }

    std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
    // Declared before controller_ and so destroyed after it: the controls stay alive for as long
    // as the controller points to them.
    QWidget holder_;
    ViewControls controls_;
    std::unique_ptr<ViewController> controller_;
};

TEST_F(SettingsFixture, OpensWithEmptyGoToAndTheDefaultTimeline) {
    SettingsController panel(*controller_);
    EXPECT_EQ(panel.goToTimeTextField()->text(), "");
    EXPECT_EQ(panel.startTimeTextField()->text(), "00 : 00 : 00 : 00");
    EXPECT_EQ(panel.endTimeTextField()->text(), "00 : 05 : 00 : 00");
}

TEST_F(SettingsFixture, ConfirmingUneditedMovesLimitsToTheStartOfTheirFrame) {
    controller_->setFrameRate(2);  // 25
    // At 25 fps half a second is 12.5 frames. The panel shows whole frames, so 10.5 s appears as
    // frame 12, and confirming that text gives 10 + 12/25 = 10.48 s.
    ASSERT_TRUE(controller_->engine().setTimeline({10.5, 300.0, ViewController::TimelineEnd{}}));
    SettingsController panel(*controller_);
    EXPECT_EQ(panel.startTimeTextField()->text(), "00 : 00 : 10 : 12");

    panel.validateSettings();
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    // Preferences hold floats and the slider holds doubles, so the same limit is compared once in
    // each precision.
    EXPECT_EQ(stored(prefs::kTimelineStart), 10.48f);
    EXPECT_DOUBLE_EQ(slider().minValue(), 10.48);
    EXPECT_EQ(slider().maxValue(), 300.0);
    EXPECT_EQ(stored(prefs::kTimelineEnd), 300.0f);
}

TEST_F(SettingsFixture, ConfirmingWithAGoToTimeSeeks) {
    SettingsController panel(*controller_);
    // No rate has been chosen here, so the default of 30 fps applies and 15 frames make half a
    // second.
    panel.goToTimeTextField()->setText("00 : 01 : 00 : 15");
    panel.validateSettings();
    EXPECT_EQ(controller_->encoder()->currentTimeSeconds(), 60.5);
}

TEST_F(SettingsFixture, ClosingWithoutConfirmingChangesNothing) {
    controller_->setCurrentTime(42.0);
    {
        SettingsController panel(*controller_);
        panel.goToTimeTextField()->setText("00 : 00 : 01 : 00");
        panel.startTimeTextField()->setText("00 : 00 : 30 : 00");
        panel.endTimeTextField()->setText("00 : 00 : 31 : 00");
        // All three fields hold valid times, so only the rejection can keep them from being
        // applied.
        panel.reject();
        EXPECT_EQ(panel.result(), QDialog::Rejected);
    }
    EXPECT_EQ(slider().minValue(), 0.0);
    EXPECT_EQ(slider().maxValue(), 300.0);
    // Still -1, so not even the default limits were written to the store.
    EXPECT_EQ(stored(prefs::kTimelineStart), -1.0f);
    EXPECT_EQ(stored(prefs::kTimelineEnd), -1.0f);
    EXPECT_EQ(controller_->encoder()->currentTimeSeconds(), 42.0);
}

// Limits of 256 hours and more lie beyond the encoders' 8-bit hours; the panel
// writes them so that an unedited confirm leaves them where they are.
TEST_F(SettingsFixture, ConfirmingUneditedKeepsLimitsOf256HoursAndMore) {
    // Both limits are exact as floats: near 921600 neighbouring floats lie 1/16 apart, near
    // 3600000 they lie 1/4 apart. Any difference after confirming therefore comes from the panel's
    // text and not from the store.
    const float start = 256.0f * 3600.0f + 0.5f;  // as the store holds it
    const float end = 1000.0f * 3600.0f + 0.25f;
    UserDefaultsUtil::saveFloat(start, prefs::kTimelineStart);
    UserDefaultsUtil::saveFloat(end, prefs::kTimelineEnd);
    ASSERT_TRUE(controller_->engine().setTimeline({start, end, ViewController::TimelineEnd{}}));
    controller_->setCurrentTime(start + 10.0);

    SettingsController panel(*controller_);
    // For such large times the fraction stays in the seconds field and the frames are zero, so
    // nothing is rounded to a frame.
    EXPECT_EQ(panel.startTimeTextField()->text(), "256 : 00 : 00.5 : 00");
    panel.validateSettings();

    EXPECT_EQ(slider().minValue(), static_cast<double>(start));
    EXPECT_EQ(slider().maxValue(), static_cast<double>(end));
    EXPECT_EQ(stored(prefs::kTimelineStart), start);
    EXPECT_EQ(stored(prefs::kTimelineEnd), end);
    // The go-to field was left empty, so confirming must not seek.
    EXPECT_EQ(controller_->encoder()->currentTimeSeconds(), start + 10.0);
}

// What a person types as the go-to time: read at 25 fps and applied, or
// refused with a message that names the field and the fault, the panel open.
TEST_F(SettingsFixture, TypedGoToTimesAreAppliedOrExplained) {
    struct Case {
        const char* text;
        double seconds;  // where the time ends up; -1: refused
        const char* problem;
    };
    // At 25 fps 15 frames are 0.6 s, hence 60.6. Three fields are read as hours, minutes and
    // seconds, and a lone number as seconds. Two fields are refused, as is frame 25, since frames
    // run from 0 to 24.
    const Case cases[] = {
        {"00:01:00:15", 60.6, ""},
        {"00:01:00;15", 60.6, ""},
        {"00 : 02 : 00", 120.0, ""},
        {"90", 90.0, ""},
        {"12.5", 12.5, ""},
        {"", 42.0, ""},  // empty: stays where it is
        {"10:00", -1, "Go to time: not a time: use HH:MM:SS:FF or seconds"},
        {"ten", -1, "Go to time: not a time: use HH:MM:SS:FF or seconds"},
        {"00:75:00:00", -1, "Go to time: minutes must be below 60"},
        {"00:00:61", -1, "Go to time: seconds must be below 60"},
        {"00:00:01:25", -1, "Go to time: frames must be below 25 at this rate"},
    };
    controller_->setFrameRate(2);  // 25
    for (const Case& c : cases) {
        // Each case starts from 42 s, which no typed time equals, so a time left alone can be told
        // from one that was applied.
        controller_->setCurrentTime(42.0);
        // The panel lives on the stack although it has a parent. It goes at the end of each pass,
        // before holder_, and a deleted child takes itself off its parent's list.
        SettingsController panel(*controller_, &holder_);
        panel.show();
        panel.goToTimeTextField()->setText(c.text);
        panel.validateSettings();
        if (c.seconds >= 0) {
            EXPECT_EQ(panel.result(), QDialog::Accepted) << c.text;
            EXPECT_FALSE(panel.isVisible()) << c.text;
            EXPECT_DOUBLE_EQ(controller_->encoder()->currentTimeSeconds(), c.seconds) << c.text;
        } else {
            EXPECT_TRUE(panel.isVisible()) << c.text;
            EXPECT_NE(panel.result(), QDialog::Accepted) << c.text;
            // The label is asked whether it is hidden itself, whatever the state of the widgets
            // around it.
            EXPECT_FALSE(panel.problemLabel()->isHidden()) << c.text;
            EXPECT_EQ(panel.problemLabel()->text(), c.problem) << c.text;
            EXPECT_EQ(controller_->encoder()->currentTimeSeconds(), 42.0) << c.text;
        }
    }
}

TEST_F(SettingsFixture, LimitsAreCheckedTooAndNothingChangesUntilAllAreTimes) {
    SettingsController panel(*controller_, &holder_);
    panel.show();
    // A valid go-to time beside a faulty start: if fields were applied one by one, the encoder
    // would already stand at 30 s.
    panel.goToTimeTextField()->setText("30");
    panel.startTimeTextField()->setText("1:00");
    panel.validateSettings();
    EXPECT_EQ(panel.problemLabel()->text(),
              "Timeline start: not a time: use HH:MM:SS:FF or seconds");
    EXPECT_EQ(controller_->encoder()->currentTimeSeconds(), 0.0);

    // The same panel is corrected and goes on. Both limits now read as times, but the end at 10 s
    // lies before the start at 20 s, which only a comparison of the two can find.
    panel.startTimeTextField()->setText("20");
    panel.endTimeTextField()->setText("00:00:10:00");
    panel.validateSettings();
    EXPECT_EQ(panel.problemLabel()->text(), "The timeline's end must come after its start.");
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(slider().minValue(), 0.0);

    // Three fields, so this is one minute. The go-to time typed at the beginning is still in its
    // field and is applied now, together with the limits.
    panel.endTimeTextField()->setText("00:01:00");
    panel.validateSettings();
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_EQ(slider().minValue(), 20.0);
    EXPECT_EQ(slider().maxValue(), 60.0);
    EXPECT_EQ(controller_->encoder()->currentTimeSeconds(), 30.0);
}

// The offset: refused with its reason, applied and stored when it reads, shown
// again when the panel opens; in time-of-day mode the go-to time is off.
TEST_F(SettingsFixture, TheOffsetIsCheckedAppliedAndShownAgain) {
    {
        SettingsController panel(*controller_, &holder_);
        EXPECT_EQ(panel.offsetTextField()->text(), "");
        // At 30 fps frames run from 0 to 29, so frame 30 is refused and the offset stays zero.
        panel.offsetTextField()->setText("+00:00:01:30");
        panel.validateSettings();
        EXPECT_EQ(panel.problemLabel()->text(), "Offset: frames beyond the rate");
        EXPECT_EQ(controller_->timeSource().offsetFrames(frameRateForTag(6)), 0);
        panel.offsetTextField()->setText("-00:00:01:15");
        panel.validateSettings();
        EXPECT_EQ(panel.result(), QDialog::Accepted);
    }
    // The sign covers the whole time: one second of 30 frames and 15 more make 45, all negative.
    EXPECT_EQ(controller_->timeSource().offsetFrames(frameRateForTag(6)), -45);
    EXPECT_EQ(UserDefaultsUtil::getStringForKey(prefs::kTimeOffset, ""), "-00:00:01:15");
    controller_->setTimeMode(TimeMode::LocalTime);
    // A new panel fills its fields from the controller when it is built, so this shows that the
    // offset was kept beyond the first panel.
    SettingsController panel(*controller_);
    EXPECT_EQ(panel.offsetTextField()->text(), "-00:00:01:15");
    EXPECT_FALSE(panel.goToTimeTextField()->isEnabled());
}

TEST_F(SettingsFixture, TitleMatchesTheButtonThatOpensIt) {
    SettingsController panel(*controller_);
    EXPECT_EQ(panel.windowTitle(), "Timeline");
}

TEST(SettingsText, LargeTimesReadBackExactlyAndSmallOnesAsDisplayText) {
    EXPECT_EQ(SettingsController::secondsToString(10.5, frameRateForTag(2)), "00 : 00 : 10 : 12");
    // At this rate the frames are set off by a semicolon, which the text has to keep.
    EXPECT_EQ(SettingsController::secondsToString(3600.0, frameRateForTag(3)), "01 : 00 : 00 ; 00");
    for (const std::int32_t tag : {1, 2, 6}) {  // 24, 25, 30
        const FrameRate& fps = frameRateForTag(tag);
        EXPECT_EQ(SettingsController::secondsToString(300.0, fps), "00 : 05 : 00 : 00");
        // The values start at exactly 256 hours, where the exact form begins, and include
        // fractions that fall on no frame. The last is computed in float and then widened, as a
        // stored limit would be: 1080000.3 becomes 1080000.25.
        for (const double seconds :
             {256.0 * 3600.0, 256.0 * 3600.0 + 59.999, 921600.0625, 3599999.9375, 1e7 + 0.1,
              static_cast<double>(3600.0f * 300.0f + 0.3f)}) {
            const QString text = SettingsController::secondsToString(seconds, fps);
            // Compared exactly and not within a tolerance, so the text must carry enough digits to
            // give back the very same double.
            EXPECT_EQ(stringToSeconds(text.toStdString(), fps), seconds)
                << text.toStdString() << " at " << fps.title;
        }
    }
}

}  // namespace
}  // namespace vq::test
