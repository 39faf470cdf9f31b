#include "platform/foundation/ManualClock.h"
#include "platform/foundation/SystemClock.h"

#include <gtest/gtest.h>

using pellora::Date;

TEST(ManualClockTest, MovesOnlyWhenTold)
{
    pellora::ManualClock clock(Date(731290020.123456));
    const pellora::Clock& injected = clock;
    EXPECT_EQ(injected.now(), Date(731290020.123456));
    clock.advance(15);
    EXPECT_EQ(injected.now(), Date(731290035.123456));
    clock.advance(-20);
    EXPECT_EQ(injected.now(), Date(731290015.123456));
    clock.setNow(Date::distantPast());
    EXPECT_EQ(injected.now(), Date::distantPast());
}

TEST(SystemClockTest, ReadsTheWallClock)
{
    const Date before = Date::now();
    const Date read = pellora::SystemClock::instance().now();
    EXPECT_GE(read, before);
    EXPECT_LE(read, Date::now());
}
