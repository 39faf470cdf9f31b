/*
 * Asks a private D-Bus bus whether a tray will show an item and checks the three answers: none
 * without a watcher or a connection, starting when a watcher has no host yet or does not answer,
 * available once a host is registered. Two connections to the same bus play the app that asks and
 * the panel that answers. The watcher is served from a second thread, so it can reply while the
 * test thread is inside the probe.
 */
#include "PelloraMac/Shell/TrayHostProbe.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

// A desktop's watcher, answering from a thread of its own as a panel process would.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)

public:
    explicit FakeWatcher(bool hostRegistered) : hostRegistered_(hostRegistered) {}
    bool isStatusNotifierHostRegistered() const { return hostRegistered_; }

private:
    // Set in the constructor and not changed afterwards, so panelThread can read it without a
    // lock.
    bool hostRegistered_;
};

class TrayHostProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start; scripts/setup installs it";
        ASSERT_TRUE(app.isConnected());
        ASSERT_TRUE(panel.isConnected());
        panelThread.start();
    }
    void TearDown() override
    {
        panelThread.quit();
        // A QThread must not be destroyed while it is running, so wait for its event loop to end.
        panelThread.wait();
        // Connection names are shared by the whole process. Dropping them lets another test with
        // this fixture connect to its own bus under the same names.
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-panel"));
    }

    // The declaration order matters: the bus lives in the scratch directory, and both connections
    // need its address. They are opened before SetUp runs, which is why SetUp checks the address
    // first and can name a missing daemon as the cause.
    ScratchDirectory scratch;
    PrivateBus bus{scratch.path()};
    QDBusConnection app = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tray-app"));
    QDBusConnection panel = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tray-panel"));
    QThread panelThread;
};

TEST_F(TrayHostProbeTest, TheBusSaysAtOnceWhetherATrayWillShow)
{
    // A plain X session: nobody watches for tray items, so the window shows without waiting.
    EXPECT_EQ(probeStatusNotifierHost(app), TrayHost::none);

    for (const bool hostRegistered : {false, true}) {
        SCOPED_TRACE(hostRegistered);
        FakeWatcher watcher(hostRegistered);
        watcher.moveToThread(&panelThread);
        // The object is exported before the name is claimed, so whoever sees the name also finds
        // something that answers.
        ASSERT_TRUE(panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                         QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        EXPECT_EQ(probeStatusNotifierHost(app), hostRegistered ? TrayHost::available : TrayHost::starting);
        panel.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        panel.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        watcher.moveToThread(QThread::currentThread());
    }

    // A watcher's name without an answering object: still starting, asked within the time given.
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    EXPECT_EQ(probeStatusNotifierHost(app, 200), TrayHost::starting);

    // No bus at all.
    EXPECT_EQ(probeStatusNotifierHost(QDBusConnection(QStringLiteral("no-such-connection"))), TrayHost::none);
}

}  // namespace
}  // namespace pellora::test

#include "TrayHostProbeTest.moc"
