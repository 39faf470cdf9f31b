/*
 * Runs a guard's action through each way a coroutine can end, and checks that a dismissed guard
 * skips it. The coroutine pauses on a virtual clock, so the test can look at the flag during the
 * pause and then choose the exit.
 */
#include "platform/foundation/ScopeGuard.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace std::chrono_literals;
using pellora::ScopeGuard;
using pellora::test::awaitTask;
using pellora::test::spinUntil;

namespace {

// Sets `busy` for the length of a pause, the way a single-flight flag is held across awaits.
QCoro::Task<void> holdFlag(bool* busy, pellora::MonotonicClock& clock, std::stop_token token, bool fail)
{
    *busy = true;
    // Created before the first suspension, so an exception from the sleep or from the throw below
    // unwinds through it.
    ScopeGuard clear([busy] { *busy = false; });
    co_await clock.sleep(1s, token);
    if (fail)
        throw std::runtime_error("step failed");
}

}  // namespace

TEST(ScopeGuardTest, ClearsTheFlagOnEveryExitOfACoroutine)
{
    enum class Exit { normal, error, cancellation };
    for (Exit exit : {Exit::normal, Exit::error, Exit::cancellation}) {
        SCOPED_TRACE(int(exit));
        pellora::ManualMonotonicClock clock;
        std::stop_source stop;
        bool busy = false;
        auto task = holdFlag(&busy, clock, stop.get_token(), exit == Exit::error);
        // Until the sleeper is registered the coroutine is not known to be inside its pause.
        ASSERT_TRUE(spinUntil([&] { return clock.sleeperCount() == 1; }));
        EXPECT_TRUE(busy) << "held across the await";
        if (exit == Exit::cancellation)
            stop.request_stop();
        else
            clock.advance(1s);
        try {
            // The error and cancellation exits throw here; only the flag matters.
            awaitTask(std::move(task));
        } catch (...) {}
        EXPECT_FALSE(busy);
    }
}

TEST(ScopeGuardTest, ADismissedGuardDoesNothing)
{
    int runs = 0;
    {
        ScopeGuard guard([&] { ++runs; });
        guard.dismiss();
    }
    EXPECT_EQ(runs, 0);
}
