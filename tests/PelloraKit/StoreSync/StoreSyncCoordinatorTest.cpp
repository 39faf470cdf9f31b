/*
 * Drives the coordinator through passes with fake stages, then with the real consolidator and
 * category service, and finally with two containers on one store file. A pass runs bookmark
 * consolidation, then category reconciliation, then raises the revision and posts
 * persistentStoreDidChange. An error in either stage ends the pass before the revision and the
 * post, and goes to the reporter first and the log second. The tests follow this through call
 * counts, recorded posts, reported errors and captured log lines. The fixture itself observes the
 * notification center, so observer counts include one that is not the coordinator's.
 */
#include "PelloraKit/StoreSync/StoreSyncCoordinator.h"

#include "BuildInfo.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/LibraryServices/PersistentStoreDidChange.h"
#include "PelloraKit/LibraryStore/CategoryReconciliationService.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraKit/StoreSync/SyncedDuplicateConsolidator.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/ModelContext.h"
#include "platform/records/RemoteChangeObserver.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using std::chrono::milliseconds;

struct FakeConsolidator final : SyncedDuplicateConsolidating {
    int calls = 0;
    // Replaced by a test to throw, to look at the coordinator during a pass, or to call back into
    // it.
    std::function<void()> body = [] {};
    SyncedDuplicateConsolidateResult consolidate() override
    {
        // Counted before the body runs, so a call that throws is counted too.
        ++calls;
        body();
        return {};
    }
};

struct FakeReconciler final : CategoryReconciling {
    int calls = 0;
    std::function<void()> body = [] {};
    bool reconcile() override
    {
        // Counted first here as well: the failing category stage is expected to show one call
        // although it throws.
        ++calls;
        body();
        return true;
    }
};

// Collects the critical lines of the coordinator's logging category for one test.
class CriticalCapture {
public:
    // Puts its handler in place for the lifetime of the object and restores the previous one at
    // the end. Meanwhile, messages that do not match are dropped, not passed on.
    CriticalCapture() { previous_ = qInstallMessageHandler(&CriticalCapture::handle); }
    ~CriticalCapture() { qInstallMessageHandler(previous_); }
    // Qt takes a plain function pointer as handler, which cannot carry an object, so the list is
    // static. It outlives each capture and has to be cleared between uses.
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtCriticalMsg && QString::fromUtf8(context.category).endsWith(".StoreSyncCoordinator"))
            lines().append(message);
    }
    QtMessageHandler previous_;
};

class StoreSyncCoordinatorTest : public ::testing::Test {
protected:
    NotificationCenter center;
    std::shared_ptr<FakeConsolidator> consolidator = std::make_shared<FakeConsolidator>();
    std::shared_ptr<FakeReconciler> reconciler = std::make_shared<FakeReconciler>();
    QList<std::exception_ptr> reported;
    QList<qsizetype> linesWhenReported;  // the reporter is told before the line is logged
    // The sender of each post, kept only to compare addresses.
    QList<const QObject*> posts;

    // Clears what an earlier test may have left in the static list, then registers the fixture's
    // own observer, which makes the center's count 1 before any coordinator exists.
    void SetUp() override
    {
        CriticalCapture::lines().clear();
        center.addObserver(persistentStoreDidChange(), nullptr,
                           [this](const Notification& n) { posts.append(n.object); });
    }

    // The reporter notes how many lines are in the log at the moment it is told, which is what
    // later proves the order of report and log line.
    std::unique_ptr<StoreSyncCoordinator> make(bool observes, bool withReconciler = true)
    {
        return std::make_unique<StoreSyncCoordinator>(consolidator, withReconciler ? reconciler : nullptr, center,
                                                      observes, [this](std::exception_ptr error) {
                                                          reported.append(error);
                                                          linesWhenReported.append(CriticalCapture::lines().size());
                                                      });
    }
};

