/*
 * Exercises how an account epoch ends the calls made through it: by invalidation, by the caller's
 * own stop, or with the operation's own outcome. HeldOperation supplies a coroutine that stays
 * suspended until a test completes it, and Caller awaits perform() and keeps the value or
 * exception for later checks. The tests start callers, let the event loop turn, and compare what
 * was recorded with the epoch's count of registered operations.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionAccountEpoch.h"

#include "tests/fixtures/PelloraShareCore/ShareTransportFixtures.h"
#include "tests/support/AsyncTestSupport.h"

#include <thread>

namespace pellora::test {
namespace {

using Case = ShareCompanionTransportFailure::Case;

// An operation that waits on `release` (never, unless completed) and counts its runs and stops.
struct HeldOperation {
    // Shared, because operation() copies these pointers into its lambda: several callers then wait
    // on one release and add to one pair of counters.
    std::shared_ptr<Completion<int>> release = std::make_shared<Completion<int>>();
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    std::shared_ptr<int> stopped = std::make_shared<int>(0);

    ShareCompanionAccountEpoch::Operation<int> operation() const
    {
        // The captures live in the closure, not in the coroutine frame, so the closure has to
        // outlive the suspended body.
        return [release = release, runs = runs, stopped = stopped](std::stop_token stop) -> QCoro::Task<int> {
            ++*runs;
            // Lives in the frame across the wait below, so a stop is counted while the body is
            // still suspended.
            std::stop_callback onStop(stop, [stopped] { ++*stopped; });
            // Ignores its token on purpose: an operation that never answers.
            co_return co_await release->wait();
        };
    }
};

// Starts `perform` and records how it ended.
struct Caller {
    std::optional<int> value;
    std::exception_ptr error;
    bool done = false;

    // `operation` and `stop` come by value so that the frame owns them across suspension; the
    // Caller and the epoch are only referred to and must outlive the task.
    QCoro::Task<void> run(ShareCompanionAccountEpoch& epoch, ShareCompanionAccountEpoch::Operation<int> operation,
                          std::stop_token stop = {})
    {
        try {
            auto performing = epoch.perform<int>(std::move(operation), std::move(stop));
            value = co_await std::move(performing);
        } catch (...) {
            error = std::current_exception();
        }
        // Set last, so a test that sees `done` can read `value` or `error`.
        done = true;
    }
    // Rethrows to recover the type. No error, a cancellation and a foreign exception all give
    // nullopt.
    std::optional<Case> failure() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const ShareCompanionTransportFailure& failure) {
            return failure.errorCase();
        } catch (...) {}
        return std::nullopt;
    }
    bool cancelled() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {}
        return false;
    }
};

TEST(ShareCompanionAccountEpoch, InvalidationEndsEverySuspendedCallAtOnce)
{
    auto epoch = ShareCompanionAccountEpoch::make();
    HeldOperation held;
    Caller first, second;
    auto one = first.run(*epoch, held.operation());
    auto two = second.run(*epoch, held.operation());
    // Both bodies must be suspended before the invalidation, since an ended epoch starts nothing.
    ASSERT_TRUE(spinUntil([&] { return *held.runs == 2; }));
    EXPECT_EQ(epoch->registeredOperationCount(), 2u);

    epoch->invalidate();
    EXPECT_FALSE(first.done);  // resumed on a later turn, never inside invalidate()
    ASSERT_TRUE(spinUntil([&] { return first.done && second.done; }));
    EXPECT_EQ(first.failure(), Case::accountUnavailable);
    EXPECT_EQ(second.failure(), Case::accountUnavailable);
    EXPECT_EQ(*held.stopped, 2);  // both tasks were cancelled, though neither operation returned
    EXPECT_EQ(epoch->registeredOperationCount(), 0u);

    // A late answer is dropped; a second invalidation changes nothing.
    held.release->complete(7);
    // The released bodies need turns to resume; only then does an empty value show that 7 was
    // dropped and is not still on its way.
    spinTurns();
    EXPECT_EQ(first.value, std::nullopt);
    epoch->invalidate();
    EXPECT_THROW(epoch->current(), ShareCompanionTransportFailure);
    // Neither the starting number 0 nor the following 1 is current once the epoch has ended.
    EXPECT_FALSE(epoch->isCurrent(0));
    EXPECT_FALSE(epoch->isCurrent(1));
}

TEST(ShareCompanionAccountEpoch, AStopEndsTheCallThatNeverAnswers)
{
    auto epoch = ShareCompanionAccountEpoch::make();
    HeldOperation held;
    std::stop_source stop;
    Caller caller;
    auto running = caller.run(*epoch, held.operation(), stop.get_token());
    ASSERT_TRUE(spinUntil([&] { return *held.runs == 1; }));

    // From another thread, as a cancelled task's owner may.
    std::thread([&] { stop.request_stop(); }).join();
    ASSERT_TRUE(spinUntil([&] { return caller.done; }));
    EXPECT_TRUE(caller.cancelled());
    EXPECT_EQ(*held.stopped, 1);
    EXPECT_EQ(epoch->registeredOperationCount(), 0u);
    EXPECT_EQ(epoch->current(), 0u);  // the epoch itself is untouched
    held.release->complete(1);
    spinTurns();
}

TEST(ShareCompanionAccountEpoch, NothingStartsForAStoppedCallerOrAnEndedEpoch)
{
    auto epoch = ShareCompanionAccountEpoch::make();
    HeldOperation held;
    std::stop_source stopped;
    stopped.request_stop();
    Caller early;
    auto one = early.run(*epoch, held.operation(), stopped.get_token());
    ASSERT_TRUE(spinUntil([&] { return early.done; }));
    EXPECT_TRUE(early.cancelled());

    epoch->invalidate();
    Caller late;
    auto two = late.run(*epoch, held.operation());
    ASSERT_TRUE(spinUntil([&] { return late.done; }));
    EXPECT_EQ(late.failure(), Case::accountUnavailable);
    spinTurns();
    // Both callers share `held`, so one zero covers the stopped caller and the ended epoch.
    EXPECT_EQ(*held.runs, 0);
    EXPECT_EQ(epoch->registeredOperationCount(), 0u);
}

TEST(ShareCompanionAccountEpoch, OutcomesOfACurrentEpochPassThrough)
{
    auto epoch = ShareCompanionAccountEpoch::make();
    EXPECT_EQ(epoch->current(), 0u);
    EXPECT_TRUE(epoch->isCurrent(0));
    // The empty stop token can never be stopped, so only the operation's own outcome ends these
    // calls.
    EXPECT_EQ(awaitTask(epoch->perform<int>([](std::stop_token) -> QCoro::Task<int> { co_return 42; }, {})), 42);
    EXPECT_THROW(awaitTask(epoch->perform<int>(
                     [](std::stop_token) -> QCoro::Task<int> {
                         throw SampleError();
                         // Never reached, but it makes the lambda a coroutine, so the throw
                         // travels through the task and not out of the call itself.
                         co_return 0;
                     },
                     {})),
                 SampleError);
    EXPECT_EQ(epoch->registeredOperationCount(), 0u);

    // An error that arrives after the invalidation becomes accountUnavailable; so does a value.
    HeldOperation held;
    auto failing = [release = held.release](std::stop_token) -> QCoro::Task<void> {
        co_await release->wait();
        throw SampleError();
    };
    std::optional<Case> failure;
    const auto body = [&]() -> QCoro::Task<void> {
        try {
            auto performing = epoch->perform<void>(failing, {});
            co_await std::move(performing);
        } catch (const ShareCompanionTransportFailure& error) {
            failure = error.errorCase();
        }
    };
    auto running = body();
    spinTurns();
    epoch->invalidate();
    held.release->complete(0);
    // If SampleError came through, the catch would not match and `failure` would stay empty,
    // failing this wait.
    ASSERT_TRUE(spinUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, Case::accountUnavailable);
}

}  // namespace
}  // namespace pellora::test
