#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/SystemMonotonicClock.h"

#include "platform/foundation/Error.h"
#include "tests/support/AsyncTestSupport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using pellora::CancellationError;
using pellora::ManualMonotonicClock;
using pellora::MonotonicClock;
using pellora::MonotonicInstant;
using pellora::SystemMonotonicClock;
using pellora::test::awaitTask;
using pellora::test::spinTurns;
using pellora::test::spinUntil;

namespace {

QCoro::Task<void> sleepThenRecord(MonotonicClock& clock, std::chrono::nanoseconds duration, int id,
                                  std::vector<int>* woken)
{
    co_await clock.sleep(duration, {});
    woken->push_back(id);
}

}  // namespace

TEST(ManualMonotonicClockTest, ASleepEndsWhenAnAdvanceReachesItsDeadline)
{
    ManualMonotonicClock clock(MonotonicInstant{100s});
    std::vector<int> woken;
    auto late = sleepThenRecord(clock, 15s, 2, &woken);
    auto early = sleepThenRecord(clock, 5s, 1, &woken);
    EXPECT_EQ(clock.sleeperCount(), 2u);
    EXPECT_EQ(clock.nextDeadline(), MonotonicInstant{105s});

    clock.advance(4s);
    spinTurns();
    EXPECT_TRUE(woken.empty());

    clock.advance(11s);  // both deadlines at once: woken in deadline order
    awaitTask(std::move(late));
    awaitTask(std::move(early));
    EXPECT_EQ(woken, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.now(), MonotonicInstant{115s});
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ManualMonotonicClockTest, AReachedDeadlineDoesNotSuspendButAStoppedTokenThrows)
{
    ManualMonotonicClock clock(MonotonicInstant{10s});
    std::vector<int> woken;
    auto task = sleepThenRecord(clock, 0s, 1, &woken);
    EXPECT_EQ(woken, std::vector<int>{1}) << "ended without waiting for the event loop";
    awaitTask(std::move(task));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(awaitTask(clock.sleep(0s, stop.get_token())), CancellationError);
}

TEST(ManualMonotonicClockTest, StoppingASleepThrowsPromptlyAndUnregistersIt)
{
    ManualMonotonicClock clock;
    std::stop_source stop;
    auto sleep = clock.sleep(1h, stop.get_token());
    ASSERT_EQ(clock.sleeperCount(), 1u);
    stop.request_stop();
    EXPECT_THROW(awaitTask(std::move(sleep)), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    clock.advance(2h);  // nothing left to wake
    spinTurns();
}

TEST(ManualMonotonicClockTest, ASleepStoppedJustBeforeItsClockGoesEndsSafelyLater)
{
    // The stopped frame ends on a later event-loop turn, after the clock (as after a fixture).
    auto clock = std::make_unique<ManualMonotonicClock>();
    std::stop_source stop;
    auto sleep = clock->sleep(1h, stop.get_token());
    stop.request_stop();
    clock.reset();
    EXPECT_THROW(awaitTask(std::move(sleep)), CancellationError);
}

class SystemMonotonicClockTest : public testing::TestWithParam<SystemMonotonicClock::Kind> {
protected:
    SystemMonotonicClock clock{GetParam()};
};

TEST_P(SystemMonotonicClockTest, ASleepLastsUntilItsDeadline)
{
    const auto start = clock.now();
    awaitTask(clock.sleep(15ms, {}));
    EXPECT_GE(clock.now() - start, 15ms);
    EXPECT_GE(clock.now(), start);
}

TEST_P(SystemMonotonicClockTest, StoppingALongSleepFromAnotherThreadThrowsAtOnce)
{
    std::stop_source stop;
    QElapsedTimer elapsed;
    elapsed.start();
    auto sleep = clock.sleep(1h, stop.get_token());
    QTimer::singleShot(0, [&] { std::thread([&] { stop.request_stop(); }).join(); });
    EXPECT_THROW(awaitTask(std::move(sleep)), CancellationError);
    EXPECT_LT(elapsed.elapsed(), 5000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SystemMonotonicClockTest,
                         testing::Values(SystemMonotonicClock::Kind::continuous,
                                         SystemMonotonicClock::Kind::suspending),
                         [](const auto& info) {
                             return info.param == SystemMonotonicClock::Kind::continuous ? "continuous" : "suspending";
                         });

TEST(ContinuousClockTest, CountsOnTheBootClock)
{
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const auto before = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
    const auto read = SystemMonotonicClock::continuous().now().sinceOrigin;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const auto after = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}
