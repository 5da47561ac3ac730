#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace vq {

// Holds a freedesktop idle-sleep inhibitor while active: logind's Inhibit on the
// system bus, or else the desktop portal's Inhibit on the session bus. Without
// either (no bus, no service, refused) it silently does without. Requests are
// asynchronous, so the main thread never waits on the bus.
class IdleInhibitor : public QObject {
    Q_OBJECT

  public:
    explicit IdleInhibitor(QObject* parent = nullptr);
    ~IdleInhibitor() override;

    void setActive(bool active);
    // Whether an inhibitor is held right now (for tests and diagnostics).
    bool isHeld() const { return logindLock_.isValid() || !portalRequest_.isEmpty(); }
    // True once both services failed; no further requests are made.
    bool isUnavailable() const { return unavailable_; }

  signals:
    void heldChanged(bool held);

  private:
    void acquire();
    void askLogind();
    void askPortal();
    void release();
    void settle();

    bool wanted_ = false;
    bool pending_ = false;
    bool unavailable_ = false;
    QDBusUnixFileDescriptor logindLock_;
    QString portalRequest_;
};

}  // namespace vq