TEST(PersistentStoreDidChangeTest, IsTheIdentifierPrefixWithItsSuffix)
{
    EXPECT_EQ(persistentStoreDidChange(),
              QString::fromUtf8(BuildInfo::identifierPrefix) + QStringLiteral(".persistentStoreDidChange"));
    // Compares addresses, not texts: both calls must return a reference to the same string.
    EXPECT_EQ(&persistentStoreDidChange(), &persistentStoreDidChange());
}

TEST_F(StoreSyncCoordinatorTest, APassConsolidatesReconcilesCountsAndAnnounces)
{
    auto coordinator = make(false);
    QSignalSpy revisions(coordinator.get(), &StoreSyncCoordinator::revisionChanged);
    // The flag is false again once reconcile() returns, so it can only be seen as true from within
    // a stage.
    consolidator->body = [&] { EXPECT_TRUE(coordinator->isReconciling()); };

    coordinator->reconcile();
    coordinator->reconcile();
    EXPECT_EQ(consolidator->calls, 2);
    EXPECT_EQ(reconciler->calls, 2);
    EXPECT_EQ(coordinator->revision(), 2);
    EXPECT_EQ(revisions.count(), 2);
    // The coordinator names itself as the sender of each post.
    EXPECT_EQ(posts, (QList<const QObject*>{coordinator.get(), coordinator.get()}));
    EXPECT_FALSE(coordinator->isReconciling());
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(CriticalCapture::lines().isEmpty());
}

// A null reconciler is allowed: the pass skips that stage and still completes.
TEST_F(StoreSyncCoordinatorTest, WithoutAReconcilerAPassStillCountsAndAnnounces)
{
    auto coordinator = make(false, false);
    coordinator->reconcile();
    EXPECT_EQ(coordinator->revision(), 1);
    EXPECT_EQ(posts.size(), 1);
}

TEST_F(StoreSyncCoordinatorTest, AFailingStageEndsThePassReportedAndLogged)
{
    struct Case {
        const char* stage;
        bool consolidationFails;
        int reconcilerCalls;
    };
    // When consolidation throws, the category stage is not reached (0 calls). When the category
    // stage throws, it has been called once.
    for (const Case& c : {Case{"bookmark consolidation", true, 0}, Case{"category reconciliation", false, 1}}) {
        CriticalCapture capture;
        CriticalCapture::lines().clear();
        reported.clear();
        posts.clear();
        reconciler->calls = 0;
        // Both bodies refer to this round's case, so they are replaced with empty ones before the
        // round ends.
        consolidator->body = [&] {
            if (c.consolidationFails)
                throw test::SampleError();
        };
        reconciler->body = [&] {
            if (!c.consolidationFails)
                throw CategoryReconciliationError();
        };
        // A new coordinator for each round, so the revision starts at 0 again.
        auto coordinator = make(false);

        coordinator->reconcile();
        EXPECT_EQ(reconciler->calls, c.reconcilerCalls) << c.stage;
        EXPECT_EQ(coordinator->revision(), 0) << c.stage;
        EXPECT_TRUE(posts.isEmpty()) << c.stage;
        EXPECT_FALSE(coordinator->isReconciling()) << c.stage;
        ASSERT_EQ(reported.size(), 1) << c.stage;
        // This list is not cleared between rounds, hence back(). A value of 0 means the reporter
        // ran before the line was logged.
        EXPECT_EQ(linesWhenReported.back(), 0) << c.stage;
        const QString description = c.consolidationFails ? QStringLiteral("SampleError.broken")
                                                         : QStringLiteral("CategoryReconciliationError.dirtyContext");
        // Exactly one line, made of the stage and then the error's own description.
        EXPECT_EQ(CriticalCapture::lines(),
                  QStringList{QStringLiteral("Store sync failed during %1: %2").arg(c.stage, description)});
        // The reporter receives the original exception, so rethrowing it gives the original type.
        if (c.consolidationFails)
            EXPECT_THROW(std::rethrow_exception(reported[0]), test::SampleError);
        else
            EXPECT_THROW(std::rethrow_exception(reported[0]), CategoryReconciliationError);

        // The next pass starts afresh.
        consolidator->body = [] {};
        reconciler->body = [] {};
        coordinator->reconcile();
        EXPECT_EQ(coordinator->revision(), 1) << c.stage;
    }
}

