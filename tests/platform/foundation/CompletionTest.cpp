/*
 * Checks a one-shot result that several coroutines can wait for. The helpers wrap wait() in tasks
 * that run up to their first suspension when called, so a test can line up waiters before it
 * completes, fails or stops anything. It then drives the event loop through awaitTask or spinTurns
 * to let them resume.
 */
#include "platform/foundation/Completion.h"

#include "platform/foundation/Error.h"
#include "tests/support/AsyncTestSupport.h"

#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>

using pellora::CancellationError;
using pellora::Completion;
using pellora::test::awaitTask;
using pellora::test::spinTurns;

namespace {

// The coroutine keeps the pointer in its frame, so the Completion has to outlive the task. A token
// left at its default can never request a stop.
QCoro::Task<std::string> awaitText(Completion<std::string>* completion, std::stop_token token = {})
{
    co_return co_await completion->wait(std::move(token));
}

// Reads the thread after the co_await, so the result tells where the coroutine was resumed, not
// where it was started.
QCoro::Task<QThread*> threadAfterWait(Completion<void>* completion)
{
    co_await completion->wait();
    co_return QThread::currentThread();
}

}  // namespace

TEST(CompletionTest, EveryAwaiterGetsItsOwnCopyAndTheFirstOutcomeWins)
{
    Completion<std::string> completion;
    auto a = awaitText(&completion);
    auto b = awaitText(&completion);
    EXPECT_TRUE(completion.complete(std::string("value")));
    EXPECT_FALSE(completion.complete(std::string("later")));
    EXPECT_FALSE(completion.fail(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_FALSE(a.isReady()) << "awaiters resume on a later turn, not inside complete()";
    EXPECT_EQ(awaitTask(std::move(a)), "value");
    EXPECT_EQ(awaitTask(std::move(b)), "value");
    // Waiting after the outcome is set still yields the value, so a late awaiter needs no earlier
    // registration.
    EXPECT_EQ(awaitTask(awaitText(&completion)), "value");
}

TEST(CompletionTest, AnErrorReachesEveryAwaiter)
{
    Completion<std::string> completion;
    auto a = awaitText(&completion);
    completion.fail(std::make_exception_ptr(std::runtime_error("broken")));
    EXPECT_THROW(awaitTask(std::move(a)), std::runtime_error);
    // The stored error is kept for later awaiters as well, and is not used up by the first one.
    EXPECT_THROW(awaitTask(awaitText(&completion)), std::runtime_error);
}

TEST(CompletionTest, AStoppedAwaiterLeavesTheOthersWaiting)
{
    Completion<std::string> completion;
    std::stop_source stop;
    auto stopped = awaitText(&completion, stop.get_token());
    auto waiting = awaitText(&completion);
    stop.request_stop();
    EXPECT_THROW(awaitTask(std::move(stopped)), CancellationError);
    // Gives the second awaiter turns in which it would resume if the stop had wrongly reached it.
    spinTurns();
    EXPECT_FALSE(waiting.isReady());
    completion.complete(std::string("done"));
    EXPECT_EQ(awaitTask(std::move(waiting)), "done");
}

TEST(CompletionTest, ACompletionFromAWorkerResumesTheAwaiterOnItsOwnThread)
{
    Completion<void> completion;
    auto task = threadAfterWait(&completion);
    // The join ends the worker before this thread runs its event loop again, so the resumption has
    // to be handed over to the awaiter's thread and be picked up there.
    std::thread([&] { completion.complete(); }).join();
    EXPECT_EQ(awaitTask(std::move(task)), QThread::currentThread());
}
