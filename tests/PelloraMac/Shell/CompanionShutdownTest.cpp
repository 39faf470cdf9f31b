/*
 * Drives CompanionShutdown::prepare through counted callbacks on a hand-moved clock and checks the
 * order it keeps: block admission, run a checkpoint, then race the drain against the limit, with a
 * further checkpoint before the result. A checkpoint that throws ends the attempt as blocked and
 * the next call starts afresh, while drained and durableRestart are kept for later calls. The
 * callbacks follow a script and two gates, so a test sets the script, calls start(), settles, and
 * only then moves the clock or opens a gate.
 */
#include "PelloraMac/Shell/CompanionShutdown.h"

#include "platform/foundation/Completion.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/RawValue.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace pellora {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in pellora and outside the
// anonymous namespace; inside it, failed expectations would no longer print the raw name.
void PrintTo(CompanionShutdownResult result, std::ostream* out)
{
    *out << rawName(result);
}

namespace {

using namespace std::chrono_literals;
using Result = CompanionShutdownResult;

// One call of the checkpoint: succeed, fail, or wait (for the clock, or for a gate the test opens).
struct Step {
    enum Kind { succeed, fail, holdUntilOpened, sleepOnClock } kind = succeed;
    std::chrono::nanoseconds sleep{0};
    // Throws once the wait is over, so a test can let callers pile up on a checkpoint that is
    // going to fail.
    bool failAfterwards = false;
};

class CompanionShutdownTest : public testing::Test {
protected:
    // Declared before shutdown, which takes it in its initializer; members are built in this order
    // and destroyed in reverse.
    ManualMonotonicClock clock;
    CompanionShutdown shutdown{clock};
    int admissionBlocks = 0;
    int checkpoints = 0;
    int checkpointsInProgress = 0;
    int mostCheckpointsAtOnce = 0;
    int drains = 0;
    std::deque<Step> script;  // checkpoint calls beyond the script succeed
    // Until a test completes this gate the drain stays pending, so only the clock can end the
    // race.
    std::shared_ptr<Completion<void>> drainGate = std::make_shared<Completion<void>>();
    std::shared_ptr<Completion<void>> checkpointGate = std::make_shared<Completion<void>>();
    bool drainNeverEnds = false;

    // The optional is always filled, so tests dereference it unchecked. Calling this twice without
    // settling gives two callers of the same shutdown object.
    std::optional<TaskHandle<Result>> start()
    {
        return TaskHandle<Result>::start([this] {
            return shutdown.prepare(
                5s, [this] { ++admissionBlocks; },
                [this]() -> QCoro::Task<void> {
                    ++checkpoints;
                    ++checkpointsInProgress;
                    mostCheckpointsAtOnce = std::max(mostCheckpointsAtOnce, checkpointsInProgress);
                    // Copied by value because pop_front destroys the front element while the step
                    // is still needed after the waits below.
                    const Step step = script.empty() ? Step{} : script.front();
                    if (!script.empty())
                        script.pop_front();
                    // The local copy lives in the coroutine frame and keeps the gate alive across
                    // the suspension.
                    const auto gate = checkpointGate;
                    if (step.kind == Step::holdUntilOpened) {
                        auto opened = gate->wait();
                        co_await std::move(opened);
                    } else if (step.kind == Step::sleepOnClock) {
                        auto sleeping = clock.sleep(step.sleep, {});
                        co_await std::move(sleeping);
                    }
                    // Counted down before the throw below, or a failed checkpoint would look as if
                    // it were still running.
                    --checkpointsInProgress;
                    if (step.kind == Step::fail || step.failAfterwards)
                        throw test::SampleError();
                },
                [this]() -> QCoro::Task<void> {
                    ++drains;
                    const auto gate = drainGate;
                    auto waiting = gate->wait();
                    co_await std::move(waiting);
                });
        });
    }

    // Lets posted work run; the limit's sleep is registered once the race has begun.
    void settle() { test::spinTurns(20); }

