/*
 * Checks that callers who arrive during a run share it, and what happens to them when a waiter
 * stops, the run fails or the run is cancelled. Each test starts its callers, waits until the run
 * sleeps on the virtual clock, acts, and then collects the results. The run number in each answer
 * shows which run served a caller.
 */
#include "platform/foundation/SharedTask.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace std::chrono_literals;
using pellora::CancellationError;
using pellora::ManualMonotonicClock;
using pellora::SharedTask;
using pellora::test::awaitTask;
using pellora::test::spinUntil;

namespace {

// A run that counts its starts, pauses on a virtual clock and answers its run number.
struct CountingRun {
    ManualMonotonicClock clock;
    int runs = 0;
    bool lastRunSawStop = false;
    bool failNext = false;
    // Declared last, so it is destroyed first, while the clock and counters used by the lambda
    // still exist. The lambda holds this, so the fixture must stay where it was created.
    SharedTask<int> task{[this](std::stop_token token) -> QCoro::Task<int> {
        // Kept in a local because a newer run may raise the counter while this one sleeps.
        const int number = ++runs;
        try {
            co_await clock.sleep(1s, token);
        } catch (const CancellationError&) {
            lastRunSawStop = true;
            // Rethrown so that callers see the cancellation; otherwise the run would go on and
            // answer its number.
            throw;
        }
        // Read after the pause and not cleared, so a cancelled sleep never gets this far.
        if (failNext)
            throw std::runtime_error("run failed");
        co_return number;
    }};

    // Turns the event loop until one run is asleep, so that the test acts on a run already in its
    // pause.
    bool paused()
    {
        return spinUntil([&] { return clock.sleeperCount() == 1; });
    }
};

}  // namespace

TEST(SharedTaskTest, CallersDuringARunShareIt)
{
    CountingRun fixture;
    auto first = fixture.task.run();
    auto second = fixture.task.run();
    EXPECT_EQ(fixture.task.start(), *fixture.task.current()) << "a caller gets the running handle";
    ASSERT_TRUE(fixture.paused());
    fixture.clock.advance(1s);
    EXPECT_EQ(awaitTask(std::move(first)), 1);
    EXPECT_EQ(awaitTask(std::move(second)), 1);
    EXPECT_EQ(fixture.runs, 1);
    EXPECT_FALSE(fixture.task.isRunning());

    auto next = fixture.task.run();
    ASSERT_TRUE(fixture.paused());
    fixture.clock.advance(1s);
    EXPECT_EQ(awaitTask(std::move(next)), 2) << "a caller after the end starts a new run";
}

TEST(SharedTaskTest, StoppingOneWaiterLeavesTheRunAndTheOthers)
{
    CountingRun fixture;
    std::stop_source impatientStop;
    auto impatient = fixture.task.run(impatientStop.get_token());
    auto patient = fixture.task.run();
    ASSERT_TRUE(fixture.paused());
    impatientStop.request_stop();
    EXPECT_THROW(awaitTask(std::move(impatient)), CancellationError);
    EXPECT_TRUE(fixture.task.isRunning());
    fixture.clock.advance(1s);
    EXPECT_EQ(awaitTask(std::move(patient)), 1);
    EXPECT_FALSE(fixture.lastRunSawStop);
}

TEST(SharedTaskTest, AFailedRunReachesEveryCallerAndFreesTheSlot)
{
    CountingRun fixture;
    fixture.failNext = true;
    auto first = fixture.task.run();
    auto second = fixture.task.run();
    ASSERT_TRUE(fixture.paused());
    fixture.clock.advance(1s);
    // One throw inside the run has to reach both waits, each with the original type.
    EXPECT_THROW(awaitTask(std::move(first)), std::runtime_error);
    EXPECT_THROW(awaitTask(std::move(second)), std::runtime_error);
    EXPECT_FALSE(fixture.task.isRunning());
}

TEST(SharedTaskTest, CancelStopsTheRunAndANewRunKeepsItsSlot)
{
    CountingRun fixture;
    auto old = fixture.task.run();
    ASSERT_TRUE(fixture.paused());
    fixture.task.cancel();
    EXPECT_FALSE(fixture.task.isRunning());
    auto fresh = fixture.task.run();
    // Awaiting the old caller lets the cancelled run finish while the new one already holds the
    // slot, which is the overlap under test.
    EXPECT_THROW(awaitTask(std::move(old)), CancellationError);
    EXPECT_TRUE(fixture.lastRunSawStop);
    EXPECT_TRUE(fixture.task.isRunning()) << "the cancelled run's end must not free the new run's slot";
    // A count of one shows that the cancelled sleeper has left the clock and only the new run
    // waits.
    ASSERT_TRUE(fixture.paused());
    fixture.clock.advance(1s);
    EXPECT_EQ(awaitTask(std::move(fresh)), 2);
}
