#include "platform/system/UPowerPowerSource.h"
#include "platform/system/FakePowerSource.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

namespace pellora {
namespace {

class UPowerPowerSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon could not start";
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(daemonSide.isConnected());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("upower-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("upower-daemon"));
    }

    test::ScratchDirectory scratch;
    test::PrivateBus bus{scratch.path()};
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("upower-client"));
    QDBusConnection daemonSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("upower-daemon"));
    FakePowerSource fallback{PowerSource::State::unknown};
};

TEST_F(UPowerPowerSourceTest, FollowsTheDaemonsSignalWithoutAskingTheBusPerQuery)
{
    test::FakeUPower daemon(daemonSide);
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
    test::spinTurns(20);
    EXPECT_FALSE(source.hasDaemonState());
    EXPECT_EQ(source.state(), PowerSource::State::unknown);
    EXPECT_GT(fallback.queryCount(), 0);

    test::FakeUPower daemon(daemonSide);
    ASSERT_TRUE(daemon.publish());
    ASSERT_TRUE(test::spinUntil([&] { return source.hasDaemonState(); }));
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
