/*
 * Builds AppDependencies, the object that wires the Mac app together, from a fixture environment
 * and checks which services a launch gets. Arguments, environment variables and files on disk go
 * in, and the tests then look at the concrete types and shared pointers that come out. Other tests
 * cover seeding, hooks that outlive the coordinator, a deletion stopped by a failing cleanup, and
 * the retries while another opener holds the store's lock. The root is torn down and the event
 * loop turned before the fixture goes or a second launch is built.
 */
#include "PelloraMac/Shell/AppDependencies.h"

#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecorder.h"
#include "PelloraKit/Extraction/BookmarkEnrichmentService.h"
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/LibraryAI/SystemModelSummarizer.h"
#include "PelloraKit/LibraryAI/UnavailableSummarizer.h"
#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraKit/SeedData/SeedData.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/AvailableIsolatedTestSummarizer.h"
#include "PelloraMac/Shell/BookmarkProcessingCoordinator.h"
#include "PelloraMac/Shell/IsolatedResummarizationPageFetcher.h"
#include "PelloraMac/Shell/IsolatedTestPageFetcher.h"
#include "PelloraMac/Shell/PerformanceDiagnosticsRecorder.h"
#include "PelloraMac/Shell/ResummarizationContentIsolatedTestSummarizer.h"
#include "PelloraMac/Shell/SuspendedIsolatedTestPageFetcher.h"
#include "PelloraMac/Shell/SuspendedIsolatedTestSummarizer.h"
#include "PelloraMac/Shell/TelemetrySession.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PerformanceTraceBackEnd.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/ModelContext.h"
#include "tests/fixtures/PelloraMac/AppEnvironmentFixture.h"
#include "tests/support/AsyncTestSupport.h"

#include <QFile>
#include <QUrl>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace pellora {
namespace {

// These three enums name the possible outcomes, so that the table below can state an expected type
// as a plain value.
enum class SessionKind { none, primary, preview };
enum class FetcherKind { production, isolated, suspended, resummarization };
enum class SummarizerKind { production, unavailable, available, content, suspended };

// The cast gives null for a null fetcher too, so an empty pointer matches no type.
template <typename T>
bool is(const std::shared_ptr<PageFetcher>& fetcher)
{
    return dynamic_cast<T*>(fetcher.get()) != nullptr;
}

FetcherKind fetcherKind(const std::shared_ptr<PageFetcher>& fetcher)
{
    if (is<HttpPageFetcher>(fetcher))
        return FetcherKind::production;
    if (is<SuspendedIsolatedTestPageFetcher>(fetcher))
        return FetcherKind::suspended;
    if (is<IsolatedResummarizationPageFetcher>(fetcher))
        return FetcherKind::resummarization;
    // Whatever matched nothing above must be the isolated fetcher. EXPECT is used because ASSERT
    // needs a function that returns void, so an unknown type is reported as a failure and still
    // returned as isolated.
    EXPECT_TRUE(is<IsolatedTestPageFetcher>(fetcher));
    return FetcherKind::isolated;
}

template <typename T>
bool isSummarizer(const std::shared_ptr<Summarizer>& summarizer)
{
    return dynamic_cast<T*>(summarizer.get()) != nullptr;
}

// Works like fetcherKind, with the unavailable summariser as the remaining case that is checked
// before it is returned.
SummarizerKind summarizerKind(const std::shared_ptr<Summarizer>& summarizer)
{
    if (isSummarizer<SystemModelSummarizer>(summarizer))
        return SummarizerKind::production;
    if (isSummarizer<AvailableIsolatedTestSummarizer>(summarizer))
        return SummarizerKind::available;
    if (isSummarizer<ResummarizationContentIsolatedTestSummarizer>(summarizer))
        return SummarizerKind::content;
    if (isSummarizer<SuspendedIsolatedTestSummarizer>(summarizer))
        return SummarizerKind::suspended;
    EXPECT_TRUE(isSummarizer<UnavailableSummarizer>(summarizer));
    return SummarizerKind::unavailable;
}

class AppDependenciesTest : public testing::Test {
protected:
    // Declared before the root, so it is destroyed after it, and the paths and clock it supplies
    // outlive the objects that use them.
    test::AppEnvironmentFixture fixture;
    std::unique_ptr<AppDependencies> root;

