#include "platform/system/InstanceGuard.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QtConcurrent>
#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(InstanceGuardTest, OneHolderAtATimeAndALaterLaunchReachesIt)
{
    test::ScratchDirectory scratch;
    const QString directory = scratch.path() + QStringLiteral("/support");
    auto first = InstanceGuard::acquire(directory);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceGuard::acquire(directory));

    int activations = 0;
    QObject::connect(first.get(), &InstanceGuard::activationRequested, [&] { ++activations; });
    // The asking side blocks, so it runs off the thread whose loop serves the guard.
    auto asked = QtConcurrent::run(
        [directory] { return InstanceGuard::activateRunningInstance(directory, std::chrono::seconds(5)); });
    ASSERT_TRUE(test::spinUntil([&] { return asked.isFinished(); }));
    EXPECT_TRUE(asked.result());
    EXPECT_EQ(activations, 1);

    first.reset();
    EXPECT_TRUE(InstanceGuard::acquire(directory));
    EXPECT_FALSE(InstanceGuard::activateRunningInstance(scratch.path() + QStringLiteral("/nobody"),
                                                        std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace pellora
