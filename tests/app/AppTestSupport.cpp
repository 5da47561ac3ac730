#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "app/LtcPane.h"
#include "app/MainWindow.h"
#include "app/OutputPane.h"
#include "core/TimecodeText.h"
#include "ltc/LtcOutputControl.h"
#include "prefs/UserDefaultsUtil.h"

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

namespace {

// A fake encoder that is also what the LTC pane talks to.
struct FakeLtcEncoder : FakeEncoder, LtcControlStandIn {
    using FakeEncoder::FakeEncoder;
};

// Notes in the log when it is deleted after its encoder.
template <class Base>
struct TrackedPane : Base {
    template <class... Args>
    TrackedPane(std::shared_ptr<FakeLog> l, std::shared_ptr<bool> a, Args&&... args)
        : Base(std::forward<Args>(args)...), log(std::move(l)), encoderAlive(std::move(a)) {}
    ~TrackedPane() override { log->paneOutlivedEncoder |= !*encoderAlive; }
    std::shared_ptr<FakeLog> log;
    std::shared_ptr<bool> encoderAlive;
};

}  // namespace

OutputKind fakeKind(std::shared_ptr<FakeLog> log, int value, std::string name, std::string label) {
    auto create = [log, value, name](const engine::OutputConfig&) -> Output {
        // The flag drops to false when the encoder is destroyed.
        struct Tracked : FakeLtcEncoder {
            Tracked(int k, std::shared_ptr<bool> a) : FakeLtcEncoder(k), aliveFlag(std::move(a)) {}
            ~Tracked() override { *aliveFlag = false; }
            std::shared_ptr<bool> aliveFlag;
        };
        auto flag = std::make_shared<bool>(true);
        log->kinds.push_back(value);
        log->alive.push_back(flag);
        auto encoder = std::make_shared<Tracked>(value, flag);
        Tracked& raw = *encoder;
        return {encoder, [log, flag, name, value, &raw]() -> OutputPane* {
                    // The LTC kind has the real pane, so the window is laid out as it is.
                    OutputPane* pane =
                        value == kLtc
                            ? static_cast<OutputPane*>(new TrackedPane<LtcPane>(
                                  log, flag, raw, [] { return std::vector<AudioDeviceEntry>{}; }))
                            : new TrackedPane<OutputPane>(log, flag);
                    pane->setObjectName(QString::fromStdString("pane-" + name));
                    return pane;
                }};
    };
    OutputKind kind{value, name, label, label + " (fake)", create};
    // As the program's NTC master, which holds a host-wide port.
    kind.onePerHost = value == kNtc;
    return kind;
}

OutputKinds fakeKinds(std::shared_ptr<FakeLog> log) {
    return OutputKinds({fakeKind(log, kLtc, "ltc", "LTC"), fakeKind(log, kMtc, "mtc", "MTC"),
                        fakeKind(log, kNtc, "ntc", "NTC")},
                       kNtc);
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