    // Moves time first, then runs the work it woke. Call settle() before this when a sleep must
    // already be registered, as a sleep begun later would count from the new time.
    void advance(std::chrono::nanoseconds by)
    {
        clock.advance(by);
        settle();
    }

    // An unfinished task gives nullopt, so comparing it with a result fails the expectation
    // instead of waiting for the task.
    static std::optional<Result> resultOf(const TaskHandle<Result>& task)
    {
        if (!task.isFinished())
            return std::nullopt;
        return test::awaitTask(task.value());
    }
};

TEST_F(CompanionShutdownTest, FailedFirstCheckpointBlocksWithoutDrainOrLimitAndTheNextCallStartsAgain)
{
    script = {{Step::fail}};
    const auto first = start();
    settle();
    EXPECT_EQ(resultOf(*first), Result::blocked);
    EXPECT_EQ(drains, 0);
    // No sleeper means the limit was never armed: it belongs to the race, which a failed first
    // checkpoint does not reach.
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_FALSE(shutdown.hasOperation());

    // The script is used up, so this attempt's checkpoint succeeds and it goes on to the drain,
    // where the closed gate holds it.
    const auto second = start();
    settle();
    EXPECT_EQ(admissionBlocks, 2);
    EXPECT_EQ(checkpoints, 2);
    EXPECT_EQ(drains, 1);
    EXPECT_FALSE(second->isFinished());
}

TEST_F(CompanionShutdownTest, DrainWithinTheLimitIsDrainedAndNothingRunsAfterwards)
{
    const auto task = start();
    settle();
    EXPECT_EQ(admissionBlocks, 1);
    // The one sleeper is the limit, which shows that the race has begun before the gate opens.
    ASSERT_EQ(clock.sleeperCount(), 1u);
    drainGate->complete();
    settle();
    EXPECT_EQ(resultOf(*task), Result::drained);
    // One checkpoint ran before the race and one after the drain.
    EXPECT_EQ(checkpoints, 2);

    // Passes the 5s limit, which must not add a third checkpoint once the drain has won.
    advance(10s);
    EXPECT_EQ(checkpoints, 2);

    // A finished attempt answers at once, calling nothing.
    const auto again = start();
    settle();
    EXPECT_EQ(resultOf(*again), Result::drained);
    EXPECT_EQ(admissionBlocks, 1);
    EXPECT_EQ(checkpoints, 2);
    EXPECT_EQ(drains, 1);
    EXPECT_TRUE(shutdown.hasOperation());
}

TEST_F(CompanionShutdownTest, TheLimitCountsFromTheEndOfTheFirstCheckpoint)
{
    // The checkpoint ends at 2s, so the limit falls at 7s. After 4900ms the clock reads 6.9s and
    // the task is still pending; the last 100ms reaches 7s. A limit counted from the call would
    // have expired at 5s.
    script = {{Step::sleepOnClock, 2s}};
    const auto task = start();
    settle();
    advance(2s);  // the first checkpoint ends here
    EXPECT_EQ(drains, 1);
    advance(4900ms);
    EXPECT_FALSE(task->isFinished());
    advance(100ms);
    EXPECT_EQ(resultOf(*task), Result::durableRestart);

    const auto again = start();
    settle();
    EXPECT_EQ(resultOf(*again), Result::durableRestart);
    EXPECT_EQ(admissionBlocks, 1);
    EXPECT_EQ(checkpoints, 2);
}

TEST_F(CompanionShutdownTest, ADrainEndingAfterTheLimitStillCheckpointsButTheResultStands)
{
    const auto task = start();
    settle();
    advance(5s);
    EXPECT_EQ(resultOf(*task), Result::durableRestart);
    EXPECT_EQ(checkpoints, 2);
    // The losing drain is not abandoned: its end brings a third checkpoint, after the limit's own,
    // but cannot turn durableRestart into drained.
    drainGate->complete();
    settle();
    EXPECT_EQ(checkpoints, 3);
    EXPECT_EQ(resultOf(*task), Result::durableRestart);
}

TEST_F(CompanionShutdownTest, ALaterFailingCheckpointBlocksWhicheverSideWins)
{
    struct Case {
        const char* name;
        bool drainWins;
    };
    for (const Case c : {Case{"drain wins", true}, Case{"limit wins", false}}) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case, so neither time nor a kept attempt carries over from the
        // previous one.
        ManualMonotonicClock caseClock;
        CompanionShutdown caseShutdown(caseClock);
        int calls = 0;
        auto gate = std::make_shared<Completion<void>>();
        const auto task = TaskHandle<Result>::start([&] {
            return caseShutdown.prepare(
                5s, [] {},
                [&calls]() -> QCoro::Task<void> {
                    // The first call passes so that the race starts; the checkpoint after it
                    // throws whichever side won.
                    if (++calls > 1)
                        throw test::SampleError();
                    co_return;
                },
                [gate]() -> QCoro::Task<void> {
                    auto waiting = gate->wait();
                    co_await std::move(waiting);
                });
        });
        test::spinTurns(20);
        if (c.drainWins)
            gate->complete();
        else
            caseClock.advance(5s);
        test::spinTurns(20);
        EXPECT_EQ(resultOf(task), Result::blocked);
        EXPECT_FALSE(caseShutdown.hasOperation());
        // Lets the losing side finish while calls, which the checkpoint holds by reference, and
        // the clock are still in scope.
        gate->complete();
        caseClock.advance(5s);
        test::spinTurns(20);
    }
}

