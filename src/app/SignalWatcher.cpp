/*
 * Turns SIGINT, SIGTERM and SIGHUP into Qt signals by reading them from a signalfd in the event
 * loop. blockTerminationSignals has to run first, before other threads start: threads inherit the
 * mask, and an unblocked signal takes its default action instead of waiting to be read.
 */
#include "app/SignalWatcher.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log/Log.h"

namespace vq {
namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void SignalWatcher::blockTerminationSignals() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(QObject* parent, OpenSignalFd open) : QObject(parent) {
    const sigset_t set = terminationSignals();
    fd_ = open(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        // Left blocked with no descriptor to read them, these signals would no longer end the
        // program.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        log::warning(log::lcApp, std::string("velloquarnite: cannot watch for signals (") +
                                     std::strerror(error) +
                                     "): SIGINT and SIGTERM end the program at once, without "
                                     "storing its state");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
}

SignalWatcher::~SignalWatcher() {
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    if (fd_ >= 0) {
        close(fd_);
    }
}

void SignalWatcher::readSignal() {
    signalfd_siginfo info{};
    // Several signals may be waiting, so this reads until none is left; the non-blocking
    // descriptor then makes read fail instead of stalling the event loop.
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signalNumber = static_cast<int>(info.ssi_signo);
        if (signalNumber == SIGHUP) {
            emit reloadRequested();
        } else {
            emit terminationRequested(signalNumber);
        }
    }
}

}  // namespace vq
