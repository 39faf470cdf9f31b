/*
 * Builds the app's whole object graph once, on the main thread, and holds it until the app ends.
 * Control runs straight through the constructor: the store opens first, then repositories,
 * telemetry and diagnostics, then one of two sets of services, for a test run or for production,
 * then the companion session, and last the hooks that tie them together. Each step reads members
 * filled by earlier ones, so the order is a contract rather than a style. Callbacks between
 * long-lived objects hold weak or guarded pointers, so one part can go away while another still
 * holds its callback.
 */
#include "PelloraMac/Shell/AppDependencies.h"

#include "BuildInfo.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsObserver.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecorder.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsStore.h"
#include "PelloraKit/Diagnostics/RemoteFailureDeduplicationStore.h"
#include "PelloraKit/Diagnostics/RemoteProcessingFailureReporter.h"
#include "PelloraKit/Extraction/BookmarkEnrichmentService.h"
#include "PelloraKit/Extraction/BookmarkSourceRetentionService.h"
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/Extraction/ReadabilityContentExtractor.h"
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"
#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"
#include "PelloraKit/LibraryAI/BookmarkEnrichmentAdapter.h"
#include "PelloraKit/LibraryAI/BookmarkResummarizationService.h"
#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"
#include "PelloraKit/LibraryAI/LiteralBookmarkQueryInterpreter.h"
#include "PelloraKit/LibraryAI/SummarizerFactory.h"
#include "PelloraKit/LibraryAI/UnavailableSummarizer.h"
#include "PelloraKit/LibraryStore/CategoryReconciliationService.h"
#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraKit/LibraryStore/SqliteCategoryRepository.h"
#include "PelloraKit/SeedData/SeedData.h"
#include "PelloraKit/StoreSync/StoreSyncCoordinator.h"
#include "PelloraKit/StoreSync/SyncedDuplicateConsolidator.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "PelloraMac/Session/CompanionSessionHooks.h"
#include "PelloraMac/Shell/AppLaunchMode.h"
#include "PelloraMac/Shell/AvailableIsolatedTestSummarizer.h"
#include "PelloraMac/Shell/BookmarkProcessingCoordinator.h"
#include "PelloraMac/Shell/BrowserPreferences.h"
#include "PelloraMac/Shell/CrashReportingGates.h"
#include "PelloraMac/Shell/CrashReportingProcessingFailureSink.h"
#include "PelloraMac/Shell/IsolatedResummarizationExtractor.h"
#include "PelloraMac/Shell/IsolatedResummarizationPageFetcher.h"
#include "PelloraMac/Shell/IsolatedTestPageFetcher.h"
#include "PelloraMac/Shell/PerformanceDiagnosticsRecorder.h"
#include "PelloraMac/Shell/ProcessingDiagnosticsProvider.h"
#include "PelloraMac/Shell/ResummarizationContentIsolatedTestSummarizer.h"
#include "PelloraMac/Shell/SharedBookmarkImageCache.h"
#include "PelloraMac/Shell/SuspendedIsolatedTestPageFetcher.h"
#include "PelloraMac/Shell/SuspendedIsolatedTestSummarizer.h"
#include "PelloraMac/Shell/TagNormalizationMigrationGate.h"
#include "PelloraMac/Shell/TelemetryKit.h"
#include "PelloraMac/Shell/TelemetrySession.h"
#include "PelloraMac/Worker/CompanionMacIdentity.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "PelloraShareCore/ShareSupport/BookmarkImageCache.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"
#include "platform/system/CloudServerPasswords.h"

#include <QFile>
#include <QPointer>
#include <unistd.h>

// buildCompanion passes this category's address to the companion worker, so it has to live as long
// as the process, which file scope ensures.
PELLORA_LOGGING_CATEGORY(lcCompanion, "Companion")

