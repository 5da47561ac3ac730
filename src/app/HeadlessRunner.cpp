#include "app/HeadlessRunner.h"

#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <cmath>

#include "app/RunOptions.h"
#include "app/TimecodeSlider.h"
#include "app/ViewController.h"
#include "log/JournalStream.h"
#include "log/Log.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {
namespace {

constexpr int kTerminalIntervalMs = 100;
constexpr int kLineIntervalMs = 1000;
constexpr int kStartWatchIntervalMs = 100;
constexpr qint64 kRetryIntervalMs = 2000;

// "01 : 00 : 02 ; 14" as "01:00:02;14".
std::string compact(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char(' '));
    return out.toStdString();
}

bool started(const TimecodeEncoder& encoder) {
    return encoder.statusText().empty() && encoder.playbackState() != PlaybackState::Stopped;
}

}  // namespace

bool StatusLineThrottle::due(const std::string& state, std::int64_t nowMs) {
    if (last_ == state && nowMs - lastMs_ < kHeartbeatMs) {
        return false;
    }
    last_ = state;
    lastMs_ = nowMs;
    return true;
}

HeadlessRunner::HeadlessRunner(OutputKinds kinds, const AppOptions& options, std::FILE* out)
    : out_(out),
      terminal_(isatty(fileno(out)) == 1),
      changesOnly_(options.quietStatus || log::isJournalStream(fileno(out))),
      waitSeconds_(options.waitSeconds) {
    running_.start();
    auto* encoderPopupButton = new QComboBox(&controlsHolder_);
    ViewController::addEncoderKinds(kinds, *encoderPopupButton);
    controller_ = std::make_unique<ViewController>(
        std::move(kinds), ViewControls{encoderPopupButton, new QLineEdit(&controlsHolder_),
                                       new TimecodeSlider(&controlsHolder_)});
    const bool toPlay =
        options.start || UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false);
    controller_->viewDidLoad();
    applyCommandLineTimes(options, *controller_);
    if (options.start) {
        controller_->start();
    }
    printTimer_.setInterval(terminal_ ? kTerminalIntervalMs : kLineIntervalMs);
    connect(&printTimer_, &QTimer::timeout, this, &HeadlessRunner::print);
    printTimer_.start();
    if (toPlay) {
        waiting_.start();
        startWatch_.setInterval(kStartWatchIntervalMs);
        connect(&startWatch_, &QTimer::timeout, this, &HeadlessRunner::watchStart);
        startWatch_.start();
    }
    controller_->updateDisplay();
    print();
}

HeadlessRunner::~HeadlessRunner() {
    finish();
}

std::string HeadlessRunner::statusLine() const {
    // The text field is what the display tick last showed.
    return compact(controller_->controls().timecodeTextField->text()) + "  " + statusState();
}

std::string HeadlessRunner::statusState() const {
    const auto encoder = controller_->encoder();
    const std::string status = encoder->statusText();
    const std::string output = encoder->outputName();
    std::string state = std::string(encoder->frameRate().title) + "  " + controller_->kind().label +
                        (output.empty() ? "" : " → " + output) + "  " +
                        playbackStateName(encoder->playbackState());
    if (!status.empty()) {
        state += " (" + status + ")";
    }
    return state;
}

void HeadlessRunner::print() {
    if (changesOnly_ && !terminal_ && !throttle_.due(statusState(), running_.elapsed())) {
        return;
    }
    const std::string line = statusLine();
    if (terminal_) {
        // Back to the start of the line, which is then cleared to its end.
        std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void HeadlessRunner::watchStart() {
    const auto encoder = controller_->encoder();
    if (started(*encoder)) {
        startWatch_.stop();
        return;
    }
    const qint64 elapsed = waiting_.elapsed();
    if (waitSeconds_ > 0.0 && static_cast<double>(elapsed) >= waitSeconds_ * 1000.0) {
        startWatch_.stop();
        const std::string status = encoder->statusText();
        const std::string reason = "velloquarnite: " + controller_->kind().label +
                                   " did not start within " +
                                   QString::number(waitSeconds_).toStdString() + " s" +
                                   (status.empty() ? std::string() : ": " + status);
        log::warning(log::lcApp, reason);
        emit gaveUp(QString::fromStdString(reason));
        QCoreApplication::exit(1);
        return;
    }
    if (encoder->playbackState() == PlaybackState::Stopped &&
        elapsed - lastTryMs_ >= kRetryIntervalMs) {
        lastTryMs_ = elapsed;
        controller_->start();
    }
}

void HeadlessRunner::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    printTimer_.stop();
    startWatch_.stop();
    if (terminal_) {
        std::fputs("\n", out_);
        std::fflush(out_);
    }
    // Written here too, not only by start and stop, so that the state the
    // process was stopped in is what the next launch resumes.
    controller_->storeRunningState();
    controller_->encoder()->stop();
}

}  // namespace vq