// A standard exception has no library-style description such as "SampleError.broken", so its
// what() text is logged instead.
TEST_F(StoreSyncCoordinatorTest, AnErrorThatIsNoLibraryErrorIsLoggedByItsText)
{
    CriticalCapture capture;
    consolidator->body = [] { throw std::runtime_error("disk on fire"); };
    auto coordinator = make(false);
    coordinator->reconcile();
    EXPECT_EQ(CriticalCapture::lines(), QStringList{"Store sync failed during bookmark consolidation: disk on fire"});
}

// Tries to re-enter at three points: in each stage and while the change is being announced. The
// pass therefore still counts as running during its own post. Were a nested call queued instead of
// dropped, the counts below would exceed 1.
TEST_F(StoreSyncCoordinatorTest, AReconcileFromInsideAPassIsDropped)
{
    auto coordinator = make(false);
    consolidator->body = [&] { coordinator->reconcile(); };
    reconciler->body = [&] { coordinator->reconcile(); };
    center.addObserver(persistentStoreDidChange(), nullptr, [&](const Notification&) { coordinator->reconcile(); });
    coordinator->reconcile();
    EXPECT_EQ(consolidator->calls, 1);
    EXPECT_EQ(coordinator->revision(), 1);
    EXPECT_EQ(posts.size(), 1);
}

TEST_F(StoreSyncCoordinatorTest, RevisionAnnouncesOnlyNewValues)
{
    auto coordinator = make(false);
    QSignalSpy revisions(coordinator.get(), &StoreSyncCoordinator::revisionChanged);
    // The revision is already 0, so setting it again emits nothing.
    coordinator->setRevision(0);
    EXPECT_EQ(revisions.count(), 0);
    coordinator->setRevision(41);
    coordinator->setRevision(41);
    EXPECT_EQ(revisions.count(), 1);
    // A pass adds one to the current value, whatever set it: 41 becomes 42.
    coordinator->reconcile();
    EXPECT_EQ(coordinator->revision(), 42);
    // Reads the value through Qt's property system, which needs the property to be declared under
    // this name.
    EXPECT_EQ(coordinator->property("revision").toLongLong(), 42);
}

TEST_F(StoreSyncCoordinatorTest, StopIsFinalAndRemovesTheObserver)
{
    auto coordinator = make(true);
    EXPECT_TRUE(coordinator->isObserving());
    // The fixture's observer plus the coordinator's.
    EXPECT_EQ(center.observerCount(), 2);
    // One pass before the stop gives a count of 1, which must then stay unchanged.
    coordinator->reconcile();
    QSignalSpy stopped(coordinator.get(), &StoreSyncCoordinator::isStoppedChanged);

    coordinator->stop();
    // The second stop has no effect, so the signal is seen once.
    coordinator->stop();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(coordinator->isStopped());
    EXPECT_FALSE(coordinator->isObserving());
    EXPECT_EQ(center.observerCount(), 1);
    // Both ways into a pass are tried after the stop, the direct call and the remote change, and
    // neither runs one.
    coordinator->reconcile();
    center.post(RemoteChangeObserver::notificationName());
    EXPECT_EQ(consolidator->calls, 1);
    EXPECT_EQ(coordinator->revision(), 1);
}

TEST_F(StoreSyncCoordinatorTest, EachRemoteChangeRunsOnePassOnlyWhenObserving)
{
    auto quiet = make(false);
    EXPECT_FALSE(quiet->isObserving());
    EXPECT_EQ(center.observerCount(), 1);
    center.post(RemoteChangeObserver::notificationName());
    EXPECT_EQ(quiet->revision(), 0);
    // Removed before the observing coordinator is made, so that the posts counted below can only
    // come from the latter.
    quiet.reset();

    auto coordinator = make(true);
    QObject someContainer;
    // The sender is no filter: a change posted with an object and one posted without both start a
    // pass.
    center.post(RemoteChangeObserver::notificationName(), &someContainer);
    center.post(RemoteChangeObserver::notificationName());
    EXPECT_EQ(coordinator->revision(), 2);
    EXPECT_EQ(posts.size(), 2);
}

