/*
 * Checks that blocking work runs on another thread and that its result or exception comes back to
 * the awaiting one. The later tests separate three kinds of stop: before the work starts, while it
 * runs, and a stop that ends only the wait. Promises and futures fix the order of events between
 * the threads, so no test depends on a sleep.
 */
#include "platform/foundation/RunBlocking.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Error.h"
#include "tests/support/AsyncTestSupport.h"

#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

using pellora::CancellationError;
using pellora::runBlocking;
using pellora::test::awaitTask;
using pellora::test::SampleError;

namespace {

QCoro::Task<bool> resumesOnCallingThread()
{
    // Taken before the first suspension, so the last line can tell whether the coroutine resumed
    // on the thread it started on.
    QThread* const caller = QThread::currentThread();
    auto asking = runBlocking([] { return QThread::currentThread(); });
    QThread* worker = co_await std::move(asking);
    co_return worker != caller&& QThread::currentThread() == caller;
}

}  // namespace

TEST(RunBlockingTest, ReturnsTheResultOnTheCallingThread)
{
    EXPECT_EQ(awaitTask(runBlocking([] { return 6 * 7; })), 42);
    EXPECT_TRUE(awaitTask(resumesOnCallingThread()));
    int sideEffect = 0;
    awaitTask(runBlocking([&] { sideEffect = 3; }));
    EXPECT_EQ(sideEffect, 3);
}

TEST(RunBlockingTest, RethrowsTheWorkersErrorWithItsType)
{
    EXPECT_THROW(awaitTask(runBlocking([]() -> int { throw SampleError(); })), SampleError);
    EXPECT_THROW(awaitTask(runBlocking([] { throw std::runtime_error("io"); })), std::runtime_error);
}

TEST(RunBlockingTest, AStoppedTokenRunsNothing)
{
    std::stop_source stop;
    stop.request_stop();
    std::atomic<bool> ran = false;
    EXPECT_THROW(awaitTask(runBlocking([&] { ran = true; }, stop.get_token())), CancellationError);
    EXPECT_FALSE(ran);
}

TEST(RunBlockingTest, TheWorkSeesAStopRequestedWhileItRuns)
{
    std::stop_source stop;
    std::promise<void> started;
    auto startedFuture = started.get_future();
    auto task = runBlocking(
        [&](std::stop_token token) {
            started.set_value();
            while (!token.stop_requested())
                QThread::yieldCurrentThread();
            return 9;
        },
        stop.get_token());
    // This blocks without turning the event loop, so the work must have been handed over by the
    // call itself. Once it returns the work is surely running, and the stop cannot come too early
    // and prevent the start.
    startedFuture.wait();
    stop.request_stop();
    EXPECT_EQ(awaitTask(std::move(task)), 9) << "the work decides how it ends";
}

TEST(RunBlockingTest, WithCancellationStopsWaitingWhileTheWorkRunsOn)
{
    std::stop_source stop;
    std::promise<void> release;
    // A shared_future can be copied into the lambda, and its wait() is const, so the lambda need
    // not be mutable.
    auto released = release.get_future().share();
    std::atomic<bool> finished = false;
    auto task = pellora::withCancellation(runBlocking([released, &finished] {
                                              released.wait();
                                              finished = true;
                                          }),
                                          stop.get_token());
    stop.request_stop();
    EXPECT_THROW(awaitTask(std::move(task)), CancellationError);
    // Certain without any timing: the worker cannot get past its wait until release is set below.
    EXPECT_FALSE(finished);
    release.set_value();
    // The worker still refers to the local flag, so it must end before this function returns.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(finished);
    pellora::test::spinTurns();  // lets the abandoned wait end
}
