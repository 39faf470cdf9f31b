#include "PelloraMac/Shell/AppDependencies.h"

#include "AppEnvironmentFixture.h"
#include "PelloraKit/Extraction/BookmarkEnrichmentService.h"
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/BookmarkProcessingCoordinator.h"
#include "PelloraMac/Shell/IsolatedResummarizationPageFetcher.h"
#include "PelloraMac/Shell/IsolatedTestPageFetcher.h"
#include "PelloraMac/Shell/SuspendedIsolatedTestPageFetcher.h"
#include "PelloraShareCore/Identity/AppGroupConstants.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContainer.h"
#include "support/AsyncTestSupport.h"

#include <QFile>
#include <QUrl>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace pellora {
namespace {

enum class SessionKind { none, primary, preview };
enum class FetcherKind { production, isolated, suspended, resummarization };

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
    EXPECT_TRUE(is<IsolatedTestPageFetcher>(fetcher));
    return FetcherKind::isolated;
}

class AppDependenciesTest : public testing::Test {
protected:
    test::AppEnvironmentFixture fixture;
    std::unique_ptr<AppDependencies> root;

    ~AppDependenciesTest() override
    {
        root.reset();
        test::spinTurns(20);
    }

    QString groupDirectory() const
    {
        return fixture.home.path() + QStringLiteral("/data/") + AppGroupConstants::appGroupIdentifier();
    }
    QString storePath() const { return groupDirectory() + u'/' + QString::fromLatin1(AppGroupConstants::storeName); }

    AppDependencies& build(QStringList arguments = {}, QProcessEnvironment environment = {})
    {
        root = std::make_unique<AppDependencies>(fixture.make(std::move(arguments), std::move(environment)),
                                                 AppDependencies::Options{});
        return *root;
    }
};

struct ModeCase {
    const char* name;
    QStringList arguments;
    std::vector<std::pair<QString, QString>> environment;
    bool optionsFile;
    bool onDisk;
    SessionKind session;
    FetcherKind fetcher;
    bool knownURLIndex;
    bool reportsCrashes;
};