    ~AppDependenciesTest() override
    {
        // The root goes first and the loop is then turned, so that work it left queued runs while
        // the fixture still exists.
        root.reset();
        test::spinTurns(20);
    }

    // The shared container's folder as it lies under the fixture's home. The lock tests need it
    // before any root has been built.
    QString groupDirectory() const
    {
        return fixture.home.path() + QStringLiteral("/data/") + AppGroupConstants::appGroupIdentifier();
    }
    QString storePath() const { return groupDirectory() + u'/' + QString::fromLatin1(AppGroupConstants::storeName); }

    // The new root is constructed before the assignment destroys the old one. A test that wants a
    // second launch therefore resets the root first, or two would be alive at once. The returned
    // reference is valid only until that reset.
    AppDependencies& build(QStringList arguments = {}, QProcessEnvironment environment = {})
    {
        root = std::make_unique<AppDependencies>(fixture.make(std::move(arguments), std::move(environment)),
                                                 AppDependencies::Options{});
        return *root;
    }
};

// The name, arguments, environment and optionsFile describe the launch, and the other fields are
// what it must produce.
struct ModeCase {
    const char* name;
    QStringList arguments;
    std::vector<std::pair<QString, QString>> environment;
    // Whether a TelemetryKit.json is put into the bundle folder before the launch.
    bool optionsFile;
    // Also decides the expected isTestRun(), which must be the opposite.
    bool onDisk;
    SessionKind session;
    FetcherKind fetcher;
    bool knownURLIndex;
    // True in one row only: it takes the options file, a launch that is not a test run, and no
    // preview variable.
    bool reportsCrashes;
    SummarizerKind summarizer;
};

TEST_F(AppDependenciesTest, LaunchSwitchesChooseStoreSessionServicesAndReporting)
{
    // Either -uiTesting or XCTestConfigurationFilePath makes a test run with a store in memory.
    // -companionUITesting counts only beside -uiTesting, where it gives a preview session; alone
    // it changes nothing, and with the test configuration there is no session. Both
    // re-summarisation switches pick their own fetcher, even over -uiTestingSuspendPageFetch. The
    // content summariser also needs -uiTestingAIAvailable, while the suspended one does not.
    const std::vector<ModeCase> cases = {
        {.name = "no switches",
         .arguments = {},
         .environment = {},
         .optionsFile = false,
         .onDisk = true,
         .session = SessionKind::primary,
         .fetcher = FetcherKind::production,
         .knownURLIndex = true,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::production},
        {.name = "no switches, kit options",
         .arguments = {},
         .environment = {},
         .optionsFile = true,
         .onDisk = true,
         .session = SessionKind::primary,
         .fetcher = FetcherKind::production,
         .knownURLIndex = true,
         .reportsCrashes = true,
         .summarizer = SummarizerKind::production},
        {.name = "companion UI testing alone",
         .arguments = {"-companionUITesting"},
         .environment = {},
         .optionsFile = false,
         .onDisk = true,
         .session = SessionKind::primary,
         .fetcher = FetcherKind::production,
         .knownURLIndex = true,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::production},
        {.name = "UI testing",
         .arguments = {"-uiTesting"},
         .environment = {},
         .optionsFile = true,
         .onDisk = false,
         .session = SessionKind::none,
         .fetcher = FetcherKind::isolated,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::unavailable},
        {.name = "preview companion, empty",
         .arguments = {"-uiTesting", "-companionUITesting", "-companionEmpty"},
         .environment = {},
         .optionsFile = false,
         .onDisk = false,
         .session = SessionKind::preview,
         .fetcher = FetcherKind::isolated,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::unavailable},
        {.name = "test configuration",
         .arguments = {"-companionUITesting"},
         .environment = {{"XCTestConfigurationFilePath", "/x"}},
         .optionsFile = true,
         .onDisk = false,
         .session = SessionKind::none,
         .fetcher = FetcherKind::isolated,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::unavailable},
        {.name = "suspended fetch",
         .arguments = {"-uiTesting", "-uiTestingSuspendPageFetch"},
         .environment = {},
         .optionsFile = false,
         .onDisk = false,
         .session = SessionKind::none,
         .fetcher = FetcherKind::suspended,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::unavailable},
        {.name = "re-summarisation wins",
         .arguments = {"-uiTesting", "-uiTestingSuspendPageFetch", "-uiTestingSuspendResummarization"},
         .environment = {},
         .optionsFile = false,
         .onDisk = false,
         .session = SessionKind::none,
         .fetcher = FetcherKind::resummarization,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::suspended},
        {.name = "previews",
         .arguments = {},
         .environment = {{"XCODE_RUNNING_FOR_PREVIEWS", "1"}},
         .optionsFile = true,
         .onDisk = true,
         .session = SessionKind::primary,
         .fetcher = FetcherKind::production,
         .knownURLIndex = true,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::production},
        {.name = "re-summarisation content without AI",
         .arguments = {"-uiTesting", "-uiTestingResummarizationContent"},
         .environment = {},
         .optionsFile = false,
         .onDisk = false,
         .session = SessionKind::none,
         .fetcher = FetcherKind::resummarization,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::unavailable},
        {.name = "re-summarisation content with AI",
         .arguments = {"-uiTesting", "-uiTestingResummarizationContent", "-uiTestingAIAvailable"},
         .environment = {},
         .optionsFile = false,
         .onDisk = false,
         .session = SessionKind::none,
         .fetcher = FetcherKind::resummarization,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::content},
        {.name = "AI available",
         .arguments = {"-uiTesting", "-uiTestingAIAvailable"},
         .environment = {},
         .optionsFile = false,
         .onDisk = false,
         .session = SessionKind::none,
         .fetcher = FetcherKind::isolated,
         .knownURLIndex = false,
         .reportsCrashes = false,
         .summarizer = SummarizerKind::available},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own home and bundle, so an options file or store from one row cannot
        // affect the next.
        test::AppEnvironmentFixture local;
        if (c.optionsFile) {
            QFile options(local.bundle() + QStringLiteral("/TelemetryKit.json"));
            QDir().mkpath(local.bundle());
            ASSERT_TRUE(options.open(QIODevice::WriteOnly));
            options.write(R"({"appID":"local"})");
        }
        // Starts empty and not as a copy of the system's, so variables set where the tests run
        // cannot change a row's outcome.
        QProcessEnvironment environment;
        for (const auto& [key, value] : c.environment)
            environment.insert(key, value);
        {
            // Lives in an inner scope so that it is gone before the loop is turned below, while
            // the row's fixture still exists.
            AppDependencies built(local.make(c.arguments, environment), {});
            // A store held in memory has an empty file path.
            EXPECT_EQ(!built.persistence()->container()->filePath().isEmpty(), c.onDisk);
            EXPECT_EQ(built.isTestRun(), !c.onDisk);
            const auto& session = built.companion();
            // A session that is not a preview is taken as primary here, and the check below
            // confirms that it really is.
            const SessionKind kind
                = !session ? SessionKind::none : (session->isPreview() ? SessionKind::preview : SessionKind::primary);
            EXPECT_EQ(kind, c.session);
            if (session && !session->isPreview()) {
                EXPECT_TRUE(session->isPrimary());
            }
            EXPECT_EQ(fetcherKind(built.fetcher()), c.fetcher);
            // One summariser behind the summarisation service and the coordinator's answer.
            EXPECT_EQ(summarizerKind(built.summarizer()), c.summarizer);
            // Compares pointers: the coordinator must hold the very objects the root hands out,
            // not equal copies of its own.
            EXPECT_EQ(built.processingCoordinator()->summarizer(), built.summarizer());
            EXPECT_EQ(built.processingCoordinator()->summarization(), built.summarization());
            EXPECT_NE(built.processingCoordinator()->resummarization(), nullptr);
            EXPECT_EQ(built.processingCoordinator()->isSummarizerAvailable(), built.summarizer()->isAvailable());
            EXPECT_EQ(built.knownBookmarkURLIndex() != nullptr, c.knownURLIndex);
            EXPECT_EQ(built.reportsCrashes(), c.reportsCrashes);
            ASSERT_TRUE(built.inboxImporter());
            ASSERT_TRUE(built.sharedBookmarkInbox());
            if (!c.onDisk) {
                // Test runs keep their folders in the private temporary directory, never in /tmp.
                EXPECT_TRUE(built.sharedBookmarkInbox()->directoryURL().startsWith(
                    built.environment().paths.temporaryDirectory() + QStringLiteral("/pellora-ui-testing-inbox-")));
                // A test run must not even create the app group folder that a production launch
                // keeps its store in.
                EXPECT_FALSE(QFile::exists(local.home.path() + QStringLiteral("/data/")
                                           + AppGroupConstants::appGroupIdentifier()));
            }
        }
        test::spinTurns(20);
    }
}

TEST_F(AppDependenciesTest, SeedInboxEnqueuesTheFirstShareOnlyUnderUITesting)
{
    AppDependencies& built = build({"-uiTesting", "-uiTestingSeedInbox"});
    const auto drafts = built.sharedBookmarkInbox()->pendingDrafts();
    // Stops here on a wrong count, since the checks below index the first draft.
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].title, QStringLiteral("【Inbox】はじめての共有"));
    EXPECT_EQ(QUrl(drafts[0].urlString).path(), QStringLiteral("/first-share"));
    EXPECT_EQ(drafts[0].inputContext.origin, SharedInputOrigin::unknown);
    EXPECT_FALSE(drafts[0].sourceText.has_value());
    // An exact comparison works because the draft takes its time from the fixture's clock.
    EXPECT_EQ(drafts[0].createdAt, fixture.clock->now());

    root.reset();
    test::spinTurns(20);
    // The seed switch without -uiTesting must be ignored, so a production launch starts with an
    // empty inbox.
    AppDependencies& production = build({"-uiTestingSeedInbox"});
    EXPECT_TRUE(production.sharedBookmarkInbox()->pendingDrafts().empty());
}

