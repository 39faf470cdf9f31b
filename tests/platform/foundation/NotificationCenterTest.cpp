#include "platform/foundation/NotificationCenter.h"

#include "tests/support/AsyncTestSupport.h"

#include <QObject>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace pellora {
namespace {

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center;
    QObject sender, otherSender;
    QStringList calls;

    NotificationCenter::ObserverToken record(const QString& label, const QString& name, const QObject* object)
    {
        return center.addObserver(name, object, [this, label](const Notification& n) {
            calls.append(label + QLatin1Char(':') + n.name + (n.object ? QStringLiteral("+object") : QString()));
        });
    }
};

TEST_F(NotificationCenterTest, DeliversByNameAndObjectBeforePostReturnsOnTheMainThread)
{
    record("any", "changed", nullptr);
    record("sender", "changed", &sender);
    record("other", "changed", &otherSender);
    record("unrelated", "moved", nullptr);

    center.post("changed", &sender);
    EXPECT_EQ(calls, (QStringList{"any:changed+object", "sender:changed+object"}));
    calls.clear();
    center.post("changed");
    EXPECT_EQ(calls, QStringList{"any:changed"});
    calls.clear();
    center.post("nothing");
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NotificationCenterTest, RemovedObserversAreNeverCalledAgainEvenDuringAPost)
{
    NotificationCenter::ObserverToken second = 0;
    center.addObserver("changed", nullptr, [&](const Notification&) {
        calls.append("first");
        center.removeObserver(second);
    });
    second = record("second", "changed", nullptr);
    center.post("changed");
    EXPECT_EQ(calls, QStringList{"first"});
    EXPECT_EQ(center.observerCount(), 1);
    center.removeObserver(second);  // already gone: ignored
    center.removeObserver(0);
    EXPECT_EQ(center.observerCount(), 1);
}

TEST_F(NotificationCenterTest, ObserversMayPostAndAddFromInsideADelivery)
{
    center.addObserver("first", nullptr, [&](const Notification&) {
        calls.append("first");
        record("late", "first", nullptr);
        center.post("second");
    });
    record("second", "second", nullptr);
    center.post("first");
    EXPECT_EQ(calls, (QStringList{"first", "second:second"}));
    calls.clear();
    center.post("first");
    EXPECT_EQ(calls, (QStringList{"first", "second:second", "late:first"}));
}

TEST_F(NotificationCenterTest, PostsFromAnotherThreadArriveOnALaterMainThreadTurn)
{
    bool onMainThread = false;
    int deliveries = 0;
    center.addObserver("changed", nullptr, [&](const Notification&) {
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++deliveries;
    });
    std::thread([&] { center.post("changed"); }).join();
    EXPECT_EQ(deliveries, 0);
    EXPECT_TRUE(test::spinUntil([&] { return deliveries == 1; }));
    EXPECT_TRUE(onMainThread);
}

TEST(NotificationCenterLifetimeTest, APostFromAnotherThreadToADestroyedCenterReachesNothing)
{
    int deliveries = 0;
    {
        NotificationCenter center;
        center.addObserver("changed", nullptr, [&](const Notification&) { ++deliveries; });
        std::thread([&] { center.post("changed"); }).join();
    }
    test::spinTurns();
    EXPECT_EQ(deliveries, 0);
}

TEST(NotificationCenterDefaultTest, DefaultCenterIsOneObject)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
}  // namespace pellora
