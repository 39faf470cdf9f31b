/*
 * Runs an environment built by fromProcess() against a private message bus with a fake power
 * daemon on it, and checks that the environment's power source follows the daemon's battery flag.
 * The daemon is published before the environment is built, and the two are taken down in the
 * opposite order.
 */
#include "PelloraMac/Shell/AppEnvironment.h"

#include "platform/system/PowerSource.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// The process's power source follows the power daemon on the system bus: the kernel's /sys
// cannot know of the daemon's changes, so every flip shows which one answers.
TEST(AppEnvironmentTest, ThePowerSourceIsThePowerDaemonWhereItAnswers)
{
    test::ScratchDirectory scratch;
    test::PrivateBus bus(scratch.path());
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start (scripts/setup installs it)";
    {
        // The inner scope ends the daemon, its connection handle and the app before the named
        // connections are closed below, while the bus itself outlives them all.
        QDBusConnection daemonSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("app-upower-daemon"));
        ASSERT_TRUE(daemonSide.isConnected());
        test::FakeUPower daemon(daemonSide);
        daemon.onBattery_ = true;
        ASSERT_TRUE(daemon.publish());

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), scratch.path());
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        AppEnvironment app = AppEnvironment::fromProcess({QStringLiteral("pellora")}, environment);
        ASSERT_TRUE(app.powerSource);
        // The first pass finds the daemon already on battery and tests the initial reading; the
        // next two flip it to mains and back, which a value read once at startup would not follow.
        for (const bool onBattery : {true, false, true}) {
            SCOPED_TRACE(onBattery);
            if (onBattery != daemon.onBattery_)
                daemon.flip(onBattery);
            const PowerSource::State expected = onBattery ? PowerSource::State::battery : PowerSource::State::mains;
            // A change crosses the bus as a message, so the state is polled while events are
            // processed instead of being read once.
            EXPECT_TRUE(test::spinUntil([&] { return app.powerSource->state() == expected; }));
        }
        // Replacing the app drops its hold on the power source while the daemon is still there.
        app = AppEnvironment();
        daemon.withdraw();
    }
    // Qt keeps a named connection in a process-wide table until it is disconnected by name, so
    // without these two lines later tests in the process could pick up connections to a dead bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("app-upower-daemon"));
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-system-bus"));
}

}  // namespace
}  // namespace pellora
