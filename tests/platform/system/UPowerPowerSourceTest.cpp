/*
 * Checks a power source that follows UPower over D-Bus and turns to a fallback source while the
 * daemon is away. The fixture starts a private bus with two connections: a fake daemon publishes
 * itself on one and the source under test uses the other. Property values and signals arrive
 * through the event loop, so the tests spin until the expected state shows instead of reading it
 * right after a change. The last test needs no bus, since its connection was never opened.
 */
#include "platform/system/UPowerPowerSource.h"
#include "platform/system/FakePowerSource.h"

#include "support/AsyncTestSupport.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <gtest/gtest.h>

namespace pellora {
namespace {

// The daemon's side: "OnBattery" on the power daemon's object, and its change signal.
class FakeUPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)

public:
    explicit FakeUPower(QDBusConnection bus) : bus_(std::move(bus)) {}

    bool onBattery() const { return onBattery_; }

    // The object is registered before the name, so a client that reacts to the name appearing
    // finds the property already there. If the object can't be registered, the name isn't claimed
    // and the result is false.
    bool publish()
    {
        return bus_.registerObject(QString::fromLatin1(UPowerPowerSource::path), this,
                                   QDBusConnection::ExportAllProperties)
            && bus_.registerService(QString::fromLatin1(UPowerPowerSource::service));
    }
    void withdraw()
    {
        bus_.unregisterService(QString::fromLatin1(UPowerPowerSource::service));
        bus_.unregisterObject(QString::fromLatin1(UPowerPowerSource::path));
    }
    // Qt doesn't emit PropertiesChanged for exported properties by itself, so the signal is built
    // by hand. Its arguments are the interface, the changed values and the invalidated names; the
    // last list is empty because the new value is sent along.
    void flip(bool onBattery)
    {
        onBattery_ = onBattery;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(UPowerPowerSource::path),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QString::fromLatin1(UPowerPowerSource::interface)
               << QVariantMap{{QStringLiteral("OnBattery"), onBattery}} << QStringList();
        bus_.send(signal);
    }

    // Public so that a test can choose the starting value before publish() without sending a
    // signal.
    bool onBattery_ = false;

private:
    QDBusConnection bus_;
};

// The members depend on their order of declaration: the bus needs the scratch path, and both
// connections need the bus address.
class UPowerPowerSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a bus the tests are skipped, not failed.
        if (bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon could not start";
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(daemonSide.isConnected());
    }
    void TearDown() override
    {
        // Qt keeps named connections in a process-wide table. If these stayed, connectToBus() in
        // the next test would return the old connection to the previous bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("upower-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("upower-daemon"));
    }

    test::ScratchDirectory scratch;
    test::PrivateSessionBus bus{scratch.path()};
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("upower-client"));
    QDBusConnection daemonSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("upower-daemon"));
    FakePowerSource fallback{PowerSource::State::unknown};
};

TEST_F(UPowerPowerSourceTest, FollowsTheDaemonsSignalWithoutAskingTheBusPerQuery)
{
    FakeUPower daemon(daemonSide);
    // True differs from the default, so the first state has to come from the published property,
    // as no signal has been sent yet.
    daemon.onBattery_ = true;
    ASSERT_TRUE(daemon.publish());
    UPowerPowerSource source(client, fallback);
    ASSERT_TRUE(test::spinUntil([&] { return source.hasDaemonState(); }));
    EXPECT_EQ(source.state(), PowerSource::State::battery);

    daemon.flip(false);
    ASSERT_TRUE(test::spinUntil([&] { return source.state() == PowerSource::State::mains; }));
    daemon.flip(true);
    ASSERT_TRUE(test::spinUntil([&] { return source.state() == PowerSource::State::battery; }));
    EXPECT_FALSE(source.isOnACPower());
    EXPECT_EQ(fallback.queryCount(), 0);
}

TEST_F(UPowerPowerSourceTest, WithoutTheDaemonTheFallbackAnswersUntilItAppears)
{
    UPowerPowerSource source(client, fallback);
    // Absence can't be waited for, so the loop gets a fixed number of turns in which a daemon
    // state could show up.
    test::spinTurns(20);
    EXPECT_FALSE(source.hasDaemonState());
    EXPECT_EQ(source.state(), PowerSource::State::unknown);
    EXPECT_GT(fallback.queryCount(), 0);

    FakeUPower daemon(daemonSide);
    ASSERT_TRUE(daemon.publish());
    ASSERT_TRUE(test::spinUntil([&] { return source.hasDaemonState(); }));
    // onBattery_ was left at false, which reads as mains and can't be confused with the fallback's
    // unknown.
    EXPECT_EQ(source.state(), PowerSource::State::mains);

    daemon.withdraw();
    ASSERT_TRUE(test::spinUntil([&] { return !source.hasDaemonState(); }));
    EXPECT_EQ(source.state(), PowerSource::State::unknown);
}

TEST(UPowerPowerSourceNoBusTest, DisconnectedBusUsesTheFallback)
{
    FakePowerSource fallback{PowerSource::State::battery};
    UPowerPowerSource source(QDBusConnection(QStringLiteral("never-connected")), fallback);
    EXPECT_FALSE(source.hasDaemonState());
    EXPECT_EQ(source.state(), PowerSource::State::battery);
}

}  // namespace
}  // namespace pellora

#include "UPowerPowerSourceTest.moc"