TEST_F(AppDependenciesTest, LaunchSwitchesChooseStoreSessionServicesAndReporting)
{
    const std::vector<ModeCase> cases = {
        {"no switches", {}, {}, false, true, SessionKind::primary, FetcherKind::production, true, false},
        {"no switches, kit options", {}, {}, true, true, SessionKind::primary, FetcherKind::production, true, true},
        {"companion UI testing alone",
         {"-companionUITesting"},
         {},
         false,
         true,
         SessionKind::primary,
         FetcherKind::production,
         true,
         false},
        {"UI testing", {"-uiTesting"}, {}, true, false, SessionKind::none, FetcherKind::isolated, false, false},
        {"preview companion, empty",
         {"-uiTesting", "-companionUITesting", "-companionEmpty"},
         {},
         false,
         false,
         SessionKind::preview,
         FetcherKind::isolated,
         false,
         false},
        {"test configuration",
         {"-companionUITesting"},
         {{"XCTestConfigurationFilePath", "/x"}},
         true,
         false,
         SessionKind::none,
         FetcherKind::isolated,
         false,
         false},
        {"suspended fetch",
         {"-uiTesting", "-uiTestingSuspendPageFetch"},
         {},
         false,
         false,
         SessionKind::none,
         FetcherKind::suspended,
         false,
         false},
        {"re-summarisation wins",
         {"-uiTesting", "-uiTestingSuspendPageFetch", "-uiTestingSuspendResummarization"},
         {},
         false,
         false,
         SessionKind::none,
         FetcherKind::resummarization,
         false,
         false},
        {"previews",
         {},
         {{"XCODE_RUNNING_FOR_PREVIEWS", "1"}},
         true,
         true,
         SessionKind::primary,
         FetcherKind::production,
         true,
         false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::AppEnvironmentFixture local;
        if (c.optionsFile) {
            QFile options(local.bundle() + QStringLiteral("/TelemetryKit.json"));
            QDir().mkpath(local.bundle());
            ASSERT_TRUE(options.open(QIODevice::WriteOnly));
            options.write(R"({"appID":"local"})");
        }
        QProcessEnvironment environment;
        for (const auto& [key, value] : c.environment)
            environment.insert(key, value);
        {
            AppDependencies built(local.make(c.arguments, environment), {});
            EXPECT_EQ(!built.persistence()->container()->filePath().isEmpty(), c.onDisk);
            EXPECT_EQ(built.isTestRun(), !c.onDisk);
            const auto& session = built.companion();
            const SessionKind kind
                = !session ? SessionKind::none : (session->isPreview() ? SessionKind::preview : SessionKind::primary);
            EXPECT_EQ(kind, c.session);
            if (session && !session->isPreview()) {
                EXPECT_TRUE(session->isPrimary());
            }
            EXPECT_EQ(fetcherKind(built.fetcher()), c.fetcher);
            EXPECT_EQ(built.knownBookmarkURLIndex() != nullptr, c.knownURLIndex);
            EXPECT_EQ(built.reportsCrashes(), c.reportsCrashes);
            ASSERT_TRUE(built.inboxImporter());
            ASSERT_TRUE(built.sharedBookmarkInbox());
            if (!c.onDisk) {
                // Test runs keep their folders in the private temporary directory, never in /tmp.
                EXPECT_TRUE(built.sharedBookmarkInbox()->directoryURL().startsWith(
                    built.environment().paths.temporaryDirectory() + QStringLiteral("/pellora-ui-testing-inbox-")));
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
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].title, QStringLiteral("【Inbox】はじめての共有"));
    EXPECT_EQ(QUrl(drafts[0].urlString).path(), QStringLiteral("/first-share"));
    EXPECT_EQ(drafts[0].inputContext.origin, SharedInputOrigin::unknown);
    EXPECT_FALSE(drafts[0].sourceText.has_value());
    EXPECT_EQ(drafts[0].createdAt, fixture.clock->now());

    root.reset();
    test::spinTurns(20);
    AppDependencies& production = build({"-uiTestingSeedInbox"});
    EXPECT_TRUE(production.sharedBookmarkInbox()->pendingDrafts().empty());
}

TEST_F(AppDependenciesTest, SessionHooksHoldTheCoordinatorWeakly)
{
    AppDependencies& built = build({"-uiTesting", "-companionUITesting", "-uiTestingAIAvailable"});
    const auto& session = *built.companion();
    const QUuid bookmark = Uuid::random();
    EXPECT_EQ(session.localAIAvailability()(), std::optional<bool>(true));
    EXPECT_EQ(session.localExecution()(bookmark), LocalProcessingExecutionState::idle());

    built.enrichment()->onPhaseChange(bookmark, BookmarkProcessingPhase::fetching);
    EXPECT_EQ(built.processingCoordinator()->phases().at(bookmark), BookmarkProcessingPhase::fetching);
    EXPECT_EQ(built.processingCoordinator()->revision(), 1);

    root->releaseProcessingCoordinatorForTesting();
    EXPECT_EQ(session.localAIAvailability()(), std::nullopt);
    EXPECT_EQ(session.localExecution()(bookmark), LocalProcessingExecutionState::idle());
    built.enrichment()->onPhaseChange(bookmark, std::nullopt);  // neutral once the target is gone
}

TEST_F(AppDependenciesTest, TestRunWithoutASessionStillInstallsNeutralHooks)
{
    AppDependencies& built = build({"-uiTesting"});
    ASSERT_FALSE(built.companion());
    ASSERT_TRUE(built.repository()->willDelete);
    built.repository()->willDelete(Uuid::random());
    ASSERT_TRUE(built.processingCoordinator()->onSourceReady());
}

class StoreLock {
public:
    explicit StoreLock(const QString& directory)
    {
        QDir().mkpath(directory);
        const QByteArray path
            = QFile::encodeName(directory + u'/' + QString::fromLatin1(LocalLibraryMigration::lockFileName));
        descriptor_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor_, 0);
        EXPECT_EQ(::flock(descriptor_, LOCK_EX | LOCK_NB), 0);
    }
    ~StoreLock() { release(); }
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
    try {
        build();
        FAIL() << "the store opened under a held lock";
    } catch (const LocalLibraryMigration::MigrationError& failure) {
        EXPECT_EQ(failure.errorCase(), LocalLibraryMigration::MigrationError::Case::lockUnavailable);
    }
    EXPECT_EQ(fixture.sleeps.size(), std::size_t(AppDependencies::persistenceAttempts - 1));
}

TEST_F(AppDependenciesTest, AnyOtherStoreFailureEndsTheBuildAtOnce)
{
    QDir().mkpath(storePath());  // a directory where the store file belongs
    EXPECT_ANY_THROW(build());
    EXPECT_TRUE(fixture.sleeps.empty());
}

}  // namespace
}  // namespace pellora
