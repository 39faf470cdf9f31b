#include "platform/cloud/CloudBoundedWait.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QPromise>
#include <QThread>
#include <thread>
#include <utility>

using namespace pellora;
using namespace pellora::test;
using namespace std::chrono_literals;

namespace {

// The outcome of one wait, and the thread that went on after it.
QCoro::Task<std::pair<CloudWaitOutcome, QThread*>> waitFor(QFuture<void> future, std::chrono::milliseconds timeout)
{
    CloudBoundedWait wait(std::move(future), {}, timeout);
    const CloudWaitOutcome outcome = co_await std::move(wait);
    co_return {outcome, QThread::currentThread()};
}

}  // namespace

TEST(CloudBoundedWaitTest, AWaitResumesOnItsOwnThreadHoweverItsFutureEnds)
{
    enum class End { beforeTheWait, finishedOnAWorker, canceledOnAWorker, never };
    struct Case {
        const char* name;
        End end;
        CloudWaitOutcome expected;
    };
    const std::vector<Case> cases{
        {"finished before the wait", End::beforeTheWait, CloudWaitOutcome::finished},
        {"finished on a worker during the wait", End::finishedOnAWorker, CloudWaitOutcome::finished},
        // A canceled future is over too: the wait must not last until its deadline.
        {"canceled on a worker during the wait", End::canceledOnAWorker, CloudWaitOutcome::finished},
        {"never finished", End::never, CloudWaitOutcome::timedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPromise<void> promise;
        promise.start();
        if (c.end == End::beforeTheWait)
            promise.finish();
        // The task runs up to its await at once; the worker ends the future while it waits.
        auto waiting = waitFor(promise.future(), c.end == End::never ? 10ms : 60s);
        std::thread worker([&] {
            if (c.end == End::canceledOnAWorker)
                promise.future().cancel();
            if (c.end == End::finishedOnAWorker || c.end == End::canceledOnAWorker)
                promise.finish();
        });
        const auto [outcome, thread] = awaitTask(std::move(waiting));
        worker.join();
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(thread, QThread::currentThread());
        if (c.end == End::never)
            promise.finish();
    }
}
