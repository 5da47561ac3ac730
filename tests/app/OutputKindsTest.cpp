#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSlider>
#include <cstdio>
#include <stdexcept>

#include "AppTestSupport.h"
#include "app/AppOptions.h"
#include "app/HeadlessRunner.h"
#include "app/LevelSlider.h"
#include "app/LtcPane.h"
#include "app/MainWindow.h"
#include "app/OutputPane.h"
#include "app/SystemOutputKinds.h"
#include "app/ViewController.h"
#include "ltc/LTCEncoderObject.h"
#include "ltc/LtcOutputControl.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

TEST(SystemOutputKinds, StoredValuesKeepTheirMeaningAndUnknownOnesSelectNtc) {
    // Only the table is read here: no encoder is made.
    const OutputKinds kinds = systemOutputKinds(nullptr);
    const std::vector<std::pair<int, std::string>> table = {{0, "ltc"},  {1, "mtc"}, {2, "ntc"},
                                                            {-1, "ntc"}, {7, "ntc"}, {1000, "ntc"}};
    for (const auto& [stored, name] : table) {
        EXPECT_EQ(kinds.forValue(stored).name, name) << stored;
    }
    for (const OutputKind& kind : kinds.all()) {
        ASSERT_NE(kinds.named(kind.name), nullptr) << kind.name;
        EXPECT_EQ(kinds.named(kind.name)->value, kind.value);
    }
    EXPECT_EQ(kinds.named("LTC"), nullptr) << "names are matched exactly";
}

// LTC, MTC and Art-Net place their frames on the wall clock and so follow the
// transport's frame instants; NTC's master runs its own clock and is placed.
// Without the mark they ran free from their start, up to a frame off the grid.
TEST(SystemOutputKinds, TheKindsThatPlaceFramesOnTheWallClockFollowTheTransport) {
    const OutputKinds kinds = systemOutputKinds(nullptr);
    const engine::OutputKindTable table = kinds.engineKinds();
    for (const auto& [name, follows] :
         {std::pair{"ltc", true}, {"mtc", true}, {"artnet", true}, {"ntc", false}}) {
        ASSERT_NE(kinds.named(name), nullptr) << name;
        EXPECT_EQ(kinds.named(name)->followsTransport, follows) << name;
        ASSERT_NE(table.named(name), nullptr) << name;
        EXPECT_EQ(table.named(name)->followsTransport, follows)
            << name << " as the engine knows it";
    }
}

TEST(OutputKindsTable, RefusesAValueOrNameGivenTwice) {
    auto log = std::make_shared<FakeLog>();
    OutputKinds kinds = fakeKinds(log);
    EXPECT_THROW(kinds.add(fakeKind(log, kMtc, "other", "Other")), std::invalid_argument);
    EXPECT_THROW(kinds.add(fakeKind(log, 9, "mtc", "Other")), std::invalid_argument);
    EXPECT_EQ(kinds.all().size(), 3u);
}

// A kind that exists only in this test reaches every reader of the table.
class ExtraKindTest : public ::testing::Test {
  protected:
    static constexpr int kTestValue = 42;

    void SetUp() override {
        clearPreferences();
        kinds_.add(fakeKind(log_, kTestValue, "probe", "Probe"));
    }

    std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
    OutputKinds kinds_ = fakeKinds(log_);
};

TEST_F(ExtraKindTest, AppearsInTheWindowsChooserAndBringsItsPane) {
    MainWindow window(kinds_);
    QComboBox* chooser = window.controller().controls().encoderPopupButton;
    const int index = chooser->findData(kTestValue);
    ASSERT_GE(index, 0);
    EXPECT_EQ(chooser->itemText(index), "Probe (fake)");

    chooser->setCurrentIndex(index);
    emit chooser->activated(index);
    EXPECT_EQ(log_->kinds.back(), kTestValue);
    EXPECT_EQ(window.controller().kind().name, "probe");
    ASSERT_NE(window.pane(), nullptr);
    EXPECT_EQ(window.pane()->objectName(), "pane-probe");
    EXPECT_EQ(window.paneBox()->title(), "Probe output");
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, -1), kTestValue);
}

TEST_F(ExtraKindTest, IsRestoredAndNamedByTheHeadlessRunner) {
    UserDefaultsUtil::saveInt(kTestValue, prefs::kEncoderType);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        HeadlessRunner runner(kinds_, AppOptions{}, out);
        EXPECT_EQ(log_->kinds, std::vector{kTestValue});
    }
    std::rewind(out);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    EXPECT_STREQ(line, "00:00:00:00  30  Probe  stopped\n");
}