namespace pellora {

namespace {

// Start of the defaults suite names that test runs use, so those suites carry the build's own
// identifier.
QString identifierPrefix()
{
    return QString::fromLatin1(BuildInfo::identifierPrefix);
}

// A fresh owner-only directory <private temporary directory>/<prefix><UUID>.
QString freshTemporaryDirectory(const StandardPaths& paths, const QString& prefix)
{
    // The random UUID keeps runs apart: prefix "pellora-diagnostics-" gives <temporary
    // directory>/pellora-diagnostics-<UUID>, so no run finds files left by an earlier one.
    const QString directory = paths.temporaryDirectory() + u'/' + prefix + Uuid::text(Uuid::random());
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    return directory;
}

// The app-group container of `paths`, created owner-only; absent when it cannot be made.
std::function<std::optional<QString>()> appGroupDirectory(const StandardPaths& paths)
{
    // Captures the path by value, so the closure may outlive `paths`. The directory is created
    // when the closure is called, not when it is built, and again on later calls.
    return [group = paths.appGroupContainer()]() -> std::optional<QString> {
        try {
            FileSystem::createDirectories(group, FileSystem::DirectoryPermissions::OwnerOnly);
        } catch (const Error&) {
            // A failed creation becomes an absent container instead of an exception, which leaves
            // the caller to choose another place or go without. Exceptions that are not an Error
            // still pass through.
            return std::nullopt;
        }
        return group;
    };
}

// The settings folder must take writes: the worker's switches and the Mac's id are kept there, and
// a companion that kept them only in memory would be a new Mac to the phones at every launch.
void requireWritableSettings(const StandardPaths& paths)
{
    const QString folder = paths.configuration();
    FileSystem::createDirectories(folder, FileSystem::DirectoryPermissions::OwnerOnly);
    // Adding a file to a directory needs both write and search permission, hence the two bits
    // together. The folder was created just above if it was absent, so a failure here concerns
    // permissions or the file system, and it ends the launch by throwing.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("access"), folder);
}

}  // namespace

// The flags read the environment_ member, not the parameter, which has been moved from by then.
// Members are initialised in declaration order, so environment_ must stay declared ahead of them
// in the class. Nothing after the initialiser list may use the `environment` parameter either.
AppDependencies::AppDependencies(AppEnvironment environment, Options options)
    : environment_(std::move(environment)), inMemory_(options.inMemory),
      resetsUITestingDefaults_(options.resetsUITestingDefaults),
      isUITesting_(AppLaunchMode::isUITesting(environment_.arguments)),
      isTestRun_(AppLaunchMode::isTestRun(options.inMemory, environment_.arguments, environment_.environment))
{
    requireMainThread("AppDependencies::AppDependencies");
    const Clock& clock = *environment_.clock;
    const StandardPaths& paths = environment_.paths;

    // Comes before the store is opened, so an unwritable settings folder stops the launch before
    // any library data is touched. Test runs skip it.
    if (!isTestRun_)
        requireWritableSettings(paths);
    // 1.
    openPersistence(options);
    // 2.-4.
    context_ = std::make_unique<ModelContext>(persistence_->container());
    // Both repositories, and the reconciliation service below, are given the same context, so they
    // work on one view of the store. The context must exist before any of them.
    repository_ = std::make_shared<SqliteBookmarkRepository>(*context_, clock);
    categoryRepository_ = std::make_shared<SqliteCategoryRepository>(*context_, clock);
    // 5.
    categoryReconciliation_ = std::make_shared<CategoryReconciliationService>(
        *context_, clock, std::make_shared<LogCategoryReconciliationDiagnosticsRecorder>());
    // Runs once here at launch; the same service object goes to the store sync coordinator later
    // on.
    categoryReconciliation_->reconcile();
    // 6.
    telemetrySession_ = options.telemetrySession;
    // A session supplied through the options is used as it is. Either way one must exist before
    // buildDiagnostics, which reads its consent store and its performance monitor without a null
    // check.
    if (!telemetrySession_) {
        telemetrySession_ = TelemetrySession::bootstrap(
            environment_.arguments, environment_.environment, TypedDefaults::standard(paths), paths,
            {environment_.telemetryKit, environment_.bundlePath, environment_.locale->currentLocale().regionCode()});
    }
    // 7.-12.
    buildDiagnostics();
    // 14.
    if (isTestRun_)
        buildTestRunServices();
    else
        buildProductionServices();
    // 15.
    summarization_ = std::make_shared<BookmarkSummarizationService>(*repository_, *categoryRepository_, summarizer_,
                                                                    serviceDiagnostics_, clock);
    // 16.
    auto resummarization = std::make_shared<BookmarkResummarizationService>(
        *repository_, std::make_shared<BookmarkEnrichmentAdapter>(enrichment_), *summarization_, clock);
    // Built after the services it drives, and before the phase hook below: that hook captures a
    // guarded pointer to this object, and one taken earlier would be null for good.
    processingCoordinator_ = std::make_unique<BookmarkProcessingCoordinator>(
        repository_, enrichment_, summarization_, std::move(resummarization), summarizer_, serviceDiagnostics_);
    // The services are shared and can outlive the coordinator. QPointer turns null when the
    // coordinator is destroyed, so a late phase change is dropped instead of reaching a dead
    // object.
    const auto phaseHook = [coordinator = QPointer(processingCoordinator_.get())](
                               const QUuid& bookmarkID, std::optional<BookmarkProcessingPhase> phase) {
        if (coordinator)
            coordinator->setPhase(phase, bookmarkID);
    };
    // Enrichment and summarization report through the same hook, so the coordinator sees the
    // phases of both for a bookmark.
    enrichment_->onPhaseChange = phaseHook;
    summarization_->onPhaseChange = phaseHook;
    // 17.-18.
    buildCompanion();
    // 19.-21.
    installHooks();
    // 22.
    BookmarkSourceRetentionService(*repository_).apply();
    // 23.
    if (isUITesting_)
        seed();
}

// Halts the companion and stops store sync while the other members still exist, since members are
// destroyed only after this body. companion_ is null in a test run without a preview. If the
// constructor throws, this destructor does not run and only the members' own destructors do.
AppDependencies::~AppDependencies()
{
    if (companion_)
        companion_->halt();
    if (storeSyncCoordinator_)
        storeSyncCoordinator_->stop();
}

void AppDependencies::openPersistence(const Options& options)
{
    // A controller handed in wins over everything else: no directories are made, there is no
    // retry, and the test-run flag does not alter it.
    if (options.persistence) {
        persistence_ = options.persistence;
        return;
    }
    // Follows isTestRun_ rather than options.inMemory alone, because launch arguments and
    // environment variables also take part in that decision.
    const bool inMemory = isTestRun_;
    // A copy, because the closure below keeps the paths by value and may be called after this
    // function returns.
    const StandardPaths paths = environment_.paths;
    PersistenceController::Environment storeEnvironment;
    storeEnvironment.appGroupDirectory = appGroupDirectory(paths);
    // Unlike the app-group closure, this one lets a failed directory creation throw: there is no
    // further place to fall back to.
    storeEnvironment.defaultStoreDirectory = [paths] {
        FileSystem::createDirectories(paths.applicationSupport(), FileSystem::DirectoryPermissions::OwnerOnly);
        return paths.applicationSupport();
    };
    // The share tool may be opening the same store: its lock is held only while it opens, so a
    // short wait turns that race into a success; any other failure ends the launch at once.
    for (int attempt = 1;; ++attempt) {
        // With a limit of 3, for example, attempts 1 and 2 that find the lock taken each pause and
        // try again, and a third such failure is thrown on. That makes two pauses at most, never
        // one after the last attempt.
        try {
            persistence_ = std::make_shared<PersistenceController>(inMemory, !inMemory, storeEnvironment);
            return;
        } catch (...) {
            // The attempt count is tested first, so the last failure is rethrown whatever its
            // kind. std::current_exception() is only meaningful inside this handler, and the bare
            // throw keeps the original exception and its type.
            if (attempt >= persistenceAttempts
                || !holds<LocalLibraryMigration::MigrationError>(
                    std::current_exception(), LocalLibraryMigration::MigrationError::Case::lockUnavailable))
                throw;
        }
        // Reached only after a lock failure with attempts left. The constructor runs on the main
        // thread, so each pause lengthens the launch.
        environment_.sleep(persistenceRetryPause);
    }
}

void AppDependencies::buildDiagnostics()
{
    const Clock& clock = *environment_.clock;
    const StandardPaths& paths = environment_.paths;
    // 7.
    const QString directory = isTestRun_ ? freshTemporaryDirectory(paths, QStringLiteral("pellora-diagnostics-"))
                                         : ProcessingDiagnosticsStore::defaultDirectoryOrFallback(paths);
    // Test runs write into their own fresh directory, so their diagnostics never mix with the
    // app's.
    diagnosticsStore_ = std::make_shared<ProcessingDiagnosticsStore>(directory);
    // 8.
    diagnosticsObserver_ = std::make_shared<ProcessingDiagnosticsObserver>();
    // 9.
    std::shared_ptr<ProcessingAttemptReporting> reporter = std::make_shared<NoopProcessingAttemptReporter>();
    // The no-op reporter above stays in place unless every condition below holds, so the recorder
    // gets a reporter in all cases and needs no null case.
    const auto version = CrashReportingGates::reportingAppVersion(environment_.infoDictionary);
    const auto configuration = CrashReportingGates::telemetryConfigurationURL(environment_.bundlePath);
    const auto kit = environment_.telemetryKit;
    // Consent, a normal run, a store not asked for in memory, a known version, the launch gates
    // and a kit are all required; one missing item leaves remote reporting off. The tests of
    // `version` and `kit` also guard the dereferences in the block.
    if (telemetrySession_->consentStore().isEnabled() && !isTestRun_ && !inMemory_ && version
        && CrashReportingGates::crashReportingAllowed(environment_.arguments, environment_.environment, configuration)
        && kit) {
        try {
            // Configured before the sink and reporter are made. If it throws, `reporter` still
            // holds the no-op one and reportsCrashes_ is not set, so the flag and the actual
            // reporter agree.
            TelemetrySession::configureKit(*kit, environment_.bundlePath);
            // The collection setting is passed as a callable, so the sink can ask the kit for the
            // current value instead of keeping the one from launch.
            auto sink = std::make_shared<CrashReportingProcessingFailureSink>(
                [kit] { return kit->isCrashCollectionEnabled(); },
                CrashReportingProcessingFailureSink::RecordError(
                    [kit](const ProcessingFailureCrashError& error, const QMap<QString, QString>& userInfo) {
                        kit->recordError(error, userInfo);
                    }));
            reporter = std::make_shared<RemoteProcessingFailureReporter>(
                *version, RemoteFailureDeduplicationStore::makeDefault(paths, clock), std::move(sink), clock);
            reportsCrashes_ = true;
        } catch (const Error&) {
            // A kit that cannot be configured reports nothing.
        }
    }
    // 10.-11.
    diagnosticsRecorder_
        = ProcessingDiagnosticsRecorder::create(diagnosticsStore_, diagnosticsObserver_, clock, std::move(reporter));
    // Given the same store and observer as the recorder, so what is recorded there is what this
    // provider has to show.
    diagnosticsProvider_ = std::make_unique<ProcessingDiagnosticsProvider>(diagnosticsStore_, diagnosticsObserver_);
    // 12. Traced only with a performance monitor, which no bootstrapped session has.
    serviceDiagnostics_ = diagnosticsRecorder_;
    // Wraps the plain recorder rather than replacing it. The services built next take
    // serviceDiagnostics_, so this must be settled before them; the companion is given
    // diagnosticsRecorder_ directly and bypasses the wrapper.
    if (const auto& monitor = telemetrySession_->performanceMonitor(); monitor && !isTestRun_ && !inMemory_)
        serviceDiagnostics_ = std::make_shared<PerformanceDiagnosticsRecorder>(diagnosticsRecorder_, monitor);
}

// Fills the service members from launch arguments, where the first match wins. For the summarizer,
// suspendResummarization beats all others, and resummarizationContent counts only together with
// aiAvailable: on its own it ends at the unavailable summarizer.
void AppDependencies::buildTestRunServices()
{
    const Clock& clock = *environment_.clock;
    const StandardPaths& paths = environment_.paths;
    const QStringList& arguments = environment_.arguments;
    using namespace AppLaunchMode;
    // 1.-2.
    if (has(arguments, suspendResummarization) || has(arguments, resummarizationContent)) {
        // These two arguments choose fetcher and extractor as a pair, so suspendPageFetch has no
        // effect beside them: with suspendResummarization and suspendPageFetch both given, this
        // fetcher is used and the suspended one is not.
        fetcher_ = std::make_shared<IsolatedResummarizationPageFetcher>();
        extractor_ = std::make_shared<IsolatedResummarizationExtractor>();
    } else {
        if (has(arguments, suspendPageFetch))
            fetcher_ = std::make_shared<SuspendedIsolatedTestPageFetcher>(*environment_.monotonicClock);
        else
            fetcher_ = std::make_shared<IsolatedTestPageFetcher>();
        // The real extractor, but with a no-op recorder: its own events are discarded, while the
        // enrichment service around it still reports to serviceDiagnostics_.
        extractor_ = std::make_shared<ReadabilityContentExtractor>(
            std::make_shared<WebViewReadabilityEngine>(std::chrono::seconds(5), *environment_.monotonicClock,
                                                       ReadabilitySessionGate::shared()),
            std::make_shared<NoopProcessingDiagnosticsRecorder>());
    }
    enrichment_
        = std::make_shared<BookmarkEnrichmentService>(*repository_, fetcher_, extractor_, serviceDiagnostics_, clock);
    // 3.
    if (has(arguments, suspendResummarization))
        summarizer_ = std::make_shared<SuspendedIsolatedTestSummarizer>(*environment_.monotonicClock);
    else if (has(arguments, resummarizationContent) && has(arguments, aiAvailable))
        summarizer_ = std::make_shared<ResummarizationContentIsolatedTestSummarizer>();
    else if (has(arguments, aiAvailable))
        summarizer_ = std::make_shared<AvailableIsolatedTestSummarizer>();
    else
        summarizer_ = std::make_shared<UnavailableSummarizer>();
    // 4.
    queryInterpreter_ = std::make_shared<LiteralBookmarkQueryInterpreter>();
    // 5.
    testRunDefaults_ = TypedDefaults::suite(identifierPrefix() + QStringLiteral(".app.ui-testing"), paths);
    // When the suite cannot be had, the standard defaults stand in and are not wiped, even if a
    // reset was asked for. Clearing is tied to the dedicated suite, so keep it in the else branch.
    if (!testRunDefaults_)
        testRunDefaults_ = TypedDefaults::standard(paths);
    else if (resetsUITestingDefaults_)
        testRunDefaults_->removePersistentDomain();
    // The save signal, browser preferences and onboarding store share this one defaults object,
    // and a preview companion takes it too as its worker defaults.
    sharedSaveSignal_ = std::make_shared<SharedSaveSignal>(testRunDefaults_, clock);
    browserPreferences_ = std::make_unique<BrowserPreferences>(testRunDefaults_);
    onboardingStore_ = ShareOnboardingStore{testRunDefaults_};
    // 6.-7.
    sharedBookmarkInbox_ = std::make_shared<const SharedBookmarkInbox>(
        freshTemporaryDirectory(paths, QStringLiteral("pellora-ui-testing-inbox-")), clock);
    inboxImporter_
        = std::make_shared<SharedBookmarkInboxImporter>(sharedBookmarkInbox_, repository_, std::nullopt, clock);
}

// Fills the same service members as the test-run variant, so a service added to one usually needs
// a counterpart in the other.
void AppDependencies::buildProductionServices()
{
    const Clock& clock = *environment_.clock;
    const StandardPaths& paths = environment_.paths;
    // 1.-3.
    fetcher_ = std::make_shared<HttpPageFetcher>(serviceDiagnostics_);
    extractor_ = std::make_shared<ReadabilityContentExtractor>(
        std::make_shared<WebViewReadabilityEngine>(std::chrono::seconds(5), *environment_.monotonicClock,
                                                   ReadabilitySessionGate::shared()),
        serviceDiagnostics_);
    enrichment_
        = std::make_shared<BookmarkEnrichmentService>(*repository_, fetcher_, extractor_, serviceDiagnostics_, clock);
    // Set in this variant only; the enrichment service of a test run is given no prefetcher.
    enrichment_->imagePrefetcher = sharedBookmarkImageCache(environment_.environment);
    // 4.
    summarizer_ = SummarizerFactory::makeSummarizer(serviceDiagnostics_);
    queryInterpreter_ = SummarizerFactory::makeQueryInterpreter();
    // 5.-6.
    auto sharedDefaults = TypedDefaults::suite(AppGroupConstants::appGroupIdentifier(), paths);
    // Without the app-group suite the launch goes on with the app's own defaults instead of
    // failing.
    if (!sharedDefaults)
        sharedDefaults = TypedDefaults::standard(paths);
    sharedSaveSignal_ = std::make_shared<SharedSaveSignal>(sharedDefaults, clock);
    // Preferences and onboarding belong to the app alone and stay in its standard defaults,
    // whereas the save signal above uses the app-group suite.
    browserPreferences_ = std::make_unique<BrowserPreferences>(TypedDefaults::standard(paths));
    onboardingStore_ = ShareOnboardingStore{TypedDefaults::standard(paths)};
    // 7.-9.
    const auto containerDirectory = appGroupDirectory(paths);
    // No explicit directory is passed, unlike in test runs; the inbox gets the container closure
    // instead, so a container that cannot be made shows up as an absent value.
    sharedBookmarkInbox_ = std::make_shared<const SharedBookmarkInbox>(
        std::nullopt, clock, SharedBookmarkInbox::Environment{containerDirectory, {}});
    inboxImporter_
        = std::make_shared<SharedBookmarkInboxImporter>(sharedBookmarkInbox_, repository_, std::nullopt, clock);
    // The index is optional: if it cannot be opened the pointer is left empty and the launch
    // continues, so code that uses it must allow for null.
    try {
        knownBookmarkURLIndex_ = KnownBookmarkURLIndex::appGroup(containerDirectory);
    } catch (const Error&) {
        knownBookmarkURLIndex_.reset();
    }
}

// Builds the cloud container, the connector and the session, in that order, as each is handed to
// the next. A test run without a preview returns early and leaves companion_ null, which is why
// the destructor and installHooks test it.
void AppDependencies::buildCompanion()
{
    const bool preview = AppLaunchMode::hasPreviewCompanion(environment_.arguments);
    if (!preview && isTestRun_)
        return;
    // Works on a copy, so the defaults filled in below do not alter the environment.
    CloudContainerOptions cloud = environment_.cloud;
    // A configured root is kept. An empty one becomes a folder under the data home: a data home of
    // /home/me/data gives /home/me/data/pellora-cloud.
    if (cloud.rootDirectory.isEmpty())
        cloud.rootDirectory = environment_.paths.bases().dataHome + QStringLiteral("/pellora-cloud");
    if (!cloud.serverPassword)
        cloud.serverPassword = CloudServerPasswords::standard(environment_.paths).source();
    cloudContainer_ = std::make_unique<CloudContainer>(AppGroupConstants::cloudContainerIdentifier(), cloud);
    connector_ = std::make_shared<CompanionSessionConnector>(*cloudContainer_, *environment_.clock,
                                                             *environment_.monotonicClock);
    workerDefaults_ = preview ? testRunDefaults_ : TypedDefaults::standard(environment_.paths);
    // Done before the session is created, because the session receives these same defaults. A
    // preview skips it and leaves the Mac's stored identity alone.
    if (!preview)
        CompanionMacIdentity::settle(environment_.paths.state(), *workerDefaults_);
    CompanionIntakeService::Acquire acquire = environment_.acquire;
    // A supplied acquire function takes precedence. The default one captures the recorder by
    // shared pointer and not `this`, so an acquisition under way does not depend on this object.
    if (!acquire)
        acquire = [diagnostics = diagnosticsRecorder_](ShareCompanionIntake intake, std::stop_token stop) {
            return CompanionSession::acquireIntakeSource(std::move(intake), diagnostics, std::move(stop));
        };
    // The values are matched by position, so their order must follow the type's own. `acquire` is
    // moved from here and must not be used afterwards.
    auto sessionEnvironment = std::make_shared<CompanionSessionEnvironment>(CompanionSessionEnvironment{
        *environment_.clock, *environment_.monotonicClock, environment_.paths, workerDefaults_, *cloudContainer_,
        *environment_.locale, *environment_.powerSource, *environment_.thermalState, environment_.checkSystemModel,
        std::move(acquire), connector_, environment_.hostName});
    sessionEnvironment_ = sessionEnvironment;
    CompanionSession::Options sessionOptions;
    sessionOptions.repository = repository_;
    sessionOptions.isPreview = preview;
    // The session works on the same repository object as the rest of the app, so the hooks set on
    // that repository later also cover changes made by the session.
    companion_ = CompanionSession::create(sessionEnvironment_, std::move(sessionOptions));
    if (preview)
        companion_->loadPreviewFixture(AppLaunchMode::has(environment_.arguments, AppLaunchMode::companionEmpty));
    // 18.
    companion_->worker().setDiagnostics(CompanionWorkerDiagnostics{diagnosticsRecorder_, &lcCompanion()});
}

// Connects objects that all exist by now. Without a companion the weak pointer is simply empty,
// and the repository and coordinator hooks are installed all the same.
void AppDependencies::installHooks()
{
    // Weak on purpose: the session was given the repository, so a strong pointer stored in the
    // repository's hook could keep both alive in a cycle.
    std::weak_ptr<CompanionSession> session = companion_;
    // 19.
    repository_->willDelete = CompanionSessionHooks::willDelete(session);
    processingCoordinator_->setOnSourceReady(CompanionSessionHooks::sourceReady(session));
    if (companion_) {
        const QPointer<BookmarkProcessingCoordinator> coordinator(processingCoordinator_.get());
        companion_->setLocalAIAvailability([coordinator]() -> std::optional<bool> {
            // Absent means the answer is unknown because the coordinator is gone, which differs
            // from false, where the coordinator says no summarizer is available.
            if (!coordinator)
                return std::nullopt;
            return coordinator->isSummarizerAvailable();
        });
        companion_->setLocalExecution([coordinator](const QUuid& bookmarkID) {
            // With no coordinator nothing can be running locally, so the session is told the
            // bookmark is idle.
            return coordinator ? coordinator->executionState(bookmarkID) : LocalProcessingExecutionState::idle();
        });
    }
    // Both consolidators below get this same hook, so the launch-time pass and later sync passes
    // prepare the companion for a merge in the same way.
    const auto prepareCompanionMerge = CompanionSessionHooks::prepareCompanionMerge(session);
    // 20.
    std::shared_ptr<TypedDefaults> gateDefaults;
    // A suite with a random name holds no record of an earlier run, so in tests the gate starts
    // afresh every time. Outside test runs the pointer stays null and the standard defaults are
    // used below.
    if (isTestRun_)
        gateDefaults = TypedDefaults::suite(identifierPrefix() + QStringLiteral(".tag-normalization.")
                                                + Uuid::text(Uuid::random()),
                                            environment_.paths);
    if (!gateDefaults)
        gateDefaults = TypedDefaults::standard(environment_.paths);
    // A temporary that runs at once and is gone after the statement. It comes before the store
    // sync coordinator is created and has its own consolidator, so the two do not share an
    // instance.
    TagNormalizationMigrationGate{
        std::make_shared<SyncedDuplicateConsolidator>(*repository_, *context_, prepareCompanionMerge), gateDefaults}
        .run();
    // 21.
    storeSyncCoordinator_ = std::make_unique<StoreSyncCoordinator>(
        std::make_shared<SyncedDuplicateConsolidator>(*repository_, *context_, prepareCompanionMerge),
        categoryReconciliation_, NotificationCenter::defaultCenter(), persistence_->isCloudEnabled());
    if (companion_) {
        // Must follow the creation of the coordinator, or the guarded pointer would be null for
        // good. When the session reports that a merge can go ahead, this starts another reconcile
        // pass; once the coordinator is destroyed it does nothing.
        companion_->setOnMergeReady([coordinator = QPointer<StoreSyncCoordinator>(storeSyncCoordinator_.get())] {
            if (coordinator)
                coordinator->reconcile();
        });
    }
}

// Called last, so the seeded data is not touched by the launch passes for categories, tags and
// source retention. The arguments are independent: several may be given, and their data is added
// in the order below.
void AppDependencies::seed()
{
    using namespace AppLaunchMode;
    const QStringList& arguments = environment_.arguments;
    const Clock& clock = *environment_.clock;
    if (has(arguments, seedQueue))
        SeedData::seedQueue(*repository_, clock);
    if (has(arguments, seedBookmarks))
        SeedData::seedBookmarks(*repository_, clock);
    if (has(arguments, seedCategories))
        SeedData::seedCategories(*context_, *repository_, clock);
    // Goes into the inbox rather than the repository, so the bookmark still has to pass through
    // the importer as a real share would.
    if (has(arguments, seedInbox) && sharedBookmarkInbox_) {
        BookmarkDraft draft;
        draft.id = Uuid::random();
        draft.urlString = QStringLiteral("https://example.com/first-share");
        draft.title = QStringLiteral("【Inbox】はじめての共有");
        // Taken from the injected clock, so a fixed clock gives the same creation time in each
        // run, although the id is random.
        draft.createdAt = clock.now();
        draft.createdTimeZoneIdentifier = environment_.locale->currentTimeZone().identifier();
        draft.inputContext = SharedInputContext::unknown;
        sharedBookmarkInbox_->enqueue(draft);
    }
}

void AppDependencies::releaseProcessingCoordinatorForTesting()
{
    // Afterwards the guarded pointers in the hooks are null: phase changes are dropped, local AI
    // availability is unknown and every bookmark's local execution reads as idle.
    processingCoordinator_.reset();
}

}  // namespace pellora