TEST_F(AppDependenciesTest, SeedsRunUnderUITestingAfterTheLaunchPasses)
{
    // All three seed switches are given together, so the counts below are totals over all the
    // seeds.
    AppDependencies& built
        = build({"-uiTesting", "-uiTestingSeedQueue", "-uiTestingSeedBookmarks", "-uiTestingSeedCategories"});
    const auto bookmarks = built.repository()->fetchBookmarks();
    EXPECT_EQ(bookmarks.size(), 7);
    // The eleven built-in categories of the reconciliation, then the four seeded ones.
    EXPECT_EQ(built.modelContext().fetch<SavedCategory>().size(), 15u);
    const auto summary = built.repository()->bookmark(SeedData::summaryBookmarkID);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->processingStatusRaw(), QStringLiteral("ready"));
    // Seeded after the retention pass, which would have dropped a ready bookmark's text.
    EXPECT_EQ(summary->sourceText(), QStringLiteral("SwiftUI は宣言的 UI フレームワークです。"));
    const auto moved = built.repository()->bookmark(SeedData::categoryMoveBookmarkID);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->createdAt(), SeedData::categoryBaseTime);
    EXPECT_EQ(moved->categoryAssignmentSourceRaw(), QStringLiteral("manual"));

    root.reset();
    test::spinTurns(20);
    // The same switches without -uiTesting seed nothing: no bookmarks, and of the fifteen
    // categories only the eleven built-in ones.
    AppDependencies& production = build({"-uiTestingSeedQueue", "-uiTestingSeedBookmarks", "-uiTestingSeedCategories"});
    EXPECT_TRUE(production.repository()->fetchBookmarks().isEmpty());
    EXPECT_EQ(production.modelContext().fetch<SavedCategory>().size(), 11u);
    // The one-time tag normalisation ran and is remembered in the standard suite.
    EXPECT_EQ(TypedDefaults::standard(production.environment().paths)
                  ->integerValue(QStringLiteral("tagNormalizationPolicyVersion")),
              1);
}

