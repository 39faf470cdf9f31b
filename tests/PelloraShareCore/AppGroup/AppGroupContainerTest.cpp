/*
 * Checks where the app group container is placed and what the stores report when it cannot be
 * placed. The first test hands environment objects to the lookup, while the second changes real
 * process variables inside a forked child and reports back through its exit status.
 */
#include "PelloraShareCore/AppGroup/AppGroupContainer.h"

#include "PelloraShareCore/CloudSync/CloudSyncPreference.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "PelloraShareCore/Identity/CompanionClientIdentityStore.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "tests/fixtures/PelloraShareCore/StoreFailure.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora {
namespace {

using Case = SharedCompanionStoreError::Case;

TEST(AppGroupContainer, NeedsAnAbsoluteBase)
{
    test::ScratchDirectory scratch;
    // Default-constructed and therefore empty, so the machine's own HOME cannot leak in.
    QProcessEnvironment environment;
    EXPECT_EQ(AppGroupContainer::locate(environment), std::nullopt);
    environment.insert(QStringLiteral("HOME"), QStringLiteral("relative/home"));
    EXPECT_EQ(AppGroupContainer::locate(environment), std::nullopt);
    environment.insert(QStringLiteral("HOME"), scratch.path());
    const auto container = AppGroupContainer::locate(environment);
    ASSERT_TRUE(container.has_value());
    // With XDG_DATA_HOME unset, the path falls back to .local/share below HOME.
    EXPECT_EQ(*container, scratch.path() + QStringLiteral("/.local/share/") + AppGroupConstants::appGroupIdentifier());
    EXPECT_TRUE(QDir(*container).exists());
}

// Without HOME or XDG_DATA_HOME every store opened without a directory reports appGroupUnavailable.
// Run in a child so the test process keeps its environment.
TEST(AppGroupContainer, StoresWithoutAContainerAreUnavailable)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it never returns into the test runner.
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Counts mismatches, so 0 means success. A store that opens without throwing yields an
        // empty optional and counts as wrong too.
        int wrong = 0;
        wrong += test::storeFailure([] { CompanionClientIdentityStore store; }) != Case::appGroupUnavailable;
        wrong += test::storeFailure([] { SharedCompanionStore store; }) != Case::appGroupUnavailable;
        wrong += test::storeFailure([] { CloudSyncPreference preference; }) != Case::appGroupUnavailable;
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pellora
