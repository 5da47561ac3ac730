#include "app/HeadlessRunner.h"

#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <iostream>

#include "app/RunOptions.h"
#include "app/TimecodeSlider.h"
#include "app/ViewController.h"

namespace vq {
namespace {

constexpr int kTerminalIntervalMs = 100;
constexpr int kLineIntervalMs = 1000;

}  // namespace

HeadlessRunner::HeadlessRunner(OutputKinds kinds, const AppOptions& options, std::FILE* out)
    : out_(out), terminal_(isatty(fileno(out)) == 1) {
    auto* encoderPopupButton = new QComboBox(&controlsHolder_);
    ViewController::addEncoderKinds(kinds, *encoderPopupButton);
    controller_ = std::make_unique<ViewController>(
        std::move(kinds), ViewControls{encoderPopupButton, new QLineEdit(&controlsHolder_),
                                       new TimecodeSlider(&controlsHolder_)});
    controller_->viewDidLoad();
    applyCommandLineTimes(options, *controller_);
    if (options.start) {
        controller_->start();
    }
    printTimer_.setInterval(terminal_ ? kTerminalIntervalMs : kLineIntervalMs);
    connect(&printTimer_, &QTimer::timeout, this, &HeadlessRunner::print);
    printTimer_.start();
    controller_->updateDisplay();
    print();
}

HeadlessRunner::~HeadlessRunner() {
    finish();
}

void HeadlessRunner::print() {
    const auto encoder = controller_->encoder();
    const std::string status = encoder->statusText();
    if (status != lastStatus_) {
        if (terminal_) {
            std::fputs("\n", out_);
        }
        if (!status.empty()) {
            std::cerr << "velloquarnite: " << status << std::endl;
        }
        lastStatus_ = status;
    }
    const char* state = playbackStateName(encoder->playbackState());
    // The text field is what the display tick last showed.
    const std::string time = controller_->controls().timecodeTextField->text().toStdString();
    std::fprintf(out_, terminal_ ? "\r%s  %s  %-8s" : "%s  %s  %s\n", time.c_str(),
                 controller_->kind().label.c_str(), state);
    std::fflush(out_);
}

void HeadlessRunner::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    printTimer_.stop();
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
