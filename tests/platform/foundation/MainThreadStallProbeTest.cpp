#include "platform/foundation/MainThreadStallProbe.h"

#include "platform/foundation/ManualMonotonicClock.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using std::chrono::milliseconds;

// The longest gap between ticks less the interval, whatever came before or after it; reset and
// stop forget what was seen, and a tick while stopped measures nothing.
TEST(MainThreadStallProbeTest, KeepsTheLongestGapBetweenTicksLessTheInterval)
{
    ManualMonotonicClock clock;
    MainThreadStallProbe probe(clock, milliseconds(5));
    probe.start();
    for (const int gap : {5, 5, 47, 6, 12}) {
        clock.advance(milliseconds(gap));
        probe.tick();
    }
    EXPECT_EQ(probe.longestStall(), milliseconds(42));

    clock.advance(milliseconds(500));
    probe.reset();  // the half second before the reset is not counted
    clock.advance(milliseconds(8));
    probe.tick();
    EXPECT_EQ(probe.longestStall(), milliseconds(3));

    clock.advance(milliseconds(3));  // a tick early shows no stall
    probe.tick();
    EXPECT_EQ(probe.longestStall(), milliseconds(3));

    probe.stop();
    probe.reset();
    clock.advance(milliseconds(900));
    probe.tick();  // a tick left over after stop
    EXPECT_EQ(probe.longestStall(), milliseconds(0));
    probe.start();
    clock.advance(milliseconds(25));
    probe.tick();
    EXPECT_EQ(probe.longestStall(), milliseconds(20));
}

}  // namespace
}  // namespace pellora::test
