/*
 * Finds out whether the desktop prefers dark or light and applies matching colours on the Fusion
 * style. The portal is asked over D-Bus first and the environment second; when neither answers,
 * the result is Unknown, which leaves the application's look untouched. followDesktopColorScheme
 * acts only on a dark preference, so a light one changes nothing at start, while useColorScheme
 * applies either. Call these two once the QApplication exists.
 */
#include "app/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStyle>
#include <QStyleFactory>

#include "app/ClockState.h"

namespace vq {
namespace {

// The portal call blocks its caller, so this bounds the wait when nothing answers.
constexpr int kPortalTimeoutMs = 300;

// The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 no preference.
ColorScheme portalColorScheme() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return ColorScheme::Unknown;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return ColorScheme::Unknown;
    }
    // The value comes wrapped in one or two variants, depending on the portal.
    QVariant value = reply.arguments().constFirst();
    // The exact type test ends the loop at the first value that is not a D-Bus variant, so any
    // depth of wrapping is removed.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    // A value that does not convert to a number becomes 0 and so falls to Unknown.
    switch (value.toUInt()) {
        case 1:
            return ColorScheme::Dark;
        case 2:
            return ColorScheme::Light;
        default:
            return ColorScheme::Unknown;
    }
}

}  // namespace

ColorScheme desktopColorScheme() {
    const ColorScheme portal = portalColorScheme();
    if (portal != ColorScheme::Unknown) {
        return portal;
    }
    const QByteArray gtkTheme = qgetenv("GTK_THEME");
    if (!gtkTheme.isEmpty()) {
        // Adwaita:dark gives Dark; any other non-empty value, such as Adwaita, gives Light.
        return gtkTheme.endsWith(":dark") ? ColorScheme::Dark : ColorScheme::Light;
    }
    return ColorScheme::Unknown;
}

QPalette darkPalette() {
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor text(0xf0, 0xf0, 0xf0);
    const QColor muted(0x9a, 0x9a, 0x9a);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x7b, 0x7b));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xb8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x7c, 0xb8, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xc0, 0x9c, 0xff));
    // Setting a role without a group sets it for all groups, so the disabled greys must come after
    // the general colours or be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0x8c, 0x8c, 0x8c));
    }
    return p;
}

void useColorScheme(ColorScheme scheme) {
    if (scheme == ColorScheme::Unknown) {
        return;
    }
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    // Without Fusion neither style nor palette changes, so the dark colours are not put on another
    // style.
    if (!fusion) {
        return;
    }
    QApplication::setStyle(fusion);  // the application takes it over
    // The palette goes in after the style, because setting a style can reset the application's
    // palette.
    QApplication::setPalette(scheme == ColorScheme::Dark ? darkPalette()
                                                         : fusion->standardPalette());
}

void followDesktopColorScheme() {
    if (desktopColorScheme() == ColorScheme::Dark && !isDarkPalette(QApplication::palette())) {
        useColorScheme(ColorScheme::Dark);
    }
}

}  // namespace vq
