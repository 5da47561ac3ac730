#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>
#include <QVariantMap>

#include "AppTestSupport.h"
#include "Sandbox.h"
#include "app/ClockState.h"
#include "app/IdleInhibitor.h"
#include "app/Theme.h"

namespace vq::test {

class FakePortal;

// One inhibition handed out by the fake portal; Close ends it.
class FakeRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

  public:
    FakeRequest(QStringList& open, QString path, QObject* parent)
        : QObject(parent), open_(open), path_(std::move(path)) {}

  public slots:
    void Close() {
        open_.removeAll(path_);
        QDBusConnection::sessionBus().unregisterObject(path_);
        deleteLater();
    }

  private:
    QStringList& open_;
    QString path_;
};

// Stands in for the desktop portal on a private session bus: hands out request
// objects for Inhibit and records their Close. The sandbox's system bus has no
// logind, so the inhibitor goes on to the portal.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

  public:
    bool refuse = false;
    int inhibitCalls = 0;
    uint lastFlags = 0;
    QString lastReason;
    QStringList open;

  public slots:
    QDBusObjectPath Inhibit(const QString& /*window*/, uint flags, const QVariantMap& options) {
        ++inhibitCalls;
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not in this session"));
            return {};
        }
        lastFlags = flags;
        lastReason = options.value(QStringLiteral("reason")).toString();
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/test/%1").arg(inhibitCalls);
        // Owned by the portal (its Qt parent) until closed.
        auto* request = new FakeRequest(open, path, this);
        QDBusConnection::sessionBus().registerObject(path, request,
                                                     QDBusConnection::ExportAllSlots);
        open << path;
        return QDBusObjectPath(path);
    }
};

// The portal's settings interface, beside the inhibitor on the same object:
// answers the colour-scheme key the way desktops do (a variant in a variant).
class FakeSettings : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    explicit FakeSettings(QObject* portal) : QDBusAbstractAdaptor(portal) {}
    uint colorScheme = 0;  // 0 no preference, 1 dark, 2 light

  public slots:
    QDBusVariant Read(const QString& space, const QString& key) {
        if (space != QStringLiteral("org.freedesktop.appearance") ||
            key != QStringLiteral("color-scheme")) {
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
};

namespace {

class IdleInhibitorTest : public ::testing::Test {
  protected:
    // One private session bus for the suite: the process keeps its first
    // session-bus connection for good.
    static void SetUpTestSuite() {
        if (std::getenv("VQ_SANDBOX") == nullptr) {
            return;
        }
        bus_ = std::make_unique<QProcess>();
        bus_->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        if (!bus_->waitForStarted(5000) || !bus_->waitForReadyRead(5000)) {
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->readLine().trimmed());
        portal_ = std::make_unique<FakePortal>();
        settings_ = new FakeSettings(portal_.get());
        QDBusConnection bus = QDBusConnection::sessionBus();
        registered_ =
            bus.isConnected() &&
            bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
            bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal_.get(),
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors);
    }

    static void TearDownTestSuite() {
        portal_.reset();
        if (bus_) {
            bus_->terminate();
            bus_->waitForFinished(5000);
            bus_.reset();
        }
    }

    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        ASSERT_TRUE(registered_) << "the fake portal could not be put on a private session bus";
        portal_->refuse = false;
        portal_->inhibitCalls = 0;
        portal_->open.clear();
    }

    static bool waitFor(const std::function<bool()>& done) { return pumpUntil(done, 5000); }

    static inline std::unique_ptr<QProcess> bus_;
    static inline std::unique_ptr<FakePortal> portal_;
    static inline FakeSettings* settings_ = nullptr;  // owned by the portal
    static inline bool registered_ = false;
};

TEST_F(IdleInhibitorTest, HoldsThePortalInhibitorOnlyWhileActive) {
    IdleInhibitor inhibitor;
    QSignalSpy held(&inhibitor, &IdleInhibitor::heldChanged);
    inhibitor.setActive(true);
    ASSERT_TRUE(waitFor([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(portal_->open.size(), 1);
    EXPECT_EQ(portal_->lastFlags, 4u | 8u);  // suspend and idle
    EXPECT_FALSE(portal_->lastReason.isEmpty());

    inhibitor.setActive(true);  // already held: no second request
    pumpEvents(50);
    EXPECT_EQ(portal_->inhibitCalls, 1);

    inhibitor.setActive(false);
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(waitFor([&] { return portal_->open.isEmpty(); })) << "request was not closed";
    ASSERT_GE(held.count(), 2);
    EXPECT_EQ(held.first().at(0).toBool(), true);
    EXPECT_EQ(held.last().at(0).toBool(), false);
}

TEST_F(IdleInhibitorTest, ReleasesWhatArrivesAfterItWasNoLongerWanted) {
    IdleInhibitor inhibitor;
    inhibitor.setActive(true);
    inhibitor.setActive(false);  // before the answer came back
    EXPECT_TRUE(waitFor([&] { return portal_->inhibitCalls == 1 && portal_->open.isEmpty(); }));
    pumpEvents(50);
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(portal_->open.isEmpty());
}

TEST_F(IdleInhibitorTest, DoesWithoutSilentlyWhenRefused) {
    portal_->refuse = true;
    IdleInhibitor inhibitor;
    inhibitor.setActive(true);
    ASSERT_TRUE(waitFor([&] { return inhibitor.isUnavailable(); }));
    EXPECT_FALSE(inhibitor.isHeld());
    inhibitor.setActive(false);
    inhibitor.setActive(true);  // no further asking once both are known to be missing
    pumpEvents(100);
    EXPECT_EQ(portal_->inhibitCalls, 1);
}

// (On the inhibitor suite's private bus: its fake portal carries the settings too.)
// The window's colours follow what the desktop's settings portal asks for,
// also where Qt's own platform theme would hand out a light palette.
TEST_F(IdleInhibitorTest, ColourSchemeFollowsTheDesktopsSettings) {
    qunsetenv("GTK_THEME");
    struct Case {
        uint portal;
        ColorScheme scheme;
    };
    for (const Case c :
         {Case{1, ColorScheme::Dark}, Case{2, ColorScheme::Light}, Case{0, ColorScheme::Unknown}}) {
        settings_->colorScheme = c.portal;
        EXPECT_EQ(desktopColorScheme(), c.scheme) << c.portal;
    }
    const QPalette before = QApplication::palette();
    settings_->colorScheme = 1;
    followDesktopColorScheme();
    EXPECT_TRUE(isDarkPalette(QApplication::palette()));
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace vq::test

#include "IdleInhibitorTest.moc"