TEST_F(AppDependenciesTest, SessionHooksHoldTheCoordinatorWeakly)
{
    // Gives a preview session and an available summariser, so the availability hook has a definite
    // answer to pass on.
    AppDependencies& built = build({"-uiTesting", "-companionUITesting", "-uiTestingAIAvailable"});
    const auto& session = *built.companion();
    const QUuid bookmark = Uuid::random();
    // The first call returns the hook and the second one runs it. The answer is optional, so that
    // unknown can be told apart from unavailable.
    EXPECT_EQ(session.localAIAvailability()(), std::optional<bool>(true));
    EXPECT_EQ(session.localExecution()(bookmark), LocalProcessingExecutionState::idle());

    // A phase reported by the enrichment service must reach the coordinator, and this single
    // change brings its revision to 1.
    built.enrichment()->onPhaseChange(bookmark, BookmarkProcessingPhase::fetching);
    EXPECT_EQ(built.processingCoordinator()->phases().at(bookmark), BookmarkProcessingPhase::fetching);
    EXPECT_EQ(built.processingCoordinator()->revision(), 1);

    // Drops the coordinator while the session and the services live on. The hooks must stay
    // callable and answer unknown and idle, which they could not do if they kept the coordinator
    // alive or held a plain pointer to it.
    root->releaseProcessingCoordinatorForTesting();
    EXPECT_EQ(session.localAIAvailability()(), std::nullopt);
    EXPECT_EQ(session.localExecution()(bookmark), LocalProcessingExecutionState::idle());
    built.enrichment()->onPhaseChange(bookmark, std::nullopt);  // neutral once the target is gone
}