TEST_F(StoreSyncCoordinatorTest, ARealPassLeavesTheContextCleanForTheCategoryPass)
{
    test::LibraryFixture library;
    library.seedBuiltIns();
    SqliteBookmarkRepository repository(library.context, library.clock);
    // Two pairs of duplicates: the first pair differs in host case and fragment, the second in a
    // trailing slash.
    library.bookmark({.urlString = "https://example.com/a", .createdAt = Date(1)});
    library.bookmark({.urlString = "https://EXAMPLE.com/a#top", .createdAt = Date(2)});
    library.bookmark({.urlString = "https://example.com/b", .createdAt = Date(3)});
    library.bookmark({.urlString = "https://example.com/b/", .createdAt = Date(4)});
    library.context.save();
    // Captured by reference, so it must be declared before the coordinator and outlive it.
    bool refuse = true;
    StoreSyncCoordinator coordinator(
        std::make_shared<SyncedDuplicateConsolidator>(
            repository, library.context,
            [&](const SyncedBookmarkMergeResult&, const QList<SyncedBookmarkRecord>&) {
                // Refuses the first merge it is asked about and accepts the rest, since exchange
                // returns the old value: true gives false once, and from then on false gives true.
                return !std::exchange(refuse, false);
            }),
        std::make_shared<CategoryReconciliationService>(library.context, library.clock, nullptr), center, false,
        [this](std::exception_ptr error) { reported.append(error); });

    coordinator.reconcile();
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(coordinator.revision(), 1);
    // One pair was refused and the other merged, so 4 bookmarks become 3. The refusal is not an
    // error, and the pass goes on to count.
    EXPECT_EQ(library.context.fetch<Bookmark>().size(), 3);
    coordinator.reconcile();
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(coordinator.revision(), 2);
    // The pair left over is merged by the second pass, 3 to 2, and nothing stays unsaved in the
    // shared context.
    EXPECT_EQ(library.context.fetch<Bookmark>().size(), 2);
    EXPECT_FALSE(library.context.hasChanges());
}

TEST_F(StoreSyncCoordinatorTest, ASecondContainerSavingToTheFileTriggersOnePass)
{
    test::ScratchDirectory scratch;
    const auto configuration = ModelConfiguration::file(scratch.file("Pellora.store"));
    // Two containers on the same file act like two processes; the watcher belongs to the first,
    // the saves come from the second.
    auto library = ModelContainer::open(PersistenceController::schema(), configuration);
    auto other = ModelContainer::open(PersistenceController::schema(), configuration);
    auto watcher = library->observeRemoteChanges(center, milliseconds(5));
    // Counts changes independently of the coordinator, so the test can tell that one arrived even
    // when no coordinator exists.
    int remoteChanges = 0;
    QObject::connect(watcher.get(), &RemoteChangeObserver::remoteChange, [&] { ++remoteChanges; });
    const auto saveThroughOther = [&] {
        ModelContext context(other);
        context.insert(Bookmark::make({.urlString = "https://example.com/"}));
        context.save();
    };

    auto coordinator = make(true);
    saveThroughOther();
    ASSERT_TRUE(test::spinUntil([&] { return coordinator->revision() == 1; }));
    ASSERT_TRUE(test::spinUntil([&] { return remoteChanges == 1; }));
    // Lets the event loop turn some more, so that a second pass for the same save would have time
    // to show up.
    test::spinTurns(20);
    EXPECT_EQ(consolidator->calls, 1);

    coordinator.reset();
    // Destroying the coordinator without stop() must also remove its observer, leaving the
    // fixture's.
    EXPECT_EQ(center.observerCount(), 1);
    saveThroughOther();
    // Waits until the second save has been noticed; only then does an unchanged call count mean
    // that no pass ran.
    ASSERT_TRUE(test::spinUntil([&] { return remoteChanges == 2; }));
    EXPECT_EQ(consolidator->calls, 1);
}

}  // namespace
}  // namespace pellora
