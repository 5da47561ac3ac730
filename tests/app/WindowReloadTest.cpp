#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>
#include <map>

#include "AppTestSupport.h"
#include "Sandbox.h"
#include "app/ArtNetPane.h"
#include "app/LevelSlider.h"
#include "app/LtcPane.h"
#include "app/MainWindow.h"
#include "app/MtcPane.h"
#include "app/SettingsController.h"
#include "app/SignalWatcher.h"
#include "app/SystemOutputKinds.h"
#include "app/TimecodeClock.h"
#include "app/ViewController.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

constexpr int kArtNet = 3;  // the program's stored value of the Art-Net kind

// What a hand edit of the preferences file sets, and what the window must then show.
struct Edit {
    const char* what;
    int kind;
    int rateTag;
    const char* rateTitle;    // the rate chooser's entry
    const char* rateCaption;  // the clock's caption
    int source;               // TimeMode
    const char* offsetStored;
    const char* offsetShown;  // by the Timeline panel, at the rate
    int userBits;             // UserBitsKind
    const char* userBitsHex;
    float level;              // stored 0..1
    bool lastDevice;          // the device list's last entry, else its first
    const char* startStored;  // the timeline's start, in seconds
    const char* startShown;   // by the window's limit label
};

// The window starts on MTC at 25 fps, free running, without offset.
const Edit kEdits[] = {
    {"another kind and every LTC choice", kLtc, 3, "29.97 DF", "29.97 DF", 2, "+00:00:10:00",
     "+00:00:10;00", 2, "12ABCDEF", 0.55f, true, "10.01", "Start 00 : 00 : 10 ; 00"},
    {"the same kind, other choices", kLtc, 1, "24", "24 ND", 1, "-00:01:00:00", "-00:01:00:00", 1,
     "00000000", 0.3f, false, "60", "Start 00 : 01 : 00 : 00"},
    {"back to MIDI", kMtc, 2, "25", "25 ND", 0, "", "", 0, "00000000", 0.8f, false, "0",
     "Start 00 : 00 : 00 : 00"},
    {"Art-Net to listed addresses", kArtNet, 6, "30", "30 ND", 0, "", "", 0, "00000000", 0.8f,
     false, "0", "Start 00 : 00 : 00 : 00"},
};
// Where Art-Net goes in the last round (stored as the pane stores it).
const artnet::ArtNetSettings kArtNetEdit{"lo", {"127.0.0.2", "127.0.0.3"}};

// The window on the real encoders, with SIGHUP read as the program reads it.
class WindowReloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        clearPreferences();
        // Loopback, which cannot broadcast, until the last round lists addresses.
        storeArtNetSettings({"lo", {"127.0.0.1"}});
        UserDefaultsUtil::saveInt(kMtc, prefs::kEncoderType);
        UserDefaultsUtil::saveInt(2, prefs::kEncoderFps);
        // Only this thread's SIGHUP goes to the signal fd; the rest of the
        // process keeps the default handling.
        sigset_t hangUp;
        sigemptyset(&hangUp);
        sigaddset(&hangUp, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
        signals_ = std::make_unique<SignalWatcher>();
        ASSERT_TRUE(signals_->isValid());
        jack_ = std::make_shared<jackio::JackSession>();
        ASSERT_TRUE(jack_->serverAvailable()) << "the sandbox's JACK server is not answering";
        window_ = std::make_unique<MainWindow>(systemOutputKinds(jack_));
        // As the program connects them.
        QObject::connect(signals_.get(), &SignalWatcher::reloadRequested, &window_->controller(),
                         &ViewController::reloadPreferences);
        window_->show();
        pumpEvents(50);
    }

    void TearDown() override {
        window_.reset();
        signals_.reset();
        sigset_t hangUp;
        sigemptyset(&hangUp);
        sigaddset(&hangUp, SIGHUP);
        pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);
    }

    // Sets keys in the preferences file as a text editor would.
    static void editStoredFile(const std::map<QString, QString>& values) {
        QFile file(QString::fromStdString(UserDefaultsUtil::fileName()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        file.close();
        std::map<QString, QString> missing = values;
        for (QString& line : lines) {
            const QString key = line.section('=', 0, 0);
            if (const auto found = missing.find(key); found != missing.end()) {
                line = key + '=' + found->second;
                missing.erase(found);
            }
        }
        const qsizetype general = lines.indexOf(QStringLiteral("[General]"));
        ASSERT_GE(general, 0) << "no [General] section in the preferences file";
        for (const auto& [key, value] : missing) {
            lines.insert(general + 1, key + '=' + value);
        }
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join('\n').toUtf8());
    }

    static QString number(double value) { return QString::number(value, 'g', 9); }

    LtcPane* ltcPane() const { return dynamic_cast<LtcPane*>(window_->pane()); }

    std::unique_ptr<SignalWatcher> signals_;
    std::shared_ptr<jackio::JackSession> jack_;
    std::unique_ptr<MainWindow> window_;
};

