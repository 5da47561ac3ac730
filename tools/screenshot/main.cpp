// Writes PNGs of the window for a person to look at, into a folder (the build
// folder's screenshots/ by default), in light and in dark colours:
//   window-<kind>-<scheme>.png    the real encoders' panes (LTC, MTC, NTC)
//   window-ltc-error-<scheme>.png an LTC output that cannot open (sandbox only)
//   state-<state>-<scheme>.png    the clock playing, paused, stopped, waiting
//                                 for an output, and in error (staged)
//   fullscreen-<state>-<scheme>.png the full-screen clock
//   minimum-error-<scheme>.png    the smallest window, a problem showing
//   timeline-<scheme>.png         the timeline panel refusing a text
//   timeline-screen-<scheme>.png  the whole screen with that panel beside the window
//   source-<state>-<scheme>.png   following LTC: locked, freewheel, no signal (staged)
// Uses a preferences store of its own, so the user's stay untouched.
//
// The real encoders are started only inside the test sandbox (VQ_SANDBOX set):
// a started LTC encoder would otherwise play on the machine's sound card and
// the NTC encoder would announce itself on the network.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "StagedEncoder.h"
#include "StagedSource.h"
#include "app/LtcPane.h"
#include "app/MainWindow.h"
#include "app/SettingsController.h"
#include "app/SystemOutputKinds.h"
#include "app/Theme.h"
#include "app/ViewController.h"
#include "engine/OutputText.h"
#include "jackio/JackSession.h"

