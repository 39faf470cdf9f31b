/*
 * Exercises the reminder's state file and the file lock that guards work on it, both in one nested
 * scratch directory. The state tests write raw bytes or a State, read it back and compare the file
 * itself, because bad content must be reported and left as it was. The lock tests run withLock on
 * a manual clock that lockedRun moves by hand, so a timeout of seconds needs no real waiting. The
 * outcome of such a run is its return value together with the failure, cancelled, waited and
 * bodyRuns members.
 */
#include "PelloraShareCore/ShareSupport/UnreadReminderStore.h"

#include "ReminderLockChild.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/TaskHandle.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/StoreSnapshot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThrownError.h"
#include "tests/support/WriteFaultLoop.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using namespace std::chrono_literals;
using Case = UnreadReminderError::Case;
using State = UnreadReminderStore::State;

class UnreadReminderStoreTest : public ::testing::Test {
protected:
    // Puts exact bytes in the state file without going through the store's encoder, so malformed
    // content can be tested too.
    void writeFile(const QByteArray& bytes) { FileSystem::writeAtomically(store.stateURL(), bytes); }

    // Runs withLock with a body that counts its runs, moving the clock 20 ms whenever the wait
    // sleeps, and gives the outcome (absent on failure) with the time the wait took.
    template <typename Body>
    std::optional<int> lockedRun(Body body, std::stop_token stop = {}, std::function<void()> atEachStep = {})
    {
        auto handle = TaskHandle<int>::start(
            [this, body, stop]() { return store.withLock<int>(std::function<QCoro::Task<int>()>(body), stop); });
        for (int step = 0; !handle.isFinished() && step < 100000; ++step) {
            // The clock moves only while something sleeps on it, so waited adds up the poll time
            // exactly. Turns of the loop that merely process events add nothing.
            if (clock.sleeperCount() > 0) {
                // The hook runs before the clock moves, so it sees the time waited so far and what
                // it does is noticed at the next poll.
                if (atEachStep)
                    atEachStep();
                clock.advance(20ms);
                waited += 20ms;
            }
            // Processes pending Qt events between steps, so that work queued by the task can go
            // on.
            QCoreApplication::processEvents();
        }
        // Two kinds of error are turned into members, and others pass on to the test. The members
        // are not reset here, so a test that calls this twice must clear what the first run left.
        try {
            return awaitTask(handle.value());
        } catch (const UnreadReminderError& error) {
            failure = error.errorCase();
        } catch (const CancellationError&) {
            cancelled = true;
        }
        return std::nullopt;
    }
    std::function<QCoro::Task<int>()> countingBody()
    {
        // Counting starts at 0 and the new value is returned, so a first result of 1 shows that
        // the body ran exactly once.
        return [this]() -> QCoro::Task<int> { co_return ++bodyRuns; };
    }
    // Takes the lock to find out whether it can be had. The result is a temporary, so a lock
    // gained here is given back at the end of the expression.
    bool lockIsFree() const { return FileLock::tryAcquire(store.lockURL()).has_value(); }

    ScratchDirectory scratch;
    ManualMonotonicClock clock;
    // Declared after the directory and the clock because it is built from both. Two missing folder
    // levels make the constructor create more than one.
    UnreadReminderStore store{scratch.file(QStringLiteral("group/nested")), clock};
    std::chrono::nanoseconds waited{0};
    int bodyRuns = 0;
    std::optional<Case> failure;
    bool cancelled = false;
};

TEST_F(UnreadReminderStoreTest, ConstructionMakesTheDirectoryAndTouchesNoFile)
{
    EXPECT_TRUE(FileSystem::isDirectory(scratch.file(QStringLiteral("group/nested"))));
    EXPECT_EQ(store.stateURL(), scratch.file(QStringLiteral("group/nested/UnreadReminder.json")));
    EXPECT_EQ(store.lockURL(), scratch.file(QStringLiteral("group/nested/UnreadReminder.lock")));
    // Not even the lock file exists until the lock is first used.
    EXPECT_TRUE(fileNames(scratch.file(QStringLiteral("group/nested")), true).isEmpty());

    // With no directory given, the lookup function supplies one. Finding none is an error, while a
    // path it finds is used as it is, with no subfolder added.
    EXPECT_EQ(thrownError<UnreadReminderError>(
                  [&] { UnreadReminderStore(std::nullopt, clock, [] { return std::optional<QString>(); }); }),
              Case::appGroupUnavailable);
    const UnreadReminderStore inGroup(std::nullopt, clock, [&] { return std::optional(scratch.path()); });
    EXPECT_EQ(inGroup.stateURL(), scratch.file(QStringLiteral("UnreadReminder.json")));
}

