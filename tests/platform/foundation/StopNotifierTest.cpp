/*
 * Checks that a stop request on a token becomes a Qt signal on the notifier's thread, delivered by
 * the event loop and not inside the request. The tests cover a request from another thread, a
 * token stopped beforehand and a notifier destroyed first.
 */
#include "platform/foundation/StopNotifier.h"

#include "tests/support/AsyncTestSupport.h"

#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using pellora::StopNotifier;
using pellora::test::spinUntil;

TEST(StopNotifierTest, EmitsOnceOnItsOwnThreadAfterTheRequest)
{
    std::stop_source stop;
    StopNotifier notifier(stop.get_token());
    QThread* emittedOn = nullptr;
    int emissions = 0;
    // Without a context object the lambda runs directly on the emitting thread, so it records
    // where the signal was really sent.
    QObject::connect(&notifier, &StopNotifier::stopRequested, [&] {
        ++emissions;
        emittedOn = QThread::currentThread();
    });
    std::thread([&] {
        stop.request_stop();
        stop.request_stop();
    }).join();
    EXPECT_EQ(emissions, 0) << "never inside request_stop()";
    EXPECT_TRUE(notifier.isStopRequested());
    ASSERT_TRUE(spinUntil([&] { return emissions > 0; }));
    // Gives a second emission the chance to appear; the two requests above must yield just one.
    pellora::test::spinTurns();
    EXPECT_EQ(emissions, 1);
    EXPECT_EQ(emittedOn, QThread::currentThread());
}

TEST(StopNotifierTest, AnAlreadyStoppedTokenEmitsOnTheNextTurn)
{
    std::stop_source stop;
    stop.request_stop();
    StopNotifier notifier(stop.get_token());
    int emissions = 0;
    // Connected after construction, so a signal sent from the constructor would be missed.
    QObject::connect(&notifier, &StopNotifier::stopRequested, [&] { ++emissions; });
    EXPECT_TRUE(spinUntil([&] { return emissions == 1; }));
}

TEST(StopNotifierTest, ADeletedNotifierDropsItsPendingSignal)
{
    std::stop_source stop;
    int emissions = 0;
    {
        StopNotifier notifier(stop.get_token());
        QObject::connect(&notifier, &StopNotifier::stopRequested, [&] { ++emissions; });
        stop.request_stop();
    }
    pellora::test::spinTurns();
    EXPECT_EQ(emissions, 0);
}
