// Shows the main window with each encoder kind in turn and the settings panel,
// and writes a PNG of each into a folder (the build folder's screenshots/ by
// default). Uses a preferences store of its own, so the user's stay untouched.
//
// The encoders are started only inside the test sandbox (VQ_SANDBOX set): a
// started LTC encoder would otherwise play on the machine's sound card and the
// NTC encoder would announce itself on the network.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/EncoderSource.h"
#include "app/MainWindow.h"
#include "app/ViewController.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"

namespace {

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

    auto jack = std::make_shared<vq::jackio::JackSession>();
    vq::MainWindow window(vq::systemEncoderSource(jack));
    window.show();
    if (sandboxed) {
        window.controller().start();
    }

    bool ok = true;
    const char* names[] = {"main-ltc.png", "main-mtc.png", "main-ntc.png"};
    auto* encoderChooser = window.controller().controls().encoderPopupButton;
    for (int kind = 0; kind < 3; ++kind) {
        if (kind != encoderChooser->currentIndex()) {
            encoderChooser->setCurrentIndex(kind);
            window.controller().updateEncoder();
        }
        pump(1500);
        window.refresh();
        pump(100);
        ok = save(window, folder, QString::fromLatin1(names[kind])) && ok;
    }

    if (sandboxed) {
        // An output that cannot open: its reason shows in the window.
        encoderChooser->setCurrentIndex(0);
        window.controller().updateEncoder();
        if (vq::LTCEncoderObject* ltc = window.controller().ltcEncoder()) {
            ltc->setAudioDeviceID(12345);
        }
        pump(500);
        window.refresh();
        pump(100);
        ok = save(window, folder, QStringLiteral("main-ltc-error.png")) && ok;
    }

    QDialog* settings = window.openSettings();
    pump(300);
    ok = save(*settings, folder, QStringLiteral("settings.png")) && ok;
    settings->reject();
    window.controller().stop();
    return ok ? 0 : 1;
}