TEST_F(CompanionShutdownTest, ConcurrentCallsShareOneAttemptAndOneResult)
{
    const auto first = start();
    // Joins before anything has settled, so one admission block and two checkpoints serve both
    // callers.
    const auto second = start();
    settle();
    EXPECT_EQ(admissionBlocks, 1);
    drainGate->complete();
    settle();
    EXPECT_EQ(resultOf(*first), Result::drained);
    EXPECT_EQ(resultOf(*second), Result::drained);
    EXPECT_EQ(checkpoints, 2);
}

TEST_F(CompanionShutdownTest, WaitersOfABlockedAttemptAllSeeItAndTheNextCallRetries)
{
    // Holds the first checkpoint open while both callers wait on it, then makes it throw.
    script = {{Step::holdUntilOpened, 0s, true}};
    const auto first = start();
    const auto second = start();
    settle();
    checkpointGate->complete();
    settle();
    EXPECT_EQ(resultOf(*first), Result::blocked);
    EXPECT_EQ(resultOf(*second), Result::blocked);
    EXPECT_EQ(admissionBlocks, 1);
    EXPECT_FALSE(shutdown.hasOperation());

    const auto third = start();
    settle();
    EXPECT_EQ(admissionBlocks, 2);
    EXPECT_EQ(drains, 1);
    drainGate->complete();
    settle();
    EXPECT_EQ(resultOf(*third), Result::drained);
}

TEST_F(CompanionShutdownTest, ACheckpointHeldAtTheLimitIsEnteredAgain)
{
    // The first checkpoint passes, while the drain's and the limit's both wait on the same gate.
    script = {{Step::succeed}, {Step::holdUntilOpened}, {Step::holdUntilOpened}};
    const auto task = start();
    settle();
    advance(4s);
    drainGate->complete();
    settle();
    EXPECT_EQ(checkpointsInProgress, 1);  // the drain's checkpoint waits
    // Reaches 5s with the drain's checkpoint still held. The limit then enters a checkpoint of its
    // own, the third call, so two overlap; checkpoint callbacks must tolerate that.
    advance(1s);
    EXPECT_EQ(checkpoints, 3);
    EXPECT_EQ(mostCheckpointsAtOnce, 2);
    EXPECT_FALSE(task->isFinished());
    checkpointGate->complete();
    settle();
    EXPECT_EQ(resultOf(*task), Result::drained);
}

}  // namespace
}  // namespace pellora
