#pragma once

#include "PelloraMac/Shell/AppEnvironment.h"
#include "PelloraShareCore/ShareSupport/ShareOnboardingStore.h"

#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

namespace pellora {

class BookmarkEnrichmentService;
class BookmarkProcessingCoordinator;
class BookmarkQueryInterpreting;
class BookmarkSummarizationService;
class BrowserPreferences;
class CategoryReconciliationService;
class CloudContainer;
class CompanionSession;
class CompanionSessionConnector;
struct CompanionSessionEnvironment;
class ContentExtractor;
class KnownBookmarkURLIndex;
class ModelContext;
class PageFetcher;
class PersistenceController;
class ProcessingDiagnosticsObserver;
class ProcessingDiagnosticsProvider;
class ProcessingDiagnosticsRecorder;
class ProcessingDiagnosticsRecording;
class ProcessingDiagnosticsStore;
class SharedBookmarkInbox;
class SharedBookmarkInboxImporter;
class SharedSaveSignal;
class SqliteBookmarkRepository;
class SqliteCategoryRepository;
class StoreSyncCoordinator;
class Summarizer;
class TelemetrySession;
class TypedDefaults;

// The composition root: builds every long-lived service of the app once, in a fixed order,
// chooses production services or test doubles by the launch switches, connects the services
// through hooks that hold their targets weakly, runs the launch passes on the library (category
// reconciliation, the one-time tag normalisation, source retention) and, under UI testing, seeds.
// A step that fails ends the constructor with that step's error, unchanged. Main thread only.
class AppDependencies {
public:
    struct Options {
        // A throw-away store (makes a test run).
        bool inMemory = false;
        // A store to use instead of building one.
        std::shared_ptr<PersistenceController> persistence;
        // Whether the UI-testing defaults suite is emptied at start (the app always asks).
        bool resetsUITestingDefaults = true;
        // A session to use instead of bootstrapping one.
        std::shared_ptr<TelemetrySession> telemetrySession;
    };

    // While another process holds the store's lock (the share tool opening the same store), the
    // store is tried again: up to this many tries, this far apart.
    static constexpr int persistenceAttempts = 20;
    static constexpr std::chrono::milliseconds persistenceRetryPause{100};

    AppDependencies(AppEnvironment environment, Options options);
    ~AppDependencies();
    AppDependencies(const AppDependencies&) = delete;
    AppDependencies& operator=(const AppDependencies&) = delete;

    const AppEnvironment& environment() const { return environment_; }
    bool isUITesting() const { return isUITesting_; }
    bool isTestRun() const { return isTestRun_; }
    bool isCompanionPublic() const { return true; }

    const std::shared_ptr<PersistenceController>& persistence() const { return persistence_; }
    ModelContext& modelContext() const { return *context_; }
    const std::shared_ptr<SqliteBookmarkRepository>& repository() const { return repository_; }
    const std::shared_ptr<SqliteCategoryRepository>& categoryRepository() const { return categoryRepository_; }
    const std::shared_ptr<TelemetrySession>& telemetrySession() const { return telemetrySession_; }
    const std::shared_ptr<ProcessingDiagnosticsStore>& diagnosticsStore() const { return diagnosticsStore_; }
    const std::shared_ptr<ProcessingDiagnosticsRecorder>& diagnosticsRecorder() const { return diagnosticsRecorder_; }
    ProcessingDiagnosticsProvider& diagnosticsProvider() const { return *diagnosticsProvider_; }
    // Where the fetcher, extractor and services report: the recorder, traced when the telemetry
    // session has a performance monitor (outside test runs).
    const std::shared_ptr<ProcessingDiagnosticsRecording>& serviceDiagnostics() const { return serviceDiagnostics_; }
    // Whether processing failures go to crash reporting (else to the no-op reporter).
    bool reportsCrashes() const { return reportsCrashes_; }
    const std::shared_ptr<PageFetcher>& fetcher() const { return fetcher_; }
    const std::shared_ptr<ContentExtractor>& extractor() const { return extractor_; }
    const std::shared_ptr<BookmarkEnrichmentService>& enrichment() const { return enrichment_; }
    // The summariser shared by the summarisation service and the coordinator.
    const std::shared_ptr<Summarizer>& summarizer() const { return summarizer_; }
    const std::shared_ptr<BookmarkQueryInterpreting>& queryInterpreter() const { return queryInterpreter_; }
    const std::shared_ptr<BookmarkSummarizationService>& summarization() const { return summarization_; }
    const std::shared_ptr<TypedDefaults>& testRunDefaults() const { return testRunDefaults_; }
    const std::shared_ptr<SharedSaveSignal>& sharedSaveSignal() const { return sharedSaveSignal_; }
    BrowserPreferences& browserPreferences() const { return *browserPreferences_; }
    const ShareOnboardingStore& onboardingStore() const { return onboardingStore_; }
    const std::shared_ptr<const SharedBookmarkInbox>& sharedBookmarkInbox() const { return sharedBookmarkInbox_; }
    const std::shared_ptr<SharedBookmarkInboxImporter>& inboxImporter() const { return inboxImporter_; }
    const std::shared_ptr<KnownBookmarkURLIndex>& knownBookmarkURLIndex() const { return knownBookmarkURLIndex_; }
    BookmarkProcessingCoordinator* processingCoordinator() const { return processingCoordinator_.get(); }
    CloudContainer* cloudContainer() const { return cloudContainer_.get(); }
    // The primary session, a preview session, or none.
    const std::shared_ptr<CompanionSession>& companion() const { return companion_; }
    StoreSyncCoordinator& storeSyncCoordinator() const { return *storeSyncCoordinator_; }

