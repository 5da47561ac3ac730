/*
 * Asks the desktop not to go idle or sleep, with one D-Bus request under way at a time.
 * setActive() records the wish and acquire() sends the request to logind first; a failure there
 * leads on to the portal. Both paths end in settle(), which holds the answer against the wish as
 * it stands by then, since the wish may have changed while the request was out. What is held is
 * either logind's descriptor or the portal's request path, and release() gives back whichever it
 * is.
 */
#include "app/IdleInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace vq {
namespace {

const QString kWho = QStringLiteral("Velloquarnite");
const QString kWhy = QStringLiteral("Timecode is playing");
// Portal flags: 4 suspend, 8 idle.
constexpr uint kPortalSuspendAndIdle = 4 | 8;

// The session bus only when the session advertises one: without this libdbus
// may try to launch a bus of its own.
bool sessionBusAdvertised() {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

}  // namespace

IdleInhibitor::IdleInhibitor(QObject* parent) : QObject(parent) {}

IdleInhibitor::~IdleInhibitor() {
    wanted_ = false;
    release();
}

void IdleInhibitor::setActive(bool active) {
    // A repeated value does nothing, so a caller may pass its state as often as it likes.
    if (active == wanted_) {
        return;
    }
    wanted_ = active;
    if (active) {
        acquire();
    } else {
        release();
    }
}

void IdleInhibitor::acquire() {
    // With a request still out, switching on, off and on again sends nothing new: settle() finds
    // wanted_ true and keeps the one answer.
    if (pending_ || isHeld() || unavailable_) {
        return;
    }
    pending_ = true;
    askLogind();
}

void IdleInhibitor::askLogind() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        askPortal();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << kWho << kWhy << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // A reply without a usable descriptor counts as a refusal. pending_ stays set while the
        // portal is tried.
        if (reply.isError() || !reply.value().isValid()) {
            askPortal();
            return;
        }
        // Closing the descriptor (when it goes out of scope) ends the inhibition.
        logindLock_ = reply.value();
        settle();
    });
}

void IdleInhibitor::askPortal() {
    if (!sessionBusAdvertised() || !QDBusConnection::sessionBus().isConnected()) {
        unavailable_ = true;
        settle();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    // The flags go out as 4 | 8 = 12.
    call << QString() << kPortalSuspendAndIdle << QVariantMap{{QStringLiteral("reason"), kWhy}};
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            // The portal is the last choice, and nothing resets this flag, so acquire() makes no
            // request again in this object's lifetime.
            unavailable_ = true;
        } else {
            portalRequest_ = reply.value().path();
        }
        settle();
    });
}

// A request has come back: keep what it got only if it is still wanted.
void IdleInhibitor::settle() {
    // Cleared first, because release() returns early while a request is pending.
    pending_ = false;
    if (!wanted_) {
        release();
        return;
    }
    emit heldChanged(isHeld());
}

void IdleInhibitor::release() {
    if (pending_) {
        return;  // settle() releases what the request brings
    }
    // Read before both holds are cleared, so that heldChanged(false) goes out only when something
    // was held.
    const bool wasHeld = isHeld();
    logindLock_ = QDBusUnixFileDescriptor();
    if (!portalRequest_.isEmpty()) {
        // The reply is not waited for; the path is forgotten at once.
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), portalRequest_,
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
        portalRequest_.clear();
    }
    if (wasHeld) {
        emit heldChanged(false);
    }
}

}  // namespace vq
