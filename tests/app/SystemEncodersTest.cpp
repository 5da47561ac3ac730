/*
 * Drives the main window with the real LTC, MTC, NTC and Art-Net encoders and checks what comes
 * out at the encoders, in the stored preferences, on the labels and in JACK's connections. The
 * fixture stores its settings first and then builds the window on one shared JACK session. Tests
 * act through the window's own actions and choosers or through its controller, and pump the event
 * loop where the result arrives later. Positions are compared with a tolerance, since the clocks
 * run in real time.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <cmath>

#include "AppTestSupport.h"
#include "JackLsp.h"
#include "JackMidiDump.h"
#include "Sandbox.h"
#include "app/ClockState.h"
#include "app/LevelSlider.h"
#include "app/LtcPane.h"
#include "app/MainWindow.h"
#include "app/SystemOutputKinds.h"
#include "app/TimecodeClock.h"
#include "app/ViewController.h"
#include "core/TimecodeText.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

// The window on the real encoders, one JACK client for all, as the program runs.
class SystemEncodersTest : public ::testing::Test {
  protected:
    // The order matters: the sandbox check precedes the wiping of preferences, and the settings
    // are stored before the window that reads them exists. The check for a server stops the test
    // early, with a plain message, before encoders are built on the session.
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        clearPreferences();
        // The sandbox has loopback only, which cannot broadcast.
        storeArtNetSettings({"lo", {"127.0.0.1"}});
        jack_ = std::make_shared<jackio::JackSession>();
        ASSERT_TRUE(jack_->serverAvailable()) << "the sandbox's JACK server is not answering";
        window_ = std::make_unique<MainWindow>(systemOutputKinds(jack_));
        window_->show();
        pumpEvents(50);
    }

    ViewController& vc() { return window_->controller(); }

    // Acts as a user's choice in the list. QComboBox emits activated() only for user interaction,
    // so setCurrentIndex() alone would not be enough and the signal is emitted by hand. The kind
    // must be in the list: findData() gives -1 otherwise.
    void pickKind(int kind) {
        QComboBox* chooser = vc().controls().encoderPopupButton;
        const int index = chooser->findData(kind);
        chooser->setCurrentIndex(index);
        emit chooser->activated(index);
        pumpEvents(50);
    }

    // The current encoder as its own type (null when it is another kind).
    template <class Encoder>
    Encoder* current() {
        // The raw pointer does not keep the encoder alive, so call this again after a change of
        // kind.
        return dynamic_cast<Encoder*>(vc().encoder().get());
    }
    // Null while the pane shown belongs to another kind.
    LtcPane* ltcPane() { return dynamic_cast<LtcPane*>(window_->pane()); }

    std::shared_ptr<jackio::JackSession> jack_;
    // Declared after jack_, so the window is destroyed first and the fixture's hold on the session
    // outlasts it.
    std::unique_ptr<MainWindow> window_;
};

TEST_F(SystemEncodersTest, FirstLaunchGivesLtcAtDefaultLevelAndTheDeviceList) {
    LTCEncoderObject* ltc = current<LTCEncoderObject>();
    ASSERT_NE(ltc, nullptr);
    EXPECT_EQ(ltc->volume(), 0.8f);
    ASSERT_NE(ltcPane(), nullptr);
    EXPECT_EQ(ltcPane()->levelSlider()->dbfs(), -8.0);  // the stored 0.8

    const auto devices = LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack_.get());
    ASSERT_FALSE(devices.empty()) << "the JACK server should offer at least its own outputs";
    QComboBox* chooser = ltcPane()->deviceChooser();
    // The loop indexes devices by the chooser's rows, so the counts must agree before it starts.
    ASSERT_EQ(chooser->count(), static_cast<int>(devices.size()));
    for (int i = 0; i < chooser->count(); ++i) {
        EXPECT_EQ(chooser->itemText(i).toStdString(), devices[i].name);
        // Qt keeps the item data as a signed int; casting back to 32 unsigned bits makes
        // identifiers above the signed range compare equal.
        EXPECT_EQ(static_cast<std::uint32_t>(chooser->itemData(i).toInt()), devices[i].identifier);
    }
}

TEST_F(SystemEncodersTest, LevelAndDeviceControlsReachTheLtcEncoder) {
    // Read and set in dBFS; the stored level keeps its 0..1 meaning.
    ASSERT_NE(ltcPane(), nullptr);
    // The numbers here and in the first test fit a level of 1 + dBFS / 40: -18 gives 1 - 0.45 =
    // 0.55, and -8 gives 0.8.
    ltcPane()->levelSlider()->setDbfs(-18.0);
    EXPECT_FLOAT_EQ(current<LTCEncoderObject>()->volume(), 0.55f);
    EXPECT_FLOAT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, -1), 0.55f);

    QComboBox* chooser = ltcPane()->deviceChooser();
    ASSERT_GT(chooser->count(), 0);
    const int last = chooser->count() - 1;
    chooser->setCurrentIndex(last);
    emit chooser->activated(last);
    const auto picked = static_cast<std::uint32_t>(chooser->itemData(last).toInt());
    EXPECT_EQ(current<LTCEncoderObject>()->audioDeviceID(), picked);
    EXPECT_EQ(static_cast<std::uint32_t>(UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, 0)),
              picked);
}

// The same transport on every kind of output, checked on the real encoders.
TEST_F(SystemEncodersTest, OneTransportOnEveryKind) {
    // Lets pending events run first, so that the controls are read after the window has followed
    // the encoder.
    const auto enabled = [&] {
        pumpEvents(20);
        return transportEnabled(*window_);
    };
    constexpr TransportEnabled kStopped = kStoppedControls;
    constexpr TransportEnabled kPlaying = kPlayingControls;
    constexpr TransportEnabled kPaused = kPausedControls;
    // 0.04 s, the slack allowed where a position is set or kept.
    const double kFrame = 1.0 / 25.0;

    for (const OutputKind& kind : vc().kinds().all()) {
        SCOPED_TRACE(kind.name);
        pickKind(kind.value);
        // One encoder serves the whole round, since the kind changes only at the top of the loop.
        auto encoder = vc().encoder();
        ASSERT_EQ(encoder->playbackState(), PlaybackState::Stopped);
        EXPECT_EQ(enabled(), kStopped);

        // A time set while stopped is where the start begins.
        vc().setCurrentTime(3600.0);
        EXPECT_NEAR(encoder->currentTimeSeconds(), 3600.0, kFrame);
        window_->startAction()->trigger();
        pumpEvents(300);
        ASSERT_EQ(encoder->playbackState(), PlaybackState::Playing) << encoder->statusText();
        // An empty status means the output has nothing to report, such as a wait for its port.
        EXPECT_EQ(encoder->statusText(), "");
        EXPECT_EQ(enabled(), kPlaying);
        EXPECT_GT(encoder->currentTimeSeconds(), 3600.0) << "the time moves on from the set one";
        // About 0.3 s of events were pumped, so the wide upper bound catches a jump and not a slow
        // machine.
        EXPECT_LT(encoder->currentTimeSeconds(), 3602.0);

        // Start while playing changes nothing.
        const double beforeRestart = encoder->currentTimeSeconds();
        // Calls the controller and not the action, because a disabled QAction ignores trigger()
        // and the line would then test nothing.
        vc().start();
        EXPECT_EQ(encoder->playbackState(), PlaybackState::Playing);
        EXPECT_GE(encoder->currentTimeSeconds(), beforeRestart);

        window_->pauseAction()->trigger();
        EXPECT_EQ(encoder->playbackState(), PlaybackState::Paused);
        EXPECT_EQ(enabled(), kPaused);
        const double held = encoder->currentTimeSeconds();
        pumpEvents(200);
        EXPECT_NEAR(encoder->currentTimeSeconds(), held, 0.05);

        window_->resumeAction()->trigger();
        EXPECT_EQ(encoder->playbackState(), PlaybackState::Playing);
        EXPECT_EQ(enabled(), kPlaying);
        pumpEvents(200);
        EXPECT_GT(encoder->currentTimeSeconds(), held);

        // Stop from a pause: stopped, the position kept, nothing to resume.
        window_->pauseAction()->trigger();
        // Read during the pause, so the position is not moving between this line and the stop.
        const double stoppedAt = encoder->currentTimeSeconds();
        window_->stopAction()->trigger();
        EXPECT_EQ(encoder->playbackState(), PlaybackState::Stopped);
        EXPECT_EQ(enabled(), kStopped);
        // The fallback of -1 tells a stored 0 from a key that is missing.
        EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderPlaying, -1), 0.0f);
        pumpEvents(100);
        EXPECT_NEAR(encoder->currentTimeSeconds(), stoppedAt, kFrame);
        // The position has moved past 3600, so the check above cannot pass by a return to the time
        // set at the beginning.
        EXPECT_GT(stoppedAt, 3600.0);

        // The next start goes on from there (for NTC: a new master).
        window_->startAction()->trigger();
        EXPECT_EQ(encoder->playbackState(), PlaybackState::Playing);
        EXPECT_EQ(enabled(), kPlaying);
        // Opening an output takes a moment in which the time already runs.
        EXPECT_GE(encoder->currentTimeSeconds(), stoppedAt - kFrame);
        EXPECT_LT(encoder->currentTimeSeconds(), stoppedAt + 0.5);
        // Leaves the round stopped, because a change of kind carries the playing state over and
        // the next round expects Stopped.
        window_->stopAction()->trigger();
        EXPECT_EQ(encoder->playbackState(), PlaybackState::Stopped);
    }
}

// Every kind shows drop-frame labels as such.
TEST_F(SystemEncodersTest, DropFrameShowsASemicolonOnEveryKind) {
    QComboBox* rates = window_->frameRatePopupButton();
    const int dropFrame = rates->findData(3);  // 29.97 DF
    ASSERT_GE(dropFrame, 0);
    rates->setCurrentIndex(dropFrame);
    emit rates->activated(dropFrame);
    for (const OutputKind& kind : vc().kinds().all()) {
        SCOPED_TRACE(kind.name);
        pickKind(kind.value);
        EXPECT_EQ(vc().encoder()->frameRate().tag, 3) << "the stored rate applies to a new kind";
        // Drop-frame counting leaves out two labels a minute except in every tenth minute, so
        // 00:10:00;00 exists while 00:01:00;00 does not. It is frame 10 * 1800 - 9 * 2 = 17982.
        vc().setCurrentTime(stringToSeconds("00:10:00;00", vc().encoder()->frameRate()));
        EXPECT_EQ(vc().encoder()->currentTimeString(), "00 : 10 : 00 ; 00");
        // The encoder's text changes with the position, while the window's clock gets time to
        // redraw.
        pumpEvents(60);
        EXPECT_EQ(window_->clock()->text().toStdString(), "00 : 10 : 00 ; 00");
    }
}

TEST_F(SystemEncodersTest, SwitchingCarriesPositionAndPauseAcrossRealEncoders) {
    // Pausing before the position is set keeps the time still, so the same 42.0 can be expected
    // after each switch.
    vc().start();
    vc().pause();
    vc().setCurrentTime(42.0);
    ASSERT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 1.0 / 30.0);

    pickKind(kMtc);
    ASSERT_NE(current<MTCEncoderObject>(), nullptr);
    // A paused encoder still counts as playing, so both must come across; isPlaying() alone would
    // not show the pause.
    EXPECT_TRUE(vc().encoder()->isPlaying());
    EXPECT_TRUE(vc().encoder()->isPaused());
    EXPECT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 1.0 / 30.0);

    pickKind(kNtc);
    ASSERT_NE(current<NTCEncoderObject>(), nullptr);
    EXPECT_TRUE(current<NTCEncoderObject>()->hasMaster()) << vc().encoder()->statusText();
    EXPECT_TRUE(vc().encoder()->isPaused());
    EXPECT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 0.1);

    pickKind(kLtc);
    ASSERT_NE(current<LTCEncoderObject>(), nullptr);
    EXPECT_EQ(current<LTCEncoderObject>()->volume(), 0.8f)
        << "the stored level applies to a new LTC encoder";
    EXPECT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 0.1);
    vc().stop();
}

// The user's Start is what is stored, also when the output cannot send yet: a
// port held by another program at launch must not make the next launch silent.
TEST_F(SystemEncodersTest, StartOnATakenPortIsKeptAndServesOnceThePortIsFree) {
    pickKind(kNtc);
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1313);
    // The zeroed address means all local addresses, so the port is taken for the encoder wherever
    // it binds. This must happen before the start.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    window_->startAction()->trigger();
    pumpEvents(100);
    auto encoder = vc().encoder();
    EXPECT_EQ(clockStateOf(*encoder), ClockState::Waiting) << encoder->statusText();
    EXPECT_NE(encoder->statusText().find("waiting"), std::string::npos) << encoder->statusText();
    // 1 is stored although nothing is sent yet: the preference records the wish to play, not the
    // state of the output.
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderPlaying, -1), 1.0f);

    ::close(holder);
    // Start is not triggered again; the encoder has to notice the free port by itself within two
    // seconds.
    EXPECT_TRUE(pumpUntil([&] { return encoder->statusText().empty(); }, 2000))
        << encoder->statusText();
    EXPECT_EQ(clockStateOf(*encoder), ClockState::Playing);
    window_->stopAction()->trigger();
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderPlaying, -1), 0.0f);
}

// A new user's LTC is on no speakers: the chooser starts on "JACK: not
// connected" and the port goes nowhere until the user patches it or picks an
// entry that connects it.
TEST_F(SystemEncodersTest, LtcStartsNotConnectedAndAnEntryConnectsIt) {
    ASSERT_NE(ltcPane(), nullptr);
    QComboBox* chooser = ltcPane()->deviceChooser();
    EXPECT_EQ(chooser->currentText().toStdString(), "JACK: not connected");
    window_->startAction()->trigger();
    pumpEvents(100);
    // The port is looked up from JACK's side after the start, so an unwanted connection would show
    // even if the chooser's text were right.
    EXPECT_EQ(jackConnectionsOf("Velloquarnite:ltc_out"), std::vector<std::string>{});
    const int system = chooser->findText(QStringLiteral("JACK: system"));
    ASSERT_GE(system, 0);
    chooser->setCurrentIndex(system);
    emit chooser->activated(system);
    // Read with no events pumped in between, so the connections have to be made by the time
    // activated() returns, with the output already running. The one LTC port feeds both playback
    // ports.
    EXPECT_EQ(jackConnectionsOf("Velloquarnite:ltc_out"),
              (std::vector<std::string>{"system:playback_1", "system:playback_2"}));
    window_->stopAction()->trigger();
}

// The MTC pane says where mtc_out goes, and follows what the user patches
// elsewhere while it is shown.
TEST_F(SystemEncodersTest, MtcPaneShowsWhereTheMidiPortIsConnected) {
    pickKind(kMtc);
    ASSERT_NE(window_->pane(), nullptr);
    auto* label = window_->pane()->findChild<QLabel*>(QStringLiteral("midiConnectionsLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "not connected — patch it in your JACK patchbay");
    {
        // The inner block limits the life of this JACK client, which connects itself to mtc_out.
        // Its end takes the connection away, and the wait below expects the label to go back
        // without any action in the window.
        mtc::testkit::JackMidiDump dump("pane_dump", "Velloquarnite:mtc_out");
        ASSERT_TRUE(dump.ok());
        EXPECT_TRUE(pumpUntil([&] { return label->text() == "pane_dump:input"; }, 2000))
            << label->text().toStdString();
    }
    EXPECT_TRUE(pumpUntil(
        [&] {
            return label->text().toStdString() == "not connected — patch it in your JACK patchbay";
        },
        2000))
        << label->text().toStdString();
}

}  // namespace
}  // namespace vq::test
