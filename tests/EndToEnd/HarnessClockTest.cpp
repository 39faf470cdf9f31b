/*
 * Checks that one advance moves both clocks by the same amount, and that a coroutine sleeping on
 * the monotonic clock wakes when its time is reached and not before.
 */
#include "EndToEndHarness.h"

#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

TEST(HarnessClockTest, AdvancingMovesWallAndMonotonicTimeTogetherAndWakesSleepers)
{
    HarnessClock clock;
    const Date start = clock.wall().now();
    const MonotonicInstant origin = clock.monotonic().now();
    bool woke = false;
    auto sleeper = [&]() -> QCoro::Task<void> {
        auto sleeping = clock.monotonic().sleep(std::chrono::seconds(15), {});
        co_await std::move(sleeping);
        woke = true;
    };
    auto sleeping = sleeper();

    // 28 half-second steps stop one second short of the 15 s sleep; the next two reach it exactly.
    clock.advance(14);
    EXPECT_FALSE(woke);
    clock.advance(1);
    EXPECT_TRUE(woke);
    // Halves add up without rounding, so an exact comparison holds.
    EXPECT_EQ(clock.offset(), 15);
    EXPECT_EQ(clock.monotonic().now() - origin, std::chrono::seconds(15));
    // Wall time also runs with the system's, so it is at least 15 s on.
    EXPECT_GE(clock.wall().now().secondsSinceReferenceDate, start.secondsSinceReferenceDate + 15);
    awaitTask(std::move(sleeping));
}

}  // namespace
}  // namespace pellora::test
