#pragma once

#include <signal.h>
#include <sys/signalfd.h>

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace vq {

// Delivers SIGINT, SIGTERM and SIGHUP to the main thread as Qt signals, through
// a signalfd, so that quitting runs the normal teardown (encoders stopped,
// threads joined, preferences written) rather than dying mid-output, and a
// hang-up reads the preferences again as daemons do.
//
// blockTerminationSignals() must run in main before any thread exists: every
// thread inherits the blocked mask, so the signals only ever reach the fd.
// When the fd cannot be made, the constructor says so once and unblocks them
// again on its thread: SIGINT and SIGTERM then end the program at once (without
// the teardown) rather than leaving it deaf to them.
class SignalWatcher : public QObject {
    Q_OBJECT

  public:
    static void blockTerminationSignals();

    // signalfd(2), or a stand-in for tests.
    using OpenSignalFd = int (*)(int fd, const sigset_t* mask, int flags);
    explicit SignalWatcher(QObject* parent = nullptr, OpenSignalFd open = &::signalfd);
    ~SignalWatcher() override;

    bool isValid() const { return fd_ >= 0; }

  signals:
    void terminationRequested(int signalNumber);
    void reloadRequested();

  private:
    void readSignal();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vq