TEST_F(AppDependenciesTest, TestRunWithoutASessionStillInstallsNeutralHooks)
{
    AppDependencies& built = build({"-uiTesting"});
    ASSERT_FALSE(built.companion());
    // The hook must be set even without a session, and calling it for an unknown bookmark must do
    // no harm.
    ASSERT_TRUE(built.repository()->willDelete);
    built.repository()->willDelete(Uuid::random());
    ASSERT_TRUE(built.processingCoordinator()->onSourceReady());
}

TEST_F(AppDependenciesTest, AFailingSessionCleanupStopsTheDeletion)
{
    const QString cloud = fixture.home.path() + QStringLiteral("/data/pellora-cloud");
    const QString container = CloudContainer::directory(AppGroupConstants::cloudContainerIdentifier(), cloud);
    // The account file has to be there before the launch, because the session gets a binding only
    // when it finds an available account.
    FileSystem::createDirectories(container, FileSystem::DirectoryPermissions::OwnerOnly);
    CloudAccount::write(container + u'/' + CloudAccount::fileName(),
                        {CloudAccountStatus::available, QStringLiteral("_user")});
    AppDependencies& built = build();
    CompanionSession& session = *built.companion();
    session.start();
    // The binding is made asynchronously, and its scope is needed for the path of the hand-off
    // file.
    ASSERT_TRUE(test::spinUntil([&] { return session.binding().has_value(); }));
    // No hand-off store is open yet, so the session has to read the file planted below and cannot
    // answer from memory.
    ASSERT_TRUE(session.handoffStores().empty());
    // The account's hand-off file is unreadable, so the session cannot drop the bookmark's hand-offs.
    const QString scope
        = CompanionScopeDirectory::path(session.environment().companionDirectory(), session.binding()->scope);
    FileSystem::createDirectories(scope, FileSystem::DirectoryPermissions::OwnerOnly);
    FileSystem::writeAtomically(scope + QStringLiteral("/source-handoffs.json"), "not a store");

    const auto bookmark = Bookmark::make({.urlString = QStringLiteral("https://example.com/a"),
                                          .title = QStringLiteral("A"),
                                          .createdAt = fixture.clock->now()});
    built.repository()->save(bookmark);
    // The session's cleanup runs as part of the deletion, and its error must reach the caller. The
    // bookmark is still in the library afterwards, so nothing is half deleted.
    EXPECT_ANY_THROW(built.repository()->deleteBookmark(bookmark));
    EXPECT_TRUE(built.repository()->bookmark(bookmark->id()));
}

