/*
 * Checks a sync switch kept in a small JSON file, together with a lock that tracks who is using
 * sync. Several processes may hold an access at once, but none is granted while the switch is off.
 * The exclusive wait polls until the accesses are gone, and ends with a cancellation error at its
 * time limit or on a stop request. A manual clock drives that polling, so tests advance it and
 * pump the event loop in turn.
 */
#include "PelloraShareCore/CloudSync/CloudSyncPreference.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/fixtures/PelloraShareCore/StoreFailure.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace pellora {
namespace {

using Case = SharedCompanionStoreError::Case;
using test::storeFailure;

struct CloudSyncPreferenceTest : ::testing::Test {
    // Declared before preference, whose initializer already uses it.
    test::ScratchDirectory scratch;
    CloudSyncPreference preference{scratch.file(QStringLiteral("SyncPreference"))};
    // Spelled out by hand so that tests can read and replace the content behind the preference's
    // back.
    QString file() const { return preference.directory() + QStringLiteral("/icloud-sync.json"); }
};

TEST_F(CloudSyncPreferenceTest, SwitchFile)
{
    // A missing file means enabled, and reading the switch must not create one.
    EXPECT_TRUE(preference.isEnabled());
    EXPECT_FALSE(FileSystem::exists(file()));
    preference.setEnabled(false);
    EXPECT_EQ(FileSystem::readFile(file()), "false");
    EXPECT_FALSE(preference.isEnabled());
    preference.setEnabled(true);
    EXPECT_EQ(FileSystem::readFile(file()), "true");

    // Probes the size limit with trailing spaces, which JSON allows: 4 + 12 = 16 bytes are
    // accepted, 4 + 13 = 17 are refused.
    FileSystem::writeAtomically(file(), "true" + QByteArray(12, ' '));
    EXPECT_TRUE(preference.isEnabled());
    FileSystem::writeAtomically(file(), "true" + QByteArray(13, ' '));
    EXPECT_EQ(storeFailure([&] { preference.isEnabled(); }), Case::invalidData);
    // Unlike a missing file, an empty one is an error and does not count as enabled.
    FileSystem::writeAtomically(file(), QByteArray());
    EXPECT_EQ(storeFailure([&] { preference.isEnabled(); }), Case::invalidData);
    // Both are valid JSON values but not booleans, so neither may be read as true.
    for (const QByteArray& bad : {QByteArray("1"), QByteArray("\"true\"")}) {
        FileSystem::writeAtomically(file(), bad);
        EXPECT_ANY_THROW(preference.isEnabled()) << bad.constData();
    }

    // symlink() fails when the name is already taken.
    FileSystem::remove(file());
    FileSystem::writeAtomically(scratch.file(QStringLiteral("target")), "true");
    ASSERT_EQ(::symlink(QFile::encodeName(scratch.file(QStringLiteral("target"))).constData(),
                        QFile::encodeName(file()).constData()),
              0);
    // The target holds a valid "true", so the refusal comes from the link itself.
    EXPECT_EQ(storeFailure([&] { preference.isEnabled(); }), Case::invalidData);
}

TEST_F(CloudSyncPreferenceTest, AccessesAreSharedAndRefusedWhenOff)
{
    auto first = preference.acquireAccess();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Turns any exception into an exit code, so that none unwinds into the child's copy of the
        // test runner.
        try {
            auto other = CloudSyncPreference(preference.directory()).acquireAccess();
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The exclusive wait at the end could not succeed while this access is held.
    first.reset();

    preference.setEnabled(false);
    EXPECT_THROW(preference.acquireAccess(), CancellationError);
    // The failed attempt left the access lock free.
    ManualMonotonicClock clock;
    EXPECT_NO_THROW(test::awaitTask(preference.waitForExclusiveAccess(clock)));
}

// A link planted at the access lock is not followed: nothing is created at its target.
TEST_F(CloudSyncPreferenceTest, AccessLockIsNotOpenedThroughALink)
{
    const QString target = scratch.file(QStringLiteral("elsewhere"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(preference.directory() + QStringLiteral("/access.lock")).constData()),
              0);
    EXPECT_EQ(storeFailure([&] { preference.acquireAccess(); }), Case::storageUnavailable);
    EXPECT_FALSE(FileSystem::exists(target));
}

TEST_F(CloudSyncPreferenceTest, ExclusiveWaitPollsUntilAccessesEndOrTheLimit)
{
    ManualMonotonicClock clock;
    auto access = preference.acquireAccess();
    auto waiting = preference.waitForExclusiveAccess(clock);
    // Lets the waiting task run while the access is still held, so it has to go on polling.
    QCoreApplication::processEvents();
    ASSERT_FALSE(waiting.isReady());
    clock.advance(std::chrono::milliseconds(100));
    QCoreApplication::processEvents();
    access.reset();
    // One more short step is enough for the next poll to find the lock free.
    clock.advance(std::chrono::milliseconds(20));
    EXPECT_NO_THROW(test::awaitTask(std::move(waiting)));

    auto held = preference.acquireAccess();
    auto timingOut = preference.waitForExclusiveAccess(clock);
    // Small steps with the event loop pumped between them let the task start its next pause before
    // time moves on. The bound is 1600 × 20 ms = 32 s of manual time, and the loop ends early once
    // the wait gives up.
    for (int step = 0; step < 1600 && !timingOut.isReady(); ++step) {
        clock.advance(std::chrono::milliseconds(20));
        QCoreApplication::processEvents();
    }
    // The access in held is still alive, so it is the time limit that ends this wait.
    EXPECT_THROW(test::awaitTask(std::move(timingOut)), CancellationError);

    std::stop_source stop;
    // Requested before the wait begins, which covers a token that is already stopped on entry.
    stop.request_stop();
    EXPECT_THROW(test::awaitTask(preference.waitForExclusiveAccess(clock, stop.get_token())), CancellationError);
}

}  // namespace
}  // namespace pellora
