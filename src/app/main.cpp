#include <QApplication>
#include <iostream>
#include <memory>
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
                                                 const vq::EncoderWatcher& watcher) {
    if (!options.oscPort) {
        return nullptr;
    }
    auto remote =
        std::make_unique<vq::RemoteControl>(controller, watcher, options.oscBind, *options.oscPort);
    if (!remote->problem().empty()) {
        vq::log::warning(vq::log::lcOsc, remote->problem());
    }
    return remote;
}

int runWindow(vq::OutputKinds kinds, const vq::AppOptions& options,
              vq::SignalWatcher& signalWatcher, std::shared_ptr<vq::jackio::JackSession> jack) {
    vq::followDesktopColorScheme();
    vq::MainWindow window(std::move(kinds));
    window.controller().setOutputs(options.outputs);
    vq::followStoredSource(window.controller(), std::move(jack));
    QObject::connect(&signalWatcher, &vq::SignalWatcher::reloadRequested, &window.controller(),
                     &vq::ViewController::reloadPreferences);
    vq::applyCommandLineTimes(options, window.controller());
    if (options.start) {
        window.controller().start();
    }
    vq::IdleInhibitor inhibitor;  // goes before the window and its watcher
    vq::inhibitIdleWhilePlaying(window.controller(), window.watcher(), inhibitor);
    const auto remote = remoteControl(options, window.controller(), window.watcher());
    window.show();
    return QApplication::exec();
}

int runHeadless(vq::OutputKinds kinds, const vq::AppOptions& options,
                vq::SignalWatcher& signalWatcher, std::shared_ptr<vq::jackio::JackSession> jack) {
    vq::HeadlessRunner runner(std::move(kinds), options);
    vq::followStoredSource(runner.controller(), std::move(jack));
    QObject::connect(&signalWatcher, &vq::SignalWatcher::reloadRequested, &runner.controller(),
                     &vq::ViewController::reloadPreferences);
    vq::EncoderWatcher watcher(runner.controller());
    vq::IdleInhibitor inhibitor;
    vq::inhibitIdleWhilePlaying(runner.controller(), watcher, inhibitor);
    auto remote = remoteControl(options, runner.controller(), watcher);
    const int status = QApplication::exec();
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
