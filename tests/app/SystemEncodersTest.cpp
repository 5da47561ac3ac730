#include <gtest/gtest.h>

#include <QComboBox>
#include <QSlider>
#include <cmath>

#include "AppTestSupport.h"
#include "Sandbox.h"
#include "app/EncoderSource.h"
#include "app/LevelSlider.h"
#include "app/MainWindow.h"
#include "app/ViewController.h"
#include "core/PreferenceKeys.h"
#include "core/UserDefaultsUtil.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"

namespace vq::test {
namespace {

// The window on the real encoders, one JACK client for all, as the program runs.
class SystemEncodersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        clearPreferences();
        jack_ = std::make_shared<jackio::JackSession>();
        ASSERT_TRUE(jack_->serverAvailable()) << "the sandbox's JACK server is not answering";
        window_ = std::make_unique<MainWindow>(systemEncoderSource(jack_));
        window_->show();
        pumpEvents(50);
    }

    ViewController& vc() { return window_->controller(); }

    void pickKind(EncoderKind kind) {
        QComboBox* chooser = vc().controls().encoderPopupButton;
        chooser->setCurrentIndex(static_cast<int>(kind));
        emit chooser->activated(static_cast<int>(kind));
        pumpEvents(50);
    }

    std::shared_ptr<jackio::JackSession> jack_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(SystemEncodersTest, FirstLaunchGivesLtcAtDefaultLevelAndTheDeviceList) {
    LTCEncoderObject* ltc = vc().ltcEncoder();
    ASSERT_NE(ltc, nullptr);
    EXPECT_EQ(vc().mtcEncoder(), nullptr);
    EXPECT_EQ(vc().ntcEncoder(), nullptr);
    EXPECT_EQ(ltc->volume(), 0.8f);
    EXPECT_EQ(window_->levelSlider()->dbfs(), -8.0);  // the stored 0.8

    const auto devices = LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(jack_.get());
    ASSERT_FALSE(devices.empty()) << "the JACK server should offer at least its own outputs";
    QComboBox* chooser = vc().controls().audioDevicePopupButton;
    ASSERT_EQ(chooser->count(), static_cast<int>(devices.size()));
    for (int i = 0; i < chooser->count(); ++i) {
        EXPECT_EQ(chooser->itemText(i).toStdString(), devices[i].name);
        EXPECT_EQ(static_cast<std::uint32_t>(chooser->itemData(i).toInt()), devices[i].identifier);
    }
}

TEST_F(SystemEncodersTest, LevelAndDeviceControlsReachTheLtcEncoder) {
    // Read and set in dBFS; the stored level keeps its 0..1 meaning.
    window_->levelSlider()->setDbfs(-18.0);
    EXPECT_FLOAT_EQ(vc().ltcEncoder()->volume(), 0.55f);
    EXPECT_FLOAT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, -1), 0.55f);

    QComboBox* chooser = vc().controls().audioDevicePopupButton;
    ASSERT_GT(chooser->count(), 0);
    const int last = chooser->count() - 1;
    chooser->setCurrentIndex(last);
    emit chooser->activated(last);
    const auto picked = static_cast<std::uint32_t>(chooser->itemData(last).toInt());
    EXPECT_EQ(vc().ltcEncoder()->audioDeviceID(), picked);
    EXPECT_EQ(static_cast<std::uint32_t>(UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, 0)),
              picked);
}

TEST_F(SystemEncodersTest, TransportWorksOnEveryKind) {
    for (const EncoderKind kind : {EncoderKind::LTC, EncoderKind::MTC, EncoderKind::NTC}) {
        SCOPED_TRACE(static_cast<int>(kind));
        pickKind(kind);
        EXPECT_EQ(vc().tabIndex(), static_cast<int>(kind));
        auto encoder = vc().encoder();

        window_->startAction()->trigger();
        pumpEvents(300);
        ASSERT_TRUE(encoder->isPlaying()) << encoder->statusText();
        EXPECT_EQ(encoder->statusText(), "");
        EXPECT_TRUE(window_->stopAction()->isEnabled());
        const double running = encoder->currentTimeSeconds();
        EXPECT_GT(running, 0.0) << "the time should have moved in 300 ms";

        window_->pauseAction()->trigger();
        EXPECT_TRUE(encoder->isPaused());
        const double held = encoder->currentTimeSeconds();
        pumpEvents(200);
        EXPECT_NEAR(encoder->currentTimeSeconds(), held, 0.05);

        window_->resumeAction()->trigger();
        EXPECT_FALSE(encoder->isPaused());
        pumpEvents(200);
        EXPECT_GT(encoder->currentTimeSeconds(), held);

        window_->stopAction()->trigger();
        EXPECT_FALSE(encoder->isPlaying());
        EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderPlaying, -1), 0.0f);
    }
}

TEST_F(SystemEncodersTest, SwitchingCarriesPositionAndPauseAcrossRealEncoders) {
    vc().start();
    vc().pause();
    vc().setCurrentTime(42.0);
    ASSERT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 1.0 / 30.0);

    pickKind(EncoderKind::MTC);
    ASSERT_NE(vc().mtcEncoder(), nullptr);
    EXPECT_TRUE(vc().encoder()->isPlaying());
    EXPECT_TRUE(vc().encoder()->isPaused());
    EXPECT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 1.0 / 30.0);

    pickKind(EncoderKind::NTC);
    ASSERT_NE(vc().ntcEncoder(), nullptr);
    EXPECT_TRUE(vc().ntcEncoder()->hasMaster()) << vc().encoder()->statusText();
    EXPECT_TRUE(vc().encoder()->isPaused());
    EXPECT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 0.1);

    pickKind(EncoderKind::LTC);
    ASSERT_NE(vc().ltcEncoder(), nullptr);
    EXPECT_EQ(vc().ltcEncoder()->volume(), 0.8f) << "the stored level applies to a new LTC encoder";
    EXPECT_NEAR(vc().encoder()->currentTimeSeconds(), 42.0, 0.1);
    vc().stop();
}

}  // namespace
}  // namespace vq::test
