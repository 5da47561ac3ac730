#include <QApplication>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppOptions.h"
#include "app/EncoderWatcher.h"
#include "app/HeadlessRunner.h"
#include "app/IdleInhibitor.h"
#include "app/MainWindow.h"
#include "app/RemoteControl.h"
#include "app/RunOptions.h"
#include "app/SignalWatcher.h"
#include "app/StartUp.h"
#include "app/SystemOutputKinds.h"
#include "app/Theme.h"
#include "app/ViewController.h"
#include "app/WebControl.h"
#include "dnssd/TxtRecord.h"
#include "jackio/JackSession.h"
#include "log/Log.h"
#include "log/QtMessageFilter.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace {

// The OSC remote control the command line asks for, if any; a port it cannot
// listen on is said on standard error, and tried again while the program runs.
std::unique_ptr<vq::RemoteControl> remoteControl(const vq::AppOptions& options,
                                                 vq::ViewController& controller,
                                                 const vq::EncoderWatcher& watcher,
                                                 std::shared_ptr<vq::jackio::JackSession> jack) {
    if (!options.oscPort) {
        return nullptr;
    }
    auto remote = std::make_unique<vq::RemoteControl>(controller, watcher, options.oscBind,
                                                      *options.oscPort, std::move(jack));
    if (!remote->problem().empty()) {
        vq::log::warning(vq::log::lcOsc, remote->problem());
    }
    return remote;
}

// The port the clock's web page is served on: the command line's, else the
// preference's; none when both leave it off.
std::optional<std::uint16_t> webPort(const vq::AppOptions& options) {
    if (options.webPort) {
        return options.webPort;
    }
    const std::int32_t stored = vq::UserDefaultsUtil::getIntForKey(vq::prefs::kWebPort, 0);
    if (stored > 0 && stored <= 65535) {
        return static_cast<std::uint16_t>(stored);
    }
    return std::nullopt;
}

// The web page the command line or the preferences ask for, if any; a port
// it cannot listen on is said on standard error, and tried again.
std::unique_ptr<vq::WebControl> webControl(const vq::AppOptions& options,
                                           vq::ViewController& controller) {
    const auto port = webPort(options);
    if (!port) {
        return nullptr;
    }
    auto web =
        std::make_unique<vq::WebControl>(controller, options.webBind, *port, vq::webControlToken());
    if (!web->problem().empty()) {
        vq::log::warning(vq::log::lcApp, web->problem());
    } else {
        // Said by default: without the window this line is where the address is read.
        vq::log::warning(vq::log::lcApp,
                         "web: the clock is at " + vq::webPageAddress(options.webBind, *port));
    }
    return web;
}

int runWindow(vq::OutputKinds kinds, const vq::AppOptions& options,
              vq::SignalWatcher& signalWatcher, std::shared_ptr<vq::jackio::JackSession> jack) {
    vq::followDesktopColorScheme();
    vq::MainWindow window(std::move(kinds));
    window.controller().setOutputs(options.outputs);
    vq::followStoredSource(window.controller(), jack);
    QObject::connect(&signalWatcher, &vq::SignalWatcher::reloadRequested, &window.controller(),
                     &vq::ViewController::reloadPreferences);
    vq::applyCommandLineTimes(options, window.controller());
    if (options.start) {
        window.controller().start();
    }
    vq::IdleInhibitor inhibitor;  // goes before the window and its watcher
    vq::inhibitIdleWhilePlaying(window.controller(), window.watcher(), inhibitor);
    const auto remote = remoteControl(options, window.controller(), window.watcher(), jack);
    const auto web = webControl(options, window.controller());
    if (web) {
        window.showWebAddress(QString::fromStdString(
            "Clock for phones: " + vq::webPageAddress(options.webBind, *webPort(options)) +
            "   control token: " + vq::webControlToken()));
    }
    window.show();
    return QApplication::exec();
}

int runHeadless(vq::OutputKinds kinds, const vq::AppOptions& options,
                vq::SignalWatcher& signalWatcher, std::shared_ptr<vq::jackio::JackSession> jack) {
    vq::HeadlessRunner runner(std::move(kinds), options);
    vq::followStoredSource(runner.controller(), jack);
    QObject::connect(&signalWatcher, &vq::SignalWatcher::reloadRequested, &runner.controller(),
                     &vq::ViewController::reloadPreferences);
    vq::EncoderWatcher watcher(runner.controller());
    vq::IdleInhibitor inhibitor;
    vq::inhibitIdleWhilePlaying(runner.controller(), watcher, inhibitor);
    auto remote = remoteControl(options, runner.controller(), watcher, jack);
    auto web = webControl(options, runner.controller());
    const int status = QApplication::exec();
    web.reset();
    remote.reset();
    runner.finish();
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Qt's own messages through the program's filter, before Qt says anything.
    vq::log::QtMessageFilter::install();
    // Before any thread exists, so that every thread inherits both.
    vq::SignalWatcher::blockTerminationSignals();
    vq::lowerTimerSlack();
    vq::ignoreBrokenPipes();
    // It changes the environment, which is only safe while no other thread reads it.
    vq::quietAvahiCompatWarning();

    // The kinds' names and values do not depend on the JACK client.
    const vq::OutputKinds named = vq::systemOutputKinds(nullptr);
    const vq::FrameRate& storedRate = vq::frameRateForTag(
        vq::UserDefaultsUtil::getIntForKey(vq::prefs::kEncoderFps, vq::kDefaultFrameRateTag));
    const vq::AppOptions options = vq::parseArguments(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), named, storedRate);
    if (!options.error.empty()) {
        std::cerr << "velloquarnite: " << options.error << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << vq::usageText(named);
        return 0;
    }
    if (options.version) {
        std::cout << vq::versionText();
        return 0;
    }
    if (options.showWebToken) {
        std::cout << vq::webControlToken() << "\n";
        return 0;
    }

    const bool headless = options.headless || !vq::displayAvailable();
    if (headless) {
        // The controller works on real controls, which need a platform; this
        // one draws nowhere.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velloquarnite"));
    QApplication::setApplicationVersion(QStringLiteral(VQ_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("velloquarnite"));

    vq::AppDelegate delegate;
    QObject::connect(&app, &QApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });
    vq::SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &vq::SignalWatcher::terminationRequested, &app,
                     [] { QApplication::quit(); });

    // The one JACK client of the process, shared by the LTC and MTC outputs.
    auto jack = std::make_shared<vq::jackio::JackSession>();
    jack->setExtraConnections(vq::jackConnections(options));
    if (options.listDevices) {
        const vq::DeviceList list = vq::deviceList(jack.get());
        std::cout << list.text;
        if (!list.missing.empty()) {
            std::cerr << "velloquarnite: " << list.missing << "\n";
        }
        return list.status;
    }
    if (const std::string problem = vq::storeCommandLineChoices(options, jack.get());
        !problem.empty()) {
        std::cerr << "velloquarnite: " << problem << "\n";
        return 2;
    }
    QMetaObject::invokeMethod(
        &app, [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
    const vq::ArtNetOverrides artnet{options.netInterface, options.artnetTo};
    return headless ? runHeadless(vq::systemOutputKinds(jack, artnet), options, signalWatcher, jack)
                    : runWindow(vq::systemOutputKinds(jack, artnet), options, signalWatcher, jack);
}