// Outside test runs a telemetry session with a performance monitor has the services' events
// traced on their way to the recorder; test runs keep the plain recorder.
TEST_F(AppDependenciesTest, APerformanceMonitorTracesTheServiceDiagnosticsOutsideTestRuns)
{
    test::PerformanceTraceBackEnd backEnd;
    const auto monitor = backEnd.makeMonitor();
    // Pairs the launch arguments with whether tracing is expected.
    for (const auto& [arguments, traced] : {std::pair{QStringList{}, true}, {QStringList{"-uiTesting"}, false}}) {
        SCOPED_TRACE(traced);
        AppEnvironment environment = fixture.make(arguments);
        // The paths are read here for the consent store, before the environment is moved into the
        // root below.
        auto session = std::make_shared<TelemetrySession>(
            std::make_unique<TelemetryConsentStore>(TypedDefaults::standard(environment.paths), QStringLiteral("US")),
            std::make_shared<NoopTelemetryClient>(), nullptr, monitor);
        AppDependencies::Options options;
        options.telemetrySession = session;
        root = std::make_unique<AppDependencies>(std::move(environment), std::move(options));
        const std::shared_ptr<ProcessingDiagnosticsRecording> recorder = root->diagnosticsRecorder();
        // The cast is null unless the services were given the tracing wrapper.
        const auto* tracing = dynamic_cast<PerformanceDiagnosticsRecorder*>(root->serviceDiagnostics().get());
        ASSERT_EQ(tracing != nullptr, traced);
        if (!traced) {
            // In a test run the services get the very recorder the root exposes, with nothing in
            // between.
            EXPECT_EQ(root->serviceDiagnostics(), recorder);
        } else {
            // The wrapper must pass events on to that same recorder, so tracing adds to the
            // diagnostics and does not replace them.
            EXPECT_EQ(tracing->underlying(), recorder);
            const QUuid bookmark = Uuid::random();
            root->serviceDiagnostics()->record(
                ProcessingDiagnosticsEvent::phaseStarted(BookmarkProcessingPhase::fetching),
                ProcessingDiagnosticsContext::bookmark(bookmark));
            // The recorded fetching phase must show up in the monitor as the active phase of this
            // bookmark.
            EXPECT_EQ(monitor->activePhase(bookmark), ProcessingPerformanceMonitor::Phase::fetch);
        }
        // Ends the first launch before the next pass builds another root in the same fixture.
        root.reset();
        test::spinTurns(20);
    }
}

// Plays another opener of the store by holding an exclusive lock on the library's lock file. Such
// a lock belongs to the open file description and not to the process, so it also shuts out the
// code under test, which opens the file again in this same process.
class StoreLock {
public:
    explicit StoreLock(const QString& directory)
    {
        // No root has been built yet, so the folder may not exist.
        QDir().mkpath(directory);
        const QByteArray path
            = QFile::encodeName(directory + u'/' + QString::fromLatin1(LocalLibraryMigration::lockFileName));
        // Creates the file if needed. O_CLOEXEC keeps a program started meanwhile from inheriting
        // the descriptor, which would keep the lock held after release().
        descriptor_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor_, 0);
        // LOCK_NB makes a lock that is already taken fail the check at once and not hang the test.
        EXPECT_EQ(::flock(descriptor_, LOCK_EX | LOCK_NB), 0);
    }
    ~StoreLock() { release(); }
    // Closing the only descriptor gives the lock up. Setting it to -1 makes a second call do
    // nothing, which matters when a test has released the lock before the destructor runs.
    void release()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_ = -1;
};

TEST_F(AppDependenciesTest, AStoreLockHeldBrieflyByAnotherOpenerIsWaitedFor)
{
    StoreLock lock(groupDirectory());
    // Released during the third pause, as the share tool finishing its open 300 ms later.
    fixture.onSleep = [&] {
        // The pause under way is already counted, so tries one to three fail, the lock is dropped
        // during the third pause and the fourth try opens the store. That makes three pauses in
        // all.
        if (fixture.sleeps.size() == 3)
            lock.release();
    };
    build();
    EXPECT_EQ(fixture.sleeps.size(), 3u);
    for (const auto pause : fixture.sleeps)
        EXPECT_EQ(pause, std::chrono::milliseconds(100));
    EXPECT_TRUE(QFile::exists(storePath()));
}

TEST_F(AppDependenciesTest, AStoreLockHeldThroughoutFailsAfterTwentyTries)
{
    StoreLock lock(groupDirectory());
    // Caught by hand and not with EXPECT_THROW, because the error's case has to be checked as
    // well.
    try {
        build();
        FAIL() << "the store opened under a held lock";
    } catch (const LocalLibraryMigration::MigrationError& failure) {
        EXPECT_EQ(failure.errorCase(), LocalLibraryMigration::MigrationError::Case::lockUnavailable);
    }
    // The pauses lie between the tries and none follows the last, so there is one fewer than there
    // are tries.
    EXPECT_EQ(fixture.sleeps.size(), std::size_t(AppDependencies::persistenceAttempts - 1));
}

TEST_F(AppDependenciesTest, AnyOtherStoreFailureEndsTheBuildAtOnce)
{
    // This failure has nothing to do with the lock. Waiting could not cure it, so the build must
    // throw without a single pause.
    QDir().mkpath(storePath());  // a directory where the store file belongs
    EXPECT_ANY_THROW(build());
    EXPECT_TRUE(fixture.sleeps.empty());
}

}  // namespace
}  // namespace pellora