// A hang-up re-reads the file and every chooser and field shows what it now
// says, also the Timeline panel left open meanwhile, without anything touched.
TEST_F(WindowReloadTest, HangUpShowsTheReReadChoicesEverywhere) {
    const auto devices = LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack_.get());
    ASSERT_GE(devices.size(), 2u) << "the JACK server should offer two outputs at least";
    auto* panel = dynamic_cast<SettingsController*>(window_->openSettings());
    ASSERT_NE(panel, nullptr);
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.what);
        const AudioDeviceEntry& device = edit.lastDevice ? devices.back() : devices.front();
        editStoredFile({
            {prefs::kEncoderType, QString::number(edit.kind)},
            {prefs::kEncoderFps, QString::number(edit.rateTag)},
            {prefs::kTimeSource, QString::number(edit.source)},
            {prefs::kTimeOffset, edit.offsetStored},
            {prefs::kLtcUserBits, QString::number(edit.userBits)},
            {prefs::kLtcUserBitsHex, edit.userBitsHex},
            {prefs::kEncoderVolume, number(edit.level)},
            {prefs::kEncoderDevice, QString::number(device.identifier)},
            {prefs::kEncoderDeviceName, QString::fromStdString(device.name)},
            {prefs::kTimelineStart, edit.startStored},
            {prefs::kTimelineEnd, "3600"},
        });
        if (edit.kind == kArtNet) {
            storeArtNetSettings(kArtNetEdit);
        }
        const auto before = window_->controller().encoder();
        raise(SIGHUP);
        ASSERT_TRUE(pumpUntil([&] { return window_->controller().encoder() != before; }, 5000));
        // Well within the window's own refresh poll (a quarter second): the
        // reload itself must bring every control up to date.
        pumpEvents(30);

        EXPECT_EQ(window_->controller().controls().encoderPopupButton->currentData().toInt(),
                  edit.kind);
        EXPECT_EQ(window_->frameRatePopupButton()->currentText().toStdString(), edit.rateTitle);
        EXPECT_EQ(window_->clock()->rate().toStdString(), edit.rateCaption);
        EXPECT_EQ(window_->timeSourcePopupButton()->currentData().toInt(), edit.source);
        EXPECT_EQ(window_->findChild<QLabel*>("timelineStartLabel")->text().toStdString(),
                  edit.startShown);
        EXPECT_EQ(panel->offsetTextField()->text().toStdString(), edit.offsetShown);
        EXPECT_EQ("Start " + panel->startTimeTextField()->text().toStdString(), edit.startShown);
        if (edit.kind == kLtc) {
            LtcPane* pane = ltcPane();
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->deviceChooser()->currentData().toInt(),
                      static_cast<int>(device.identifier));
            EXPECT_NEAR(pane->levelSlider()->dbfs(), LTCEncoderObject::levelToDbfs(edit.level),
                        0.5);
            EXPECT_EQ(pane->userBitsChooser()->currentData().toInt(), edit.userBits);
            EXPECT_EQ(pane->userBitsHexField()->text().toStdString(), edit.userBitsHex);
        } else if (edit.kind == kArtNet) {
            auto* pane = dynamic_cast<ArtNetPane*>(window_->pane());
            ASSERT_NE(pane, nullptr);
            EXPECT_TRUE(pane->unicastButton()->isChecked());
            EXPECT_EQ(pane->addressField()->text().toStdString(), "127.0.0.2 127.0.0.3");
            EXPECT_EQ(pane->interfaceChooser()->currentText().toStdString().substr(0, 2), "lo");
        } else {
            EXPECT_NE(dynamic_cast<MtcPane*>(window_->pane()), nullptr);
        }
    }
    // The panel's re-read texts apply as they stand.
    panel->validateSettings();
    EXPECT_EQ(
        TimecodeOffset::fromStoredText(UserDefaultsUtil::getStringForKey(prefs::kTimeOffset, "?")),
        TimecodeOffset{});
    EXPECT_FLOAT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kTimelineStart, -1.0f), 0.0f);
}

}  // namespace
}  // namespace vq::test