namespace {

struct Scheme {
    vq::ColorScheme scheme;
    const char* name;
};
constexpr Scheme kSchemes[] = {{vq::ColorScheme::Light, "light"}, {vq::ColorScheme::Dark, "dark"}};

void pump(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool save(QWidget& widget, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (!widget.grab().save(path)) {
        std::cerr << "vq_screenshot: cannot write " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

QString named(const QString& stem, const char* scheme) {
    return QStringLiteral("%1-%2.png").arg(stem, QLatin1String(scheme));
}

// The real encoders: each kind's pane, and an LTC output that cannot open.
bool realWindows(const QDir& folder, const char* scheme, bool sandboxed) {
    auto jack = std::make_shared<vq::jackio::JackSession>();
    vq::MainWindow window(vq::systemOutputKinds(jack));
    window.resize(760, 620);
    window.show();
    if (sandboxed) {
        window.controller().start();
    }
    bool ok = true;
    auto* encoderChooser = window.controller().controls().encoderPopupButton;
    for (const vq::OutputKind& kind : window.controller().kinds().all()) {
        const int index = encoderChooser->findData(kind.value);
        if (index != encoderChooser->currentIndex()) {
            encoderChooser->setCurrentIndex(index);
            window.controller().updateEncoder();
        }
        if (sandboxed) {
            window.controller().start();
        }
        pump(1500);
        window.refresh();
        pump(100);
        ok = save(window, folder, named(QString::fromStdString("window-" + kind.name), scheme)) &&
             ok;
    }
    if (sandboxed) {
        encoderChooser->setCurrentIndex(0);
        window.controller().updateEncoder();
        // Picked as a user would, in the pane: a device that does not exist.
        auto* ltc = dynamic_cast<vq::LtcPane*>(window.pane());
        const int stored = ltc ? ltc->deviceChooser()->currentIndex() : -1;
        if (ltc) {
            ltc->deviceChooser()->addItem(QStringLiteral("gone"), 12345);
            const int gone = ltc->deviceChooser()->count() - 1;
            ltc->deviceChooser()->setCurrentIndex(gone);
            emit ltc->deviceChooser()->activated(gone);
        }
        pump(500);
        window.refresh();
        pump(100);
        ok = save(window, folder, named(QStringLiteral("window-ltc-error"), scheme)) && ok;
        if (ltc && stored >= 0) {
            // The stored choice, for the next round.
            ltc->deviceChooser()->setCurrentIndex(stored);
            emit ltc->deviceChooser()->activated(stored);
        }
    }
    if (sandboxed) {
        // Every kind at once, each with its own status.
        std::vector<vq::engine::OutputConfig> all;
        for (const char* text : {"ltc", "mtc", "artnet:to=127.0.0.1,offset=-40ms", "ntc"}) {
            all.push_back(
                *vq::engine::readOutputText(text, window.controller().engine().kinds()).config);
        }
        window.controller().setOutputs(std::move(all));
        window.controller().start();
        pump(1500);
        window.refresh();
        pump(100);
        ok = save(window, folder, named(QStringLiteral("window-outputs"), scheme)) && ok;
    }
    window.controller().stop();
    return ok;
}

struct State {
    const char* name;
    bool playing;
    bool paused;
    const char* problem;
};
constexpr State kStates[] = {
    {"playing", true, false, ""},
    {"paused", true, true, ""},
    {"stopped", false, false, ""},
    {"waiting", true, false, "No MIDI output, MTC is not sent: the JACK server is not running"},
    {"error", false, false,
     "NTC output unavailable: cannot listen on UDP port 1313 (bind: Address already in use)"},
};

// Staged through the controller, as the user would: the clock shows the
// transport and what its output says.
void stage(vq::ViewController& controller, StagedEncoder& encoder, const State& state) {
    controller.stop();
    encoder.setProblem(state.problem);
    if (state.playing) {
        controller.start();
    }
    if (state.paused) {
        controller.pause();
    }
    controller.setCurrentTime(3723.48);
    controller.updateDisplay();
}

// Every state of the clock, in the window and over the whole screen.
bool stagedWindows(const QDir& folder, const char* scheme) {
    StagedEncoder* staged = nullptr;
    // One kind whose encoder is staged; it has no pane.
    vq::OutputKinds kinds({{0, "staged", "Staged", "Staged",
                            [&staged](const vq::engine::OutputConfig&) -> vq::Output {
                                auto encoder = std::make_shared<StagedEncoder>();
                                staged = encoder.get();
                                return {encoder, nullptr};
                            }}},
                          0);
    vq::MainWindow window(std::move(kinds));
    window.resize(760, 620);
    window.show();
    // Stages each state and writes "<prefix>-<state>-<scheme>.png".
    auto shoot = [&](const char* prefix, std::initializer_list<State> states) {
        bool all = true;
        for (const State& state : states) {
            stage(window.controller(), *staged, state);
            window.refresh();
            pump(300);
            const QString stem =
                QStringLiteral("%1-%2").arg(QLatin1String(prefix), QLatin1String(state.name));
            all = save(window, folder, named(stem, scheme)) && all;
        }
        return all;
    };
    bool ok = shoot("state", {kStates[0], kStates[1], kStates[2], kStates[3], kStates[4]});
    window.setClockFullScreen(true);
    // Without a window manager nothing resizes the window for full screen.
    window.setGeometry(window.screen()->geometry());
    ok = shoot("fullscreen", {kStates[0], kStates[1]}) && ok;
    window.setClockFullScreen(false);
    // The smallest the window goes, with the longest problem text showing.
    pump(200);
    window.resize(window.minimumSizeHint());
    ok = shoot("minimum", {kStates[4]}) && ok;
    window.resize(760, 620);
    pump(200);

    auto* panel = static_cast<vq::SettingsController*>(window.openSettings());
    panel->goToTimeTextField()->setText(QStringLiteral("10:00"));
    panel->validateSettings();
    pump(300);
    ok = save(*panel, folder, named(QStringLiteral("timeline"), scheme)) && ok;
    // The whole screen: where the panel stands against the clock.
    const QString screenPath = folder.filePath(named(QStringLiteral("timeline-screen"), scheme));
    if (window.screen()->grabWindow(0).save(screenPath)) {
        std::cout << screenPath.toStdString() << "\n";
    } else {
        std::cerr << "vq_screenshot: cannot write " << screenPath.toStdString() << "\n";
        ok = false;
    }
    panel->reject();
    return ok;
}

// Following a source: the lock light and the chased time, as the source
// comes, goes for a moment, and stays away.
bool sourceWindows(const QDir& folder, const char* scheme) {
    vq::OutputKinds kinds({{0, "staged", "Staged", "Staged",
                            [](const vq::engine::OutputConfig&) -> vq::Output {
                                return {std::make_shared<StagedEncoder>(), nullptr};
                            }}},
                          0);
    vq::MainWindow window(std::move(kinds));
    window.resize(760, 620);
    window.show();
    window.controller().setFrameRate(2);  // 25
    auto source = std::make_unique<StagedSource>();
    StagedSource& staged = *source;
    vq::engine::ChaseSettings settings;
    settings.freewheelSeconds = 2.0;
    window.controller().engine().setSource(std::move(source), settings);
    bool ok = true;
    auto shoot = [&](const char* state, int afterMs) {
        pump(afterMs);
        window.refresh();
        ok = save(window, folder,
                  named(QStringLiteral("source-%1").arg(QLatin1String(state)), scheme)) &&
             ok;
    };
    shoot("locked", 800);
    staged.sounding = false;
    shoot("freewheel", 650);
    shoot("nosignal", 2000);
    window.controller().engine().setSource(nullptr);
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir preferences;
    if (!preferences.isValid()) {
        std::cerr << "vq_screenshot: cannot make a temporary folder\n";
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", preferences.path().toUtf8());
    const bool sandboxed = std::getenv("VQ_SANDBOX") != nullptr;

    QApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1])
                               : QStringLiteral(VQ_SCREENSHOT_DIR));
    if (!QDir().mkpath(folder.path())) {
        std::cerr << "vq_screenshot: cannot make " << folder.path().toStdString() << "\n";
        return 1;
    }
    bool ok = true;
    for (const Scheme& scheme : kSchemes) {
        vq::useColorScheme(scheme.scheme);
        ok = stagedWindows(folder, scheme.name) && ok;
        ok = realWindows(folder, scheme.name, sandboxed) && ok;
        ok = sourceWindows(folder, scheme.name) && ok;
    }
    return ok ? 0 : 1;
}