TEST_F(ExtraKindTest, IsTakenAndListedByTheCommandLine) {
    const AppOptions options = parseArguments({"--kind", "probe"}, kinds_);
    EXPECT_EQ(options.error, "");
    EXPECT_EQ(options.kind, kTestValue);
    EXPECT_NE(usageText(kinds_).find("ltc, mtc, ntc, probe"), std::string::npos)
        << usageText(kinds_);
    EXPECT_NE(parseArguments({"--kind", "probe"}, fakeKinds(log_)).error, "");
}

// The LTC pane on a stand-in for its encoder's narrow interface.
struct LtcPaneStandIn : test::LtcControlStandIn {
    LtcPaneStandIn() {
        volume_ = 0.25f;
        bits_ = {UserBitsKind::Hex, 0x00C0FFEE};
        device_ = 7;
    }
};

std::vector<std::string> shown(const QComboBox& chooser) {
    std::vector<std::string> texts;
    for (int i = 0; i < chooser.count(); ++i) {
        texts.push_back(chooser.itemText(i).toStdString());
    }
    return texts;
}

TEST(LtcPaneTest, ShowsTheDevicesAndLevelAndHandsChoicesToTheEncoder) {
    LtcPaneStandIn ltc;
    LtcPane pane(ltc, [] {
        return std::vector<AudioDeviceEntry>{{7, "JACK: system"}, {0xFFFFFFF0u, "ALSA: hw:0,0"}};
    });
    QComboBox* devices = pane.deviceChooser();
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->itemText(1), "ALSA: hw:0,0");
    // The identifier carried as a signed integer, and back.
    EXPECT_EQ(devices->itemData(1).toInt(), -16);
    EXPECT_EQ(pane.levelSlider()->dbfs(), -30.0);  // 0.25 of the -40..0 range

    devices->setCurrentIndex(1);
    emit devices->activated(1);
    EXPECT_EQ(ltc.device_, 0xFFFFFFF0u);
    pane.levelSlider()->setDbfs(-18.0);
    EXPECT_FLOAT_EQ(ltc.volume_, 0.55f);

    // The encoder's own choice (e.g. restored) shows at the next refresh.
    ltc.device_ = 7;
    pane.refresh();
    EXPECT_EQ(devices->currentIndex(), 0);

    // User bits: the stored choice shows; a kind picked and eight typed digits
    // reach the encoder, fewer digits keep the last value.
    QComboBox* kind = pane.userBitsChooser();
    QLineEdit* hex = pane.userBitsHexField();
    EXPECT_EQ(kind->currentData().toInt(), static_cast<int>(UserBitsKind::Hex));
    EXPECT_EQ(hex->text(), "00C0FFEE");
    hex->setText("1234");
    emit hex->textEdited(hex->text());
    EXPECT_EQ(ltc.bits_.hex, 0x00C0FFEEu);
    hex->setText("deadbeef");
    emit hex->textEdited(hex->text());
    EXPECT_EQ(ltc.bits_, (UserBits{UserBitsKind::Hex, 0xDEADBEEF}));
    kind->setCurrentIndex(kind->findData(static_cast<int>(UserBitsKind::DateAndZone)));
    emit kind->activated(kind->currentIndex());
    EXPECT_EQ(ltc.bits_.kind, UserBitsKind::DateAndZone);
    EXPECT_FALSE(hex->isEnabled());
}

// A device that is not there is shown by name, chosen, after the present ones;
// the list is read again when the chooser opens, so a server started meanwhile
// brings its devices, and the chosen one is then shown as itself.
TEST(LtcPaneTest, MissingDeviceByNameAndTheListReadWhenOpened) {
    LtcPaneStandIn ltc;
    ltc.name_ = "JACK: system";
    std::vector<AudioDeviceEntry> present = {{3, "PulseAudio: Null Output"}};
    LtcPane pane(ltc, [&] { return present; });
    QComboBox& chooser = *pane.deviceChooser();
    EXPECT_EQ(shown(chooser), (std::vector<std::string>{"PulseAudio: Null Output",
                                                        "JACK: system — not available"}));
    EXPECT_EQ(chooser.currentIndex(), 1);

    present.insert(present.begin(), {7, "JACK: system"});
    chooser.showPopup();
    chooser.hidePopup();
    EXPECT_EQ(shown(chooser),
              (std::vector<std::string>{"JACK: system", "PulseAudio: Null Output"}));
    EXPECT_EQ(chooser.currentIndex(), 0);

    // A device never seen has no name to show, but never shows a number.
    ltc.device_ = 99;
    ltc.name_.clear();
    chooser.showPopup();
    chooser.hidePopup();
    EXPECT_EQ(shown(chooser).back(), "The chosen device — not available");
}

}  // namespace
}  // namespace vq::test
