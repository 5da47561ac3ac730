/*
 * Applies process-wide start-up settings and keeps an idle inhibitor in step with playback. The
 * latter stores no state of its own: each watcher signal asks the controller afresh.
 */
#include "app/StartUp.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QObject>

#include "app/EncoderWatcher.h"
#include "app/IdleInhibitor.h"
#include "app/ViewController.h"

namespace vq {

void ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

bool lowerTimerSlack(std::uint64_t nanoseconds) {
    // 0 would mean "back to the default", not "no slack".
    return nanoseconds > 0 && prctl(PR_SET_TIMERSLACK, nanoseconds, 0, 0, 0) == 0;
}

std::uint64_t currentTimerSlack() {
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    return slack < 0 ? 0 : static_cast<std::uint64_t>(slack);
}

void inhibitIdleWhilePlaying(const ViewController& controller, const EncoderWatcher& watcher,
                             IdleInhibitor& inhibitor) {
    auto follow = [&controller, &inhibitor] {
        const auto encoder = controller.encoder();
        inhibitor.setActive(encoder && encoder->isPlaying());
    };
    // The inhibitor is the context object, so both connections end with it; the controller is held
    // by reference and must outlive them.
    QObject::connect(&watcher, &EncoderWatcher::encoderReplaced, &inhibitor, follow);
    QObject::connect(&watcher, &EncoderWatcher::encoderChanged, &inhibitor, follow);
    // Sets the state now, without waiting for a signal.
    follow();
}

}  // namespace vq
