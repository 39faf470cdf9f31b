/*
 * Checks a handle to a running task: when its body starts, how results are shared, and how
 * cancelling the task differs from stopping one of its waiters. Cancelling stops the token given
 * to the body, which then decides how the task ends; a waiter's token ends that wait alone. Most
 * tests hold the body in a sleep on the virtual clock, so they can act in the middle of a run.
 */
#include "platform/foundation/TaskHandle.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using pellora::CancellationError;
using pellora::ManualMonotonicClock;
using pellora::TaskHandle;
using pellora::test::awaitTask;
using pellora::test::spinUntil;

namespace {

// Takes the handle by value, so the coroutine frame owns a copy for the whole wait. The default
// token has no stop source and therefore never stops the wait.
QCoro::Task<int> awaitValue(TaskHandle<int> handle, std::stop_token waiter = {})
{
    co_return co_await handle.value(std::move(waiter));
}

QCoro::Task<int> awaitDirectly(TaskHandle<int> handle)
{
    co_return co_await handle;
}

}  // namespace

TEST(TaskHandleTest, BodyStartsOnALaterTurnAndSeesTheHandleStored)
{
    std::optional<TaskHandle<int>> field;
    bool ran = false;
    bool sawItselfStored = false;
    // The field is assigned only after start() returns, so a body run inside the call would find
    // it empty.
    field = TaskHandle<int>::start([&]() -> QCoro::Task<int> {
        ran = true;
        sawItselfStored = field.has_value() && !field->isFinished();
        co_return 7;
    });
    EXPECT_FALSE(ran) << "the body must not run inside start()";
    EXPECT_EQ(awaitTask(awaitValue(*field)), 7);
    EXPECT_TRUE(sawItselfStored);
    EXPECT_TRUE(field->isFinished());
}

TEST(TaskHandleTest, SeveralAwaitersGetTheSameValueOrError)
{
    ManualMonotonicClock clock;
    int runs = 0;
    auto handle = TaskHandle<int>::start([&](std::stop_token token) -> QCoro::Task<int> {
        ++runs;
        co_await clock.sleep(1s, token);
        co_return 42;
    });
    auto first = awaitValue(handle);
    auto second = awaitDirectly(handle);
    ASSERT_TRUE(spinUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1s);
    EXPECT_EQ(awaitTask(std::move(first)), 42);
    EXPECT_EQ(awaitTask(std::move(second)), 42);
    EXPECT_EQ(awaitTask(awaitValue(handle)), 42) << "a late awaiter gets the kept value";
    EXPECT_EQ(runs, 1);

    auto failing = TaskHandle<int>::start([]() -> QCoro::Task<int> {
        throw std::runtime_error("broken");
        // Never reached; it makes the lambda a coroutine, so the exception becomes the task's
        // result instead of leaving the call.
        co_return 0;
    });
    // Both waits are set up before the test next turns the event loop, so the one failure has to
    // reach each of them.
    auto a = awaitValue(failing);
    auto b = awaitDirectly(failing);
    EXPECT_THROW(awaitTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(awaitTask(std::move(b)), std::runtime_error);
}

TEST(TaskHandleTest, CancelStopsTheBodysTokenAndTheBodyDecidesTheEnd)
{
    ManualMonotonicClock clock;
    auto handle = TaskHandle<int>::start([&](std::stop_token token) -> QCoro::Task<int> {
        // The clock stands still in this test, so the sleep can end only through the token.
        co_await clock.sleep(1h, token);
        co_return 1;
    });
    ASSERT_TRUE(spinUntil([&] { return clock.sleeperCount() == 1; }));
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_THROW(awaitTask(awaitValue(handle)), CancellationError);
    // The cancelled sleep must also have given up its place in the clock.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(TaskHandleTest, CancelledBeforeItsTurnTheBodyStillRunsWithAStoppedToken)
{
    // Optional, so that a body that never ran (empty) differs from one that ran and saw no stop
    // (false).
    std::optional<bool> sawStopped;
    auto handle = TaskHandle<void>::start([&](std::stop_token token) -> QCoro::Task<void> {
        sawStopped = token.stop_requested();
        co_return;
    });
    handle.cancel();
    // Returns normally despite the cancel, because the body ignored the stopped token and simply
    // returned.
    awaitTask(handle.value());
    EXPECT_EQ(sawStopped, true);
}

TEST(TaskHandleTest, StoppingAWaiterEndsOnlyThatWait)
{
    ManualMonotonicClock clock;
    auto handle = TaskHandle<int>::start([&](std::stop_token token) -> QCoro::Task<int> {
        co_await clock.sleep(10s, token);
        co_return 5;
    });
    std::stop_source waiter;
    auto impatient = awaitValue(handle, waiter.get_token());
    auto patient = awaitValue(handle);
    ASSERT_TRUE(spinUntil([&] { return clock.sleeperCount() == 1; }));
    waiter.request_stop();
    EXPECT_THROW(awaitTask(std::move(impatient)), CancellationError);
    // The waiter's token is separate from the task's, so the body sleeps on and the patient waiter
    // still gets 5.
    EXPECT_FALSE(handle.isCancelled());
    EXPECT_FALSE(handle.isFinished());
    clock.advance(10s);
    EXPECT_EQ(awaitTask(std::move(patient)), 5);
}

TEST(TaskHandleTest, FinishedWaitsForAnyEndButAStoppedWaiterStillThrows)
{
    auto failing = TaskHandle<int>::start([]() -> QCoro::Task<int> {
        throw std::runtime_error("broken");
        co_return 0;
    });
    // finished() reports only that the task has ended; the body's exception is not passed on,
    // unlike with value().
    EXPECT_NO_THROW(awaitTask(failing.finished()));
    EXPECT_TRUE(failing.isFinished());

    ManualMonotonicClock clock;
    // Not a coroutine itself: it hands back the clock's own task, so a stop ends the body with the
    // exception of the sleep.
    auto paused = TaskHandle<void>::start([&](std::stop_token token) { return clock.sleep(1s, token); });
    std::stop_source waiter;
    auto wait = paused.finished(waiter.get_token());
    waiter.request_stop();
    EXPECT_THROW(awaitTask(std::move(wait)), CancellationError);
    // Ends the sleep before the test returns, since the clock it uses is a local.
    paused.cancel();
    EXPECT_NO_THROW(awaitTask(paused.finished())) << "the task's own cancellation is an end like any other";
}

TEST(TaskHandleTest, HandlesCompareByIdentity)
{
    // Both tasks share this body and give the same value, so only their identity can tell a from
    // b.
    auto body = []() -> QCoro::Task<int> { co_return 1; };
    auto a = TaskHandle<int>::start(body);
    auto b = TaskHandle<int>::start(body);
    auto copy = a;
    EXPECT_EQ(a, copy);
    EXPECT_NE(a, b);
    // Both tasks are brought to their end here, so neither is left for the event loop turns of a
    // later test.
    awaitTask(awaitValue(a));
    awaitTask(awaitValue(b));
}
