#include "platform/foundation/MainThread.h"

#include <gtest/gtest.h>
#include <thread>

TEST(MainThreadTest, PassesOnTheMainThreadAndAbortsElsewhereNamingTheOperation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pellora::requireMainThread("MainThreadTest");
    EXPECT_DEATH(std::thread([] { pellora::requireMainThread("Store::save"); }).join(),
                 "Store::save called off the main thread");
}
