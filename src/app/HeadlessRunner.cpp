/*
 * Runs the outputs without a window and reports on them in text. The constructor sets up a
 * controller, applies the command line to it and starts two timers: one prints status lines, the
 * other watches until the outputs run or the wait is over. On giving up, the watch reports the
 * reason and ends the event loop with exit code 1. finish() ends the run, either called directly
 * or from the destructor.
 */
#include "app/HeadlessRunner.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <cerrno>

#include "app/ClockState.h"
#include "app/RunOptions.h"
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

// "01 : 00 : 02 ; 14" as "01:00:02;14".
std::string compact(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char(' '));
    return out.toStdString();
}

// A disabled output counts as sending, so it can neither hold up the start nor be listed as late.
bool sending(const engine::OutputEntry& output) {
    return !output.config.enabled || output.status.state == engine::OutputStatus::State::Sending;
}

// "LTC → JACK port Velloquarnite:ltc_out → system, MTC → JACK port Velloquarnite:mtc_out".
std::string outputsText(const std::vector<engine::OutputEntry>& outputs) {
    std::string text;
    for (const engine::OutputEntry& output : outputs) {
        if (!output.config.enabled) {
            continue;
        }
        text += (text.empty() ? "" : ", ") + output.label +
                (output.outputName.empty() ? "" : " → " + output.outputName);
    }
    return text.empty() ? "no output" : text;
}

// What the outputs that do not send say, on one line.
std::string reasonsText(const std::vector<engine::OutputEntry>& outputs) {
    return outputProblems(outputs, "; ");
}

}  // namespace

// A changed state is due at once, an unchanged one only after kHeartbeatMs. The time is noted only
// when a line is due, so the interval runs from the last line let through and not from the last
// call.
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
    controller_ = std::make_unique<ViewController>(std::move(kinds));
    // With neither --start nor a stored playing state, nothing is expected to run, so the start is
    // not watched and cannot time out.
    const bool toPlay =
        options.start || UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false);
    // The order matters: this run's outputs are in place before the controller loads, and the
    // times from the command line are applied before the transport starts.
    controller_->setOutputs(options.outputs);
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
    // The timers fire only once the event loop runs, so the first line is printed directly.
    controller_->updateDisplay();
    print();
}

HeadlessRunner::~HeadlessRunner() {
    finish();
}

std::string HeadlessRunner::statusLine() const {
    return compact(controller_->shownTime()) + "  " + statusState();
}

// Leaves out the running time, which print() relies on: with the time in it, each line would
// differ from the last and the throttle would hold nothing back.
std::string HeadlessRunner::statusState() const {
    const auto outputs = controller_->engine().outputs();
    std::string state = std::string(controller_->frameRate().title) + "  " + outputsText(outputs) +
                        "  " + playbackStateName(controller_->playbackState());
    const std::string reasons = reasonsText(outputs);
    if (!reasons.empty()) {
        state += " (" + reasons + ")";
    }
    if (const std::string source = controller_->engine().sourceStatus(); !source.empty()) {
        state += "  " + source;
    }
    return state;
}

void HeadlessRunner::print() {
    if (outClosed_) {
        return;
    }
    // A terminal is never throttled, as its one line is overwritten in place and has to follow the
    // time.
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
    // A reader that went away shows up as EPIPE only if SIGPIPE is ignored or handled; by default
    // that signal ends the process. Once outClosed_ is set, the timer still fires but print()
    // returns at its top, so the warning is logged once.
    if (std::fflush(out_) != 0 && errno == EPIPE) {
        // The outputs go on; only the lines have nowhere to go.
        outClosed_ = true;
        log::warning(log::lcApp,
                     "velloquarnite: the reader of the status lines went away; the "
                     "outputs go on without them");
    }
}

void HeadlessRunner::watchStart() {
    const auto outputs = controller_->engine().outputs();
    // Both conditions are needed: outputs that are all disabled count as sending even while the
    // transport is stopped. After the first success the watch ends for good, so an output lost
    // later does not end the run from here.
    if (controller_->playbackState() != PlaybackState::Stopped &&
        std::all_of(outputs.begin(), outputs.end(), sending)) {
        startWatch_.stop();
        return;
    }
    // waiting_ counts milliseconds, so the default of 10 s gives up at the first tick from 10000
    // ms on. Zero or less never gives up.
    if (waitSeconds_ <= 0.0 || static_cast<double>(waiting_.elapsed()) < waitSeconds_ * 1000.0) {
        return;  // the engine asks outputs that gave up again while it runs
    }
    startWatch_.stop();
    std::string late;
    for (const engine::OutputEntry& output : outputs) {
        if (!sending(output)) {
            late += (late.empty() ? "" : ", ") + output.label;
        }
    }
    const std::string reasons = reasonsText(outputs);
    // `late` is empty when each output counts as sending but the transport is stopped; the message
    // then names the enabled outputs instead.
    const std::string reason = "velloquarnite: " + (late.empty() ? outputsText(outputs) : late) +
                               " did not start within " +
                               QString::number(waitSeconds_).toStdString() + " s" +
                               (reasons.empty() ? std::string() : ": " + reasons);
    log::warning(log::lcApp, reason);
    // Emitted before exit(), so directly connected receivers have the reason while the event loop
    // is still running.
    emit gaveUp(QString::fromStdString(reason));
    QCoreApplication::exit(1);
}

// The flag makes a second call harmless, as when the owner calls this and the destructor follows.
void HeadlessRunner::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    printTimer_.stop();
    startWatch_.stop();
    // The status line on a terminal has no line end; this keeps what is written next, such as the
    // shell's prompt, off it.
    if (terminal_ && !outClosed_) {
        std::fputs("\n", out_);
        std::fflush(out_);
    }
    // Written here too, not only by start and stop, so that the state the
    // process was stopped in is what the next launch resumes.
    controller_->storeRunningState();
    // Comes after the state is stored, so that this stop cannot be what gets recorded.
    controller_->engine().stop();
}

}  // namespace vq
