#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "app/MainWindow.h"
#include "core/TimecodeText.h"
#include "core/UserDefaultsUtil.h"

namespace vq::test {
namespace {

// One QApplication for the whole binary, on a preferences store of its own.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(preferences_.isValid());
        qputenv("XDG_CONFIG_HOME", preferences_.path().toUtf8());
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    QTemporaryDir preferences_;
    int argc_ = 1;
    char name_[9] = "test_app";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::optional<std::string> FakeEncoder::currentTimeString() const {
    return secondsToString(seconds_, frameRate());
}

int FakeLog::liveCount() const {
    int count = 0;
    for (const auto& flag : alive) {
        count += *flag ? 1 : 0;
    }
    return count;
}

EncoderSource fakeSource(std::shared_ptr<FakeLog> log, std::vector<AudioDeviceEntry> devices) {
    EncoderSource source;
    source.create = [log](EncoderKind kind) -> std::unique_ptr<TimecodeEncoder> {
        // The flag drops to false when the encoder is destroyed.
        struct Tracked : FakeEncoder {
            Tracked(EncoderKind k, std::shared_ptr<bool> a)
                : FakeEncoder(k), aliveFlag(std::move(a)) {}
            ~Tracked() override { *aliveFlag = false; }
            std::shared_ptr<bool> aliveFlag;
        };
        auto flag = std::make_shared<bool>(true);
        log->kinds.push_back(kind);
        log->alive.push_back(flag);
        return std::make_unique<Tracked>(kind, flag);
    };
    source.audioDevices = [devices] { return devices; };
    return source;
}

void clearPreferences() {
    UserDefaultsUtil::resetDefaults();
}

namespace {

// Serves events for a short slice, sleeping while there are none.
void serveSlice() {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

void pumpEvents(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        serveSlice();
    } while (elapsed.elapsed() < milliseconds);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < timeoutMs) {
        serveSlice();
    }
    return done();
}

}  // namespace vq::test

namespace vq::test {

TransportEnabled transportEnabled(const MainWindow& window) {
    return {window.startAction()->isEnabled(), window.pauseAction()->isEnabled(),
            window.resumeAction()->isEnabled(), window.stopAction()->isEnabled()};
}

}  // namespace vq::test
