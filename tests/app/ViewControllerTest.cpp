/*
 * Checks how a view controller carries encoder kind, frame rate, timeline, time source and running
 * state between its controls, its encoder and the stored preferences. Tests call load(), which
 * builds a controller over the fixture's members and runs viewDidLoad(); whatever was saved before
 * that call acts as left by an earlier launch, and a second load() acts as the next launch. The
 * preferences are cleared before each fixture test, so they link the launches within one test but
 * not two tests. The table-driven suites prepare a state from a case, act once, then compare
 * controls, encoder and stored values. The closing test exercises the slider without a controller.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "VirtualWallClock.h"
#include "app/TimecodeSlider.h"
#include "app/ViewController.h"
#include "core/TimecodeText.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

// Names the instances of a table-driven test after their cases.
struct CaseName {
    // Works for a case struct with a printable name member. googletest accepts only letters,
    // digits and underscores here and wants the names unique within a suite, so a case called
    // "Running Mtc" with a space would abort the run.
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& testInfo) const {
        return testInfo.param.name;
    }
};

// The controller on real (never shown) controls and fake encoders.
class ControllerFixture : public ::testing::Test {
  protected:
    // Leaves load() to the test body, because some tests must store preferences before the
    // controller reads them.
    void SetUp() override { clearPreferences(); }

    // Replaces the controller and its controls but leaves the preferences, the log and the clock
    // as they are. A reference returned by an earlier load() dangles afterwards.
    ViewController& load() {
        // The holder owns the controls through Qt's parent link, so those of earlier loads live on
        // until the fixture ends.
        auto* encoders = new QComboBox(&holder_);
        // The chooser gets its entries before viewDidLoad() runs, so that the restored kind has an
        // entry to be shown by.
        ViewController::addEncoderKinds(fakeKinds(log_), *encoders);
        controls_ = {encoders, new QLineEdit(&holder_), new TimecodeSlider(&holder_)};
        // The new controller is constructed before the assignment destroys the old one, but
        // viewDidLoad() runs when only the new one is left.
        controller_ = std::make_unique<ViewController>(fakeKinds(log_), controls_, clock_);
        controller_->viewDidLoad();
        return *controller_;
    }

    // What the user does with the encoder chooser.
    void pickKind(int kind) {
        // Entries are found by the kind in their item data, not by position. setCurrentIndex()
        // does not emit activated(), which Qt keeps for picks by the user, so updateEncoder() is
        // called by hand.
        controls_.encoderPopupButton->setCurrentIndex(controls_.encoderPopupButton->findData(kind));
        controller_->updateEncoder();
    }

    FakeEncoder& fake() { return dynamic_cast<FakeEncoder&>(*controller_->encoder()); }
    TimecodeSlider& slider() { return *controls_.timecodeSlider; }

    // Shared with the encoder factories: kinds lists the encoders built in order, and liveCount()
    // tells how many still exist.
    std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
    // The transport's time moves only when a test moves it.
    std::shared_ptr<VirtualWallClock> clock_ = std::make_shared<VirtualWallClock>();
    // Declared before controller_, so it is destroyed after it: the controls outlive the
    // controller that points to them.
    QWidget holder_;
    ViewControls controls_;
    std::unique_ptr<ViewController> controller_;
};

// SetUp has emptied the preferences, so every value expected here is a default.
TEST_F(ControllerFixture, FirstLaunchShowsLtcOverFiveMinutesStopped) {
    ViewController& vc = load();
    EXPECT_EQ(controls_.encoderPopupButton->currentIndex(), 0);
    // Compares the whole list, so a second encoder built during loading would fail the test too.
    ASSERT_EQ(log_->kinds, std::vector{kLtc});
    EXPECT_EQ(vc.kind().value, kLtc);
    EXPECT_EQ(slider().minValue(), 0.0);
    EXPECT_EQ(slider().maxValue(), 300.0);
    EXPECT_FALSE(vc.encoder()->isPlaying());
    EXPECT_FALSE(vc.encoder()->isPaused());
    EXPECT_EQ(vc.encoder()->frameRate().tag, kDefaultFrameRateTag);
    EXPECT_TRUE(vc.displayTimer().isActive());
    // The interval is in whole milliseconds while 1000 / 30 is 33.33, so both 33 and 34 pass.
    EXPECT_NEAR(vc.displayTimer().interval(), 1000.0 / 30.0, 1.0);
}

// The optionals are what an earlier launch left behind, and an empty one leaves its key unwritten.
// The remaining fields are what must be seen right after load().
struct RestoreCase {
    const char* name;
    std::optional<int> storedType;
    std::optional<float> storedPlaying;
    std::optional<float> storedStart;
    std::optional<float> storedEnd;
    int chooserIndex;
    int kind;
    bool playing;
    double sliderMin;
    double sliderMax;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface is mixed in, not TestWithParam, because ControllerFixture already derives
// from Test and a second Test base would clash.
class RestoreTest : public ControllerFixture, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, RestoresStoredKindTimelineAndRunningState) {
    const RestoreCase& c = GetParam();
    // All four writes come before load(), since restoring happens inside it.
    if (c.storedType)
        UserDefaultsUtil::saveInt(*c.storedType, prefs::kEncoderType);
    if (c.storedPlaying)
        UserDefaultsUtil::saveFloat(*c.storedPlaying, prefs::kEncoderPlaying);
    if (c.storedStart)
        UserDefaultsUtil::saveFloat(*c.storedStart, prefs::kTimelineStart);
    if (c.storedEnd)
        UserDefaultsUtil::saveFloat(*c.storedEnd, prefs::kTimelineEnd);

    ViewController& vc = load();
    EXPECT_EQ(controls_.encoderPopupButton->currentIndex(), c.chooserIndex);
    // One entry only: the stored kind is built directly, not as a replacement for a default
    // encoder built first.
    ASSERT_EQ(log_->kinds.size(), 1u);
    EXPECT_EQ(log_->kinds[0], c.kind);
    EXPECT_EQ(vc.kind().value, c.kind);
    EXPECT_EQ(vc.encoder()->isPlaying(), c.playing);
    // Compared exactly, which works because the expected numbers are floats widened to double, as
    // the preferences hold them.
    EXPECT_EQ(slider().minValue(), c.sliderMin);
    EXPECT_EQ(slider().maxValue(), c.sliderMax);
    // The time itself is not stored.
    EXPECT_EQ(vc.encoder()->currentTimeSeconds(), 0.0);
}

// A stored type outside the chooser's entries, such as 7 or -1, ends at the last entry, index 2.
// The float nearest to 12.34 is 12.340000152587890625 as a double, so the slider must show that
// number, whereas 99.5 has an exact binary form and comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTest,
    ::testing::Values(RestoreCase{"Nothing", {}, {}, {}, {}, 0, kLtc, false, 0.0, 300.0},
                      RestoreCase{"RunningMtc", 1, 1.0f, {}, {}, 1, kMtc, true, 0.0, 300.0},
                      RestoreCase{"StoppedNtc", 2, 0.0f, {}, {}, 2, kNtc, false, 0.0, 300.0},
                      RestoreCase{"TypeSevenIsNtc", 7, {}, {}, {}, 2, kNtc, false, 0.0, 300.0},
                      RestoreCase{"NegativeTypeIsNtc", -1, {}, {}, {}, 2, kNtc, false, 0.0, 300.0},
                      RestoreCase{"RunningLtc", 0, 1.0f, {}, {}, 0, kLtc, true, 0.0, 300.0},
                      RestoreCase{"TimelineAtSinglePrecision",
                                  {},
                                  {},
                                  12.34f,
                                  99.5f,
                                  0,
                                  kLtc,
                                  false,
                                  12.340000152587890625,
                                  99.5}),
    CaseName{});

TEST_F(ControllerFixture, StartAndStopStoreTheRunningStatePauseDoesNot) {
    ViewController& vc = load();
    // The fallback of -1 differs from both the 1 of running and the 0 of stopped, so reading it
    // proves that the key was not written.
    const auto stored = [] { return UserDefaultsUtil::getFloatForKey(prefs::kEncoderPlaying, -1); };
    EXPECT_EQ(stored(), -1.0f);
    vc.start();
    EXPECT_TRUE(vc.encoder()->isPlaying());
    EXPECT_EQ(stored(), 1.0f);

    UserDefaultsUtil::saveFloat(0.5f, prefs::kEncoderPlaying);  // marks "not written since"
    vc.pause();
    EXPECT_TRUE(vc.encoder()->isPaused());
    vc.unpause();
    EXPECT_FALSE(vc.encoder()->isPaused());
    EXPECT_EQ(stored(), 0.5f);

    vc.stop();
    EXPECT_FALSE(vc.encoder()->isPlaying());
    EXPECT_EQ(stored(), 0.0f);
}

// The time source: chosen, stored and restored; every encoder follows the
// controller's mode and offset; the time of day takes no pause or seek.
TEST_F(ControllerFixture, TimeOfDayIsStoredSharedAndTakesNoPauseOrSeek) {
    // With nothing stored, controller and encoder both begin free running, the mode in which pause
    // and seek work.
    ViewController& vc = load();
    EXPECT_EQ(vc.timeSource().mode(), TimeMode::FreeRunning);
    EXPECT_EQ(vc.encoder()->timeSource().mode(), TimeMode::FreeRunning);
    vc.start();
    vc.setTimeMode(TimeMode::Utc);
    EXPECT_TRUE(vc.encoder()->isPlaying()) << "started again on the new time";
    EXPECT_TRUE(vc.encoder()->followsWallClock());
    // The offset must be readable at this rate, as the optional result is dereferenced unchecked.
    // Two seconds back at 30 labels a second is 2 x 30 = 60 frames, which the next launch reads as
    // -60.
    vc.setTimeOffset(*readTypedOffset("-00:00:02:00", frameRateForTag(6)).offset);
    vc.setCurrentTime(42.0);
    // Only shows that the seek was not taken; the actual time of day is not checked.
    EXPECT_NE(vc.encoder()->currentTimeSeconds(), 42.0);
    vc.pause();
    EXPECT_FALSE(vc.encoder()->isPaused());
    // Picking a kind builds a new encoder, which has to be given the mode and offset again to
    // agree with the controller.
    pickKind(kMtc);
    EXPECT_EQ(vc.encoder()->timeSource().mode(), TimeMode::Utc);
    EXPECT_EQ(vc.encoder()->timeSource().offset(), vc.timeSource().offset());

    // This destroys the controller behind vc, so only the new reference may be used from here on.
    ViewController& again = load();  // a new launch
    EXPECT_EQ(again.timeSource().mode(), TimeMode::Utc);
    EXPECT_EQ(again.timeSource().offsetFrames(frameRateForTag(6)), -60);
    // Leaving the time of day makes seeks count again, so the same 42.0 that was ignored above is
    // now taken.
    again.setTimeMode(TimeMode::FreeRunning);
    again.setCurrentTime(42.0);
    EXPECT_EQ(again.encoder()->currentTimeSeconds(), 42.0);
}

// The three flags between from and to are steps applied in the order start, pause, stop before the
// switch. The last two fields are the state expected of the new encoder.
struct SwitchCase {
    const char* name;
    int from;
    bool start;
    bool pause;
    bool stopBeforeSwitch;
    int to;
    bool playingAfter;
    bool pausedAfter;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SwitchTest : public ControllerFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, KeepsPositionPauseRunningStateAndRate) {
    const SwitchCase& c = GetParam();
    UserDefaultsUtil::saveInt(c.from, prefs::kEncoderType);
    ViewController& vc = load();
    if (c.start)
        vc.start();
    if (c.pause)
        vc.pause();
    if (c.stopBeforeSwitch)
        vc.stop();
    // Rate and position are set after the transport steps, so no step can disturb them before the
    // switch. The position of 123.25 has an exact binary form and can be compared with ==.
    vc.setFrameRate(2);
    vc.setCurrentTime(123.25);

    pickKind(c.to);

    // One encoder from load() and one from the switch; reading kinds[1] below relies on this
    // assertion.
    ASSERT_EQ(log_->kinds.size(), 2u);
    EXPECT_EQ(log_->kinds[1], c.to);
    EXPECT_EQ(log_->liveCount(), 1) << "the old encoder must be torn down";
    EXPECT_EQ(vc.kind().value, c.to);
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, -1), c.to);
    EXPECT_EQ(vc.encoder()->currentTimeSeconds(), 123.25);
    EXPECT_EQ(vc.encoder()->isPlaying(), c.playingAfter);
    EXPECT_EQ(vc.encoder()->isPaused(), c.pausedAfter);
    EXPECT_EQ(vc.encoder()->frameRate().tag, 2) << "the picked rate is every encoder's";
}

// PausedLtcToMtc expects the new encoder both playing and paused, since a pause is a condition of
// a running transport. PausedThenStopped expects neither, because stopping also ends the pause and
// the switch must not revive it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchTest,
    ::testing::Values(
        SwitchCase{"PlayingLtcToMtc", kLtc, true, false, false, kMtc, true, false},
        SwitchCase{"PausedLtcToMtc", kLtc, true, true, false, kMtc, true, true},
        SwitchCase{"StoppedThenSwitched", kMtc, true, false, true, kNtc, false, false},
        SwitchCase{"NeverStarted", kNtc, false, false, false, kLtc, false, false},
        // A pause asked for while stopped does nothing.
        SwitchCase{"PausedWhileStopped", kLtc, false, true, false, kNtc, false, false},
        SwitchCase{"PausedThenStopped", kMtc, true, true, true, kLtc, false, false}),
    CaseName{});

// The observer is added after load(), so the announcements of the first encoder are not in the
// list.
TEST_F(ControllerFixture, ReplacingTheEncoderAnnouncesItsKeysAroundIt) {
    ViewController& vc = load();
    std::vector<std::string> seen;
    vc.addObserver("", [&](std::string_view key, Change phase) {
        seen.push_back((phase == Change::Will ? "will " : "did ") + std::string(key));
    });
    pickKind(kMtc);
    // Both "will" calls precede both "did" calls, so encoder and kind change as one step.
    // Announcing each key in full before the next would show observers a new encoder beside the
    // old kind.
    const std::vector<std::string> expected = {"will encoder", "will kind", "did encoder",
                                               "did kind"};
    EXPECT_EQ(seen, expected);
}

// What the display tick does once the running time passes the timeline's end,
// for each choice; the choice is stored and read back at the next launch.
TEST_F(ControllerFixture, TimelineEndKeepsRunningStopsOrLoops) {
    using End = ViewController::TimelineEnd;
    // Expected state after a tick half a second past the end.
    struct Case {
        End action;
        bool playingAfter;
        double timeAfter;  // the timeline runs 0 to 300 s
    };
    EXPECT_EQ(load().timelineEnd(), End::KeepRunning) << "the default";
    // Stop stands on the end itself, wherever the tick found it past.
    for (const Case c : {Case{End::KeepRunning, true, 300.5}, Case{End::Stop, false, 300.0},
                         Case{End::Loop, true, 0.0}}) {
        SCOPED_TRACE(static_cast<int>(c.action));
        // This controller only stores the choice; the one built on the next line has to read it
        // back.
        load().setTimelineEnd(c.action);
        ViewController& vc = load();  // a new launch
        ASSERT_EQ(vc.timelineEnd(), c.action);
        vc.start();
        // Seeking stands in for running, as the virtual clock stands still. The times 299.5 and
        // 300.5 lie half a second either side of the end at 300.
        vc.setCurrentTime(299.5);
        vc.updateDisplay();
        EXPECT_TRUE(vc.encoder()->isPlaying()) << "before the end nothing happens";
        EXPECT_EQ(vc.encoder()->currentTimeSeconds(), 299.5);
        vc.setCurrentTime(300.5);
        vc.updateDisplay();
        EXPECT_EQ(vc.encoder()->isPlaying(), c.playingAfter);
        // KeepRunning leaves 300.5, Stop moves back to 300.0, and Loop goes to the start at 0.0
        // without carrying over the 0.5 s it was past the end.
        EXPECT_EQ(vc.encoder()->currentTimeSeconds(), c.timeAfter);
        // Stopping at the end is stored like a stop by the user, so the next launch does not start
        // running again.
        EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderPlaying, -1),
                  c.playingAfter ? 1.0f : 0.0f);
        // Stores the stopped state; otherwise the next case's load() would restore a running
        // encoder.
        vc.stop();
    }
    // Paused at the end: the choice waits for the time to run.
    load().setTimelineEnd(End::Loop);
    ViewController& vc = load();
    vc.start();
    vc.pause();
    // Well past 300, so a Loop that ignored the pause would show up as a jump to 0.
    vc.setCurrentTime(400.0);
    vc.updateDisplay();
    EXPECT_EQ(vc.encoder()->currentTimeSeconds(), 400.0);
    UserDefaultsUtil::saveInt(7, prefs::kTimelineEndAction);
    EXPECT_EQ(load().timelineEnd(), End::KeepRunning) << "an unknown stored value";
}

TEST_F(ControllerFixture, PickedRateIsStoredAndRestoredAtLaunch) {
    {
        // The inner block ends this reference's scope before the second load() destroys its
        // controller.
        ViewController& vc = load();
        struct Pick {
            std::int32_t tag, applied;
        };
        // The unknown tag -1 is replaced by the default, and it is the default that gets stored.
        // The last pick, 3, is the one the next launch must restore.
        for (const Pick p : {Pick{0, 0}, Pick{-1, kDefaultFrameRateTag}, Pick{5, 5}, Pick{3, 3}}) {
            vc.setFrameRate(p.tag);
            EXPECT_EQ(vc.encoder()->frameRate().tag, p.applied) << p.tag;
            // The fallback is -2 and not -1, so a key left unwritten cannot be mistaken for the
            // requested -1 stored as it was.
            EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderFps, -2), p.applied) << p.tag;
        }
    }
    EXPECT_EQ(load().encoder()->frameRate().tag, 3) << "a new launch runs at the stored rate";
}

// The initial range and time are set first, then the texts are applied; the rest is expected
// afterwards. The stored values are kept apart from min and max because a start that cannot be
// read is kept in use but not written.
struct SettingsCase {
    const char* name;
    double initialMin;
    double initialMax;
    double currentTime;
    QStringList texts;  // go-to, start, end
    double min;
    double max;
    std::optional<float> storedStart;  // nullopt: not written
    std::optional<float> storedEnd;
    double timeAfter;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class TimelineSettingsTest : public ControllerFixture,
                             public ::testing::WithParamInterface<SettingsCase> {};

// The end is held at least one second after the start: start 10 with end 10.5 gives 11, and start
// 20 with end 10 gives 21. The first case's time, 10.7, lies past the typed 10.5 yet inside the
// resulting 10 to 11, and still moves to the start.
TEST_P(TimelineSettingsTest, AppliesTheThreeTexts) {
    const SettingsCase& c = GetParam();
    ViewController& vc = load();
    // Set through the engine, which leaves the preferences unwritten, so the ignored-text cases
    // can expect both keys to be missing.
    ASSERT_TRUE(
        vc.engine().setTimeline({c.initialMin, c.initialMax, ViewController::TimelineEnd{}}));
    vc.setCurrentTime(c.currentTime);

    // Needs exactly three texts and changes nothing for two or four. A readable go-to time wins
    // over the range check: 01:23:20:00 is 3600 + 1380 + 20 = 5000 s and is kept although the
    // timeline ends at 300.
    vc.validateSettings(c.texts);

    EXPECT_EQ(vc.timelineStart(), c.min);
    EXPECT_EQ(vc.timelineFinish(), c.max);
    // No case stores this number, so it can only come back when the key was not written.
    const float missing = -12345.0f;
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kTimelineStart, missing),
              c.storedStart.value_or(missing));
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kTimelineEnd, missing),
              c.storedEnd.value_or(missing));
    EXPECT_EQ(vc.encoder()->currentTimeSeconds(), c.timeAfter);
}

// At the fake encoder's 30 fps, "00 : 00 : 10 : 15" is 10.5 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineSettingsTest,
    ::testing::Values(
        SettingsCase{"EndWithinASecondOfStart",
                     0,
                     300,
                     10.7,
                     {"", "00 : 00 : 10 : 00", "00 : 00 : 10 : 15"},
                     10,
                     11,
                     10.0f,
                     11.0f,
                     10.0},
        SettingsCase{"EndNotATime",
                     0,
                     300,
                     50.0,
                     {"", "00 : 00 : 10 : 00", "soon"},
                     10,
                     11,
                     10.0f,
                     11.0f,
                     10.0},
        SettingsCase{"GoToBeyondTheEnd",
                     0,
                     300,
                     1.0,
                     {"01 : 23 : 20 : 00", "00 : 00 : 00 : 00", "00 : 05 : 00 : 00"},
                     0,
                     300,
                     0.0f,
                     300.0f,
                     5000.0},
        SettingsCase{"TimeInsideIsLeftAlone",
                     0,
                     300,
                     42.0,
                     {"", "00 : 00 : 00 : 00", "00 : 05 : 00 : 00"},
                     0,
                     300,
                     0.0f,
                     300.0f,
                     42.0},
        SettingsCase{"TimeBeforeStartMovesToStart",
                     0,
                     300,
                     1.0,
                     {"", "00 : 00 : 20 : 00", "00 : 01 : 00 : 00"},
                     20,
                     60,
                     20.0f,
                     60.0f,
                     20.0},
        // The start text is not a time: the timeline keeps its start, and the
        // end and the time are checked against that start rather than -1.
        SettingsCase{"StartNotATimeKeepsStart",
                     20,
                     300,
                     5.0,
                     {"", "", "00 : 01 : 00 : 00"},
                     20,
                     60,
                     std::nullopt,
                     60.0f,
                     20.0},
        SettingsCase{"StartNotATimeEndBeforeIt",
                     20,
                     300,
                     25.0,
                     {"", "x", "00 : 00 : 10 : 00"},
                     20,
                     21,
                     std::nullopt,
                     21.0f,
                     20.0},
        SettingsCase{
            "NeitherIsATime", 20, 300, 25.0, {"", "", ""}, 20, 21, std::nullopt, 21.0f, 20.0},
        SettingsCase{"GoToWithStartNotATime",
                     20,
                     300,
                     25.0,
                     {"00 : 00 : 01 : 00", "", ""},
                     20,
                     21,
                     std::nullopt,
                     21.0f,
                     1.0},
        SettingsCase{"TwoTextsAreIgnored",
                     20,
                     300,
                     5.0,
                     {"", "00 : 00 : 10 : 00"},
                     20,
                     300,
                     std::nullopt,
                     std::nullopt,
                     5.0},
        SettingsCase{"FourTextsAreIgnored",
                     20,
                     300,
                     5.0,
                     {"", "", "", ""},
                     20,
                     300,
                     std::nullopt,
                     std::nullopt,
                     5.0}),
    CaseName{});

// The encoder is never started, so this also shows that the tick displays the time of a stopped
// transport.
TEST_F(ControllerFixture, DisplayTickShowsTextAndSliderValueOfTheEncoder) {
    ViewController& vc = load();
    vc.setCurrentTime(3723.5);  // 01:02:03 and half a second: frame 15 at 30 fps
    pumpEvents(120);            // several ticks of the real timer
    EXPECT_EQ(controls_.timecodeTextField->text(), "01 : 02 : 03 : 15");
    EXPECT_EQ(slider().doubleValue(), 3723.5);
    vc.setCurrentTime(1.0);
    vc.updateDisplay();
    EXPECT_EQ(controls_.timecodeTextField->text(), "00 : 00 : 01 : 00");
    // The slider's integer position counts milliseconds from the start of the timeline, here 0, so
    // 1.0 s is 1000.
    EXPECT_EQ(slider().value(), 1000);
}

// Builds the controller by hand because load() would call viewDidLoad(), and until that runs there
// is no encoder to read a time from.
TEST_F(ControllerFixture, DisplayTickBeforeLoadingDoesNothing) {
    auto* encoders = new QComboBox(&holder_);
    controls_ = {encoders, new QLineEdit(&holder_), new TimecodeSlider(&holder_)};
    controls_.timecodeTextField->setText("untouched");
    ViewController vc(fakeKinds(log_), controls_);
    vc.updateDisplay();
    EXPECT_EQ(controls_.timecodeTextField->text(), "untouched");
    EXPECT_EQ(vc.encoder(), nullptr);
}

TEST_F(ControllerFixture, SliderHandsTheDraggedSecondsToTheEncoder) {
    ViewController& vc = load();
    // The test makes this link itself, so setCurrentTime() receives just what userMovedTo carries.
    QObject::connect(controls_.timecodeSlider, &TimecodeSlider::userMovedTo, &vc,
                     &ViewController::setCurrentTime);
    // A start other than zero makes a position differ from a time, so forgetting to add the start
    // would be noticed.
    slider().setMinValue(10.25);
    slider().setMaxValue(310.25);
    // A drag: the handle is down and moves to an integral position.
    slider().setSliderDown(true);
    // The position is in milliseconds after the start: 123456 becomes 123.456 s, and 10.25 is
    // added to it.
    slider().setSliderPosition(123456);
    slider().setSliderDown(false);
    EXPECT_EQ(vc.encoder()->currentTimeSeconds(), 10.25 + 123.456);
    // A page step from the keyboard or a click beside the handle.
    slider().triggerAction(QAbstractSlider::SliderToMaximum);
    // The last position, 300000 steps up, must give the end of the range exactly.
    EXPECT_EQ(vc.encoder()->currentTimeSeconds(), 310.25);
    // Programmatic moves are not user actions.
    const double before = vc.encoder()->currentTimeSeconds();
    // The display tick moves the slider this way. If such moves were reported as the user's, the
    // display would keep seeking the encoder to its own time.
    slider().setDoubleValue(20.0);
    EXPECT_EQ(vc.encoder()->currentTimeSeconds(), before);
}

TEST(TimecodeSliderTest, KeepsExactLimitsAndCoarsensOnlyForHugeRanges) {
    TimecodeSlider slider;
    slider.setMinValue(12.340000152587890625);
    slider.setMaxValue(312.34);
    EXPECT_EQ(slider.minValue(), 12.340000152587890625);
    // The range is a hair under 300 s, because the start lies slightly above 12.34. The step count
    // must be rounded, as cutting it off would give 299999.
    EXPECT_EQ(slider.maximum(), 300000);  // a step per millisecond
    slider.setDoubleValue(1e9);           // beyond the end: the handle stops there
    EXPECT_EQ(slider.value(), slider.maximum());
    // The value handed in is kept apart from the handle's position, so clamping the handle does
    // not alter the time.
    EXPECT_EQ(slider.doubleValue(), 1e9);
    // NaN fails every ordered comparison and has no defined conversion to int, so it needs a case
    // of its own, which puts the handle at the start.
    slider.setDoubleValue(std::nan(""));
    EXPECT_EQ(slider.value(), 0);

    slider.setMinValue(0);
    slider.setMaxValue(400.0 * 3600.0);  // 400 hours do not fit an int in milliseconds
    EXPECT_GT(slider.maximum(), 0);
    EXPECT_NEAR(slider.secondsAtPosition(slider.maximum()), 400.0 * 3600.0, 1.0);
    slider.setMaxValue(-5);  // end before start: an empty range, not a crash
    EXPECT_EQ(slider.maximum(), 0);
}

}  // namespace
}  // namespace vq::test