TEST_F(UnreadReminderStoreTest, NoFileReadsAsTheInitialStateAndCreatesNone)
{
    const State state = store.readState();
    // A missing file reads as disabled at 20:00 with an empty URL list, but the articles are
    // absent, which is not the same as empty.
    EXPECT_EQ(state.settings, (UnreadReminderSettings{false, 20, 0}));
    EXPECT_TRUE(state.unreadURLs.empty());
    EXPECT_EQ(state.articles, std::nullopt);
    EXPECT_FALSE(FileSystem::exists(store.stateURL()));
}

TEST_F(UnreadReminderStoreTest, Decoding)
{
    const QByteArray settings = R"("settings":{"isEnabled":true,"hour":7,"minute":30})";
    const UnreadReminderArticle article{"https://a.example/", "", std::nullopt, Date(1.5)};
    // A row expects a state, a reminder error or, with both absent, a DecodingError. Repeated URLs
    // are kept, a null articles key reads like a missing one and unknown keys are ignored. Hour 24
    // has the right type but is out of range, so it is invalidSettings even when disabled, whereas
    // hour 1.5 is not a whole number and fails to decode.
    const struct {
        QByteArray file;
        std::optional<State> state;
        std::optional<Case> reminderError;
    } cases[] = {
        {"{" + settings + R"(,"unreadURLs":["u","u"]})", State{{true, 7, 30}, {"u", "u"}, std::nullopt}, std::nullopt},
        {"{" + settings + R"(,"unreadURLs":[],"articles":null,"extra":1})", State{{true, 7, 30}, {}, std::nullopt},
         std::nullopt},
        {"{" + settings
             + R"(,"unreadURLs":[],"articles":[{"urlString":"https://a.example/","title":"","createdAt":1.5}]})",
         State{{true, 7, 30}, {}, std::vector{article}}, std::nullopt},
        {R"({"settings":{"isEnabled":false,"hour":23,"minute":59},"unreadURLs":[]})", State{{false, 23, 59}, {}, {}},
         std::nullopt},
        {R"({"settings":{"isEnabled":false,"hour":24,"minute":0},"unreadURLs":[]})", std::nullopt,
         Case::invalidSettings},
        {R"({"settings":{"isEnabled":false,"hour":-1,"minute":0},"unreadURLs":[]})", std::nullopt,
         Case::invalidSettings},
        {R"({"settings":{"isEnabled":true,"hour":0,"minute":60},"unreadURLs":[]})", std::nullopt,
         Case::invalidSettings},
        // Decoding errors.
        {R"({"unreadURLs":[]})", std::nullopt, std::nullopt},
        {"{" + settings + "}", std::nullopt, std::nullopt},
        {R"({"settings":{"hour":1,"minute":0},"unreadURLs":[]})", std::nullopt, std::nullopt},
        {R"({"settings":{"isEnabled":true,"minute":0},"unreadURLs":[]})", std::nullopt, std::nullopt},
        {R"({"settings":{"isEnabled":true,"hour":1},"unreadURLs":[]})", std::nullopt, std::nullopt},
        {R"({"settings":{"isEnabled":true,"hour":1.5,"minute":0},"unreadURLs":[]})", std::nullopt, std::nullopt},
        {"{" + settings + R"(,"unreadURLs":[],"articles":[{"urlString":"x","title":"t"}]})", std::nullopt,
         std::nullopt},
        {"[]", std::nullopt, std::nullopt},
        {"{", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        writeFile(c.file);
        if (c.state) {
            EXPECT_EQ(store.readState(), *c.state);
        } else if (c.reminderError) {
            EXPECT_EQ(thrownError<UnreadReminderError>([&] { store.readState(); }), *c.reminderError);
        } else {
            thrownError<DecodingError>([&] { store.readState(); });
        }
        EXPECT_EQ(fileBytes(store.stateURL()), c.file);  // never repaired
    }
}

TEST_F(UnreadReminderStoreTest, EncodingKeepsDeclarationOrderAndOmitsAbsentArticles)
{
    State state{{true, 7, 30}, {"https://a.example/"}, std::nullopt};
    store.writeState(state);
    // The bytes are compared because reading the state back would reveal neither the key order nor
    // the escaped slashes.
    EXPECT_EQ(fileBytes(store.stateURL()),
              R"({"settings":{"isEnabled":true,"hour":7,"minute":30},"unreadURLs":["https:\/\/a.example\/"]})");
    EXPECT_EQ(store.readState(), state);

    // The first article has no image, so its imageURL key is left out, while the second has one.
    // The dates are written as plain numbers, 0 and 1.5.
    state.articles
        = std::vector<UnreadReminderArticle>{{"https://a.example/", "T", std::nullopt, Date(0)},
                                             {"https://b.example/", "", "https://i.example/c.jpg", Date(1.5)}};
    store.writeState(state);
    EXPECT_EQ(
        fileBytes(store.stateURL()),
        R"({"settings":{"isEnabled":true,"hour":7,"minute":30},"unreadURLs":["https:\/\/a.example\/"],)"
        R"("articles":[{"urlString":"https:\/\/a.example\/","title":"T","createdAt":0},)"
        R"({"urlString":"https:\/\/b.example\/","title":"","imageURL":"https:\/\/i.example\/c.jpg","createdAt":1.5}]})");
    EXPECT_EQ(store.readState(), state);
}

TEST_F(UnreadReminderStoreTest, AFileThatCannotBeReadIsTheGenericReadError)
{
    // A directory at the file's path exists but cannot be read as a file. This separates a failed
    // read from a missing file, which would give the initial state instead.
    FileSystem::createDirectories(store.stateURL(), FileSystem::DirectoryPermissions::OwnerOnly);
    const auto error = thrownError<FileSystemError>([&] { store.readState(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->typeName(), "CocoaError");
    EXPECT_EQ(error->caseName(), "fileReadUnknown");
    // The error carries no path, so its debug text consists of the type and case names alone.
    EXPECT_TRUE(error->path().isEmpty());
    EXPECT_EQ(error->debugDescription(), "CocoaError.fileReadUnknown");
}

TEST_F(UnreadReminderStoreTest, AFailedWriteLeavesTheOldFile)
{
    store.writeState({{false, 20, 0}, {"old"}, std::nullopt});
    const QString directory = scratch.file(QStringLiteral("group/nested"));
    // Differs from the old state in every field, with an empty article list in place of none, so a
    // mixture of the two would be noticed.
    const State next{{true, 8, 15}, {"a", "b"}, std::vector<UnreadReminderArticle>{}};
    // The snapshot covers the whole directory and not just the state file, so a leftover from a
    // broken write would show as well.
    const int writes = runWriteFaultLoop<QStringList>([&] { store.writeState(next); },
                                                      [&] { return StoreSnapshot::directory(directory); });
    // A count of zero would mean that the loop had exercised no write at all.
    EXPECT_GT(writes, 0);
    EXPECT_EQ(store.readState(), next);
}

TEST_F(UnreadReminderStoreTest, LockFileIsEmptyAndOwnerOnly)
{
    EXPECT_EQ(lockedRun(countingBody()), 1);
    EXPECT_EQ(permissionsOf(store.lockURL()), 0600u);
    // The file is still there after the lock was released, so its presence does not mean that the
    // lock is held.
    EXPECT_EQ(fileBytes(store.lockURL()), "");
    EXPECT_TRUE(lockIsFree());
}

TEST_F(UnreadReminderStoreTest, ALockHeldElsewhereForTheWholeWaitTimesOut)
{
    LockHoldingChild child(store.lockURL());
    EXPECT_EQ(lockedRun(countingBody()), std::nullopt);
    EXPECT_EQ(failure, Case::lockTimeout);
    EXPECT_EQ(bodyRuns, 0);
    // At 20 ms a step this is 100 sleeps, after which the wait gives up without having run the
    // body.
    EXPECT_EQ(waited, 2s);
}

TEST_F(UnreadReminderStoreTest, ALockReleasedDuringTheWaitIsTakenAtTheNextPoll)
{
    LockHoldingChild child(store.lockURL());
    EXPECT_EQ(lockedRun(countingBody(), {},
                        [&] {
                            // The hook sees 500 ms before that step is added, releases the lock,
                            // and the clock then moves to 520 ms, where the next try succeeds.
                            if (waited >= 500ms)
                                child.release();
                        }),
              1);
    EXPECT_EQ(waited, 520ms);
}

TEST_F(UnreadReminderStoreTest, AStoppedTaskRunsNoBodyAndReleasesTheLock)
{
    std::stop_source stop;
    // The stop comes before the start and the lock is free, so there is no wait to interrupt. The
    // body must be skipped all the same.
    stop.request_stop();
    EXPECT_EQ(lockedRun(countingBody(), stop.get_token()), std::nullopt);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(bodyRuns, 0);
    EXPECT_TRUE(lockIsFree());

    // Stopped while waiting for another holder.
    LockHoldingChild child(store.lockURL());
    std::stop_source later;
    // The first half left this true, so without the reset the later check would pass whatever
    // happened.
    cancelled = false;
    EXPECT_EQ(lockedRun(countingBody(), later.get_token(),
                        [&] {
                            // By 100 ms the task is already polling, so here the stop has to end a
                            // wait in progress and not a fresh start.
                            if (waited >= 100ms)
                                later.request_stop();
                        }),
              std::nullopt);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(bodyRuns, 0);
}

TEST_F(UnreadReminderStoreTest, ALockFileThatCannotBeOpenedIsUnavailable)
{
    // A directory at the lock's path cannot be opened as a lock file. This is reported at once,
    // with no time waited, unlike a held lock, which is tried again for 2 s.
    FileSystem::createDirectories(store.lockURL(), FileSystem::DirectoryPermissions::OwnerOnly);
    EXPECT_EQ(lockedRun(countingBody()), std::nullopt);
    EXPECT_EQ(failure, Case::lockUnavailable);
    EXPECT_EQ(waited, 0s);
}

TEST_F(UnreadReminderStoreTest, ABodyThatTakesTheLockAgainTimesOut)
{
    // The lock cannot be taken twice: the inner call waits for the outer one, which cannot let go
    // until its body ends. The inner timeout then leaves through the outer body, and the lock must
    // be free afterwards. Zero body runs show that the inner body never started.
    EXPECT_EQ(lockedRun([this]() -> QCoro::Task<int> {
                  auto inner = store.withLock<int>(countingBody(), {});
                  co_return co_await std::move(inner);
              }),
              std::nullopt);
    EXPECT_EQ(failure, Case::lockTimeout);
    EXPECT_EQ(bodyRuns, 0);
    EXPECT_TRUE(lockIsFree());
}

TEST_F(UnreadReminderStoreTest, TheBodysErrorPassesOnAndTheLockIsReleased)
{
    // Started without lockedRun because the lock is free, so there is no sleep for which the clock
    // would have to move.
    auto handle = TaskHandle<int>::start(
        [this] { return store.withLock<int>([]() -> QCoro::Task<int> { throw SampleError(); }, {}); });
    EXPECT_THROW(awaitTask(handle.value()), SampleError);
    EXPECT_TRUE(lockIsFree());
}

TEST_F(UnreadReminderStoreTest, AProgramStartedInsideTheBodyDoesNotKeepTheLock)
{
    QProcess child;
    EXPECT_EQ(lockedRun([&]() -> QCoro::Task<int> {
                  // Starts the program while the lock is held. If it inherited the open lock file,
                  // the lock could live on with it for the 30 s of the sleep.
                  child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
                  EXPECT_TRUE(child.waitForStarted());
                  co_return 1;
              }),
              1);
    // The program must still be running at this point, or finding the lock free would prove
    // nothing.
    EXPECT_EQ(child.state(), QProcess::Running);
    EXPECT_TRUE(lockIsFree());
    child.kill();
    child.waitForFinished();
}

}  // namespace
}  // namespace pellora::test
