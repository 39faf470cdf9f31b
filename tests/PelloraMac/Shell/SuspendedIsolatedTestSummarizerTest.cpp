/*
 * Checks a summarizer that holds its answer until a set time has passed on the clock, or until it
 * is stopped. Each half starts a task, spins so that the summarizer is waiting, and then acts: the
 * first moves the manual clock, the second cancels the task.
 */
#include "PelloraMac/Shell/SuspendedIsolatedTestSummarizer.h"

#include "PelloraMac/Shell/ResummarizationContentIsolatedTestSummarizer.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/TaskHandle.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(SuspendedIsolatedTestSummarizerTest, StaysInFlightForAnHourUnlessStopped)
{
    ManualMonotonicClock clock;
    SuspendedIsolatedTestSummarizer summarizer(clock);

    std::optional<SummaryResult> result;
    auto waiting = TaskHandle<void>::start([&](std::stop_token stop) -> QCoro::Task<void> {
        auto summarizing = summarizer.summarize({}, {}, {}, {}, stop);
        result = co_await std::move(summarizing);
    });
    // The wait must have begun before the clock moves, or the suspension would be counted from a
    // later instant.
    test::spinTurns();
    // One second before the end there must be no result yet; the next advance completes the time.
    clock.advance(SuspendedIsolatedTestSummarizer::suspension - std::chrono::seconds(1));
    test::spinTurns();
    EXPECT_FALSE(result);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, ResummarizationContentIsolatedTestSummarizer::result());

    std::exception_ptr failure;
    auto stopped = TaskHandle<void>::start([&](std::stop_token stop) -> QCoro::Task<void> {
        // The cancellation arrives as an exception from the awaited call, so it is caught inside
        // the task and kept for the check outside.
        try {
            auto summarizing = summarizer.summarize({}, {}, {}, {}, stop);
            co_await std::move(summarizing);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    test::spinTurns();
    // The clock doesn't move in this half, so only the stop can end the wait.
    stopped.cancel();
    ASSERT_TRUE(test::spinUntil([&] { return failure != nullptr; }));
    EXPECT_TRUE(isCancellation(failure));
}

}  // namespace
}  // namespace pellora