    // Drops the processing coordinator (as when it is gone before its hooks run).
    void releaseProcessingCoordinatorForTesting();

private:
    void openPersistence(const Options& options);
    void buildDiagnostics();
    void buildTestRunServices();
    void buildProductionServices();
    void buildCompanion();
    void installHooks();
    void seed();

    AppEnvironment environment_;
    bool inMemory_;
    bool resetsUITestingDefaults_;
    bool isUITesting_;
    bool isTestRun_;
    bool reportsCrashes_ = false;
    std::shared_ptr<PersistenceController> persistence_;
    std::unique_ptr<ModelContext> context_;
    std::shared_ptr<SqliteBookmarkRepository> repository_;
    std::shared_ptr<SqliteCategoryRepository> categoryRepository_;
    std::shared_ptr<CategoryReconciliationService> categoryReconciliation_;
    std::shared_ptr<TelemetrySession> telemetrySession_;
    std::shared_ptr<ProcessingDiagnosticsStore> diagnosticsStore_;
    std::shared_ptr<ProcessingDiagnosticsObserver> diagnosticsObserver_;
    std::shared_ptr<ProcessingDiagnosticsRecorder> diagnosticsRecorder_;
    std::unique_ptr<ProcessingDiagnosticsProvider> diagnosticsProvider_;
    std::shared_ptr<ProcessingDiagnosticsRecording> serviceDiagnostics_;
    std::shared_ptr<PageFetcher> fetcher_;
    std::shared_ptr<ContentExtractor> extractor_;
    std::shared_ptr<BookmarkEnrichmentService> enrichment_;
    std::shared_ptr<Summarizer> summarizer_;
    std::shared_ptr<BookmarkQueryInterpreting> queryInterpreter_;
    std::shared_ptr<BookmarkSummarizationService> summarization_;
    std::shared_ptr<TypedDefaults> testRunDefaults_;
    std::shared_ptr<SharedSaveSignal> sharedSaveSignal_;
    std::unique_ptr<BrowserPreferences> browserPreferences_;
    ShareOnboardingStore onboardingStore_;
    std::shared_ptr<const SharedBookmarkInbox> sharedBookmarkInbox_;
    std::shared_ptr<SharedBookmarkInboxImporter> inboxImporter_;
    std::shared_ptr<KnownBookmarkURLIndex> knownBookmarkURLIndex_;
    std::unique_ptr<BookmarkProcessingCoordinator> processingCoordinator_;
    std::unique_ptr<CloudContainer> cloudContainer_;
    std::shared_ptr<CompanionSessionConnector> connector_;
    std::shared_ptr<const CompanionSessionEnvironment> sessionEnvironment_;
    std::shared_ptr<TypedDefaults> workerDefaults_;
    std::shared_ptr<CompanionSession> companion_;
    std::unique_ptr<StoreSyncCoordinator> storeSyncCoordinator_;
};

}  // namespace pellora
