#pragma once

#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraMac/Shell/CompanionPipelineSnapshot.h"
#include "PelloraMac/Shell/CompanionShutdown.h"
#include "PelloraMac/Shell/CompanionShutdownResult.h"
#include "PelloraMac/Shell/SlicedLibraryPass.h"
#include "PelloraMac/Worker/CompanionFailureRecord.h"
#include "PelloraShareCore/Identity/CompanionClientIdentity.h"
#include "inference/summary/CompanionModelCatalog.h"
#include "inference/summary/CompanionModelInstaller.h"
#include "inference/summary/CompanionSummaryModel.h"
#include "inference/summary/LocalSummaryEngine.h"
#include "platform/foundation/AssignAndNotify.h"
#include "platform/foundation/TaskHandle.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellora {

class Clock;
class CompanionMacWorker;
class CompanionSession;
class ModelContainer;
class SqliteBookmarkRepository;
class LoginItem;
class SavePanel;
class SharedBookmarkInboxImporter;

// The one object through which the windows, the quit path and the updater act on the companion:
// it starts the session, imports the shared inbox, prepares the chosen summary engine and hands it
// to the worker, runs model operations one at a time, keeps the login item and exports the
// library. Owned through std::shared_ptr (create()); `current()` is the last one built.
//
// Main thread only. Every stored property notifies through its signal only when the value changes
// (tasks by identity); `installers` notifies on every change. The derived states (isModelReady,
// canOfferPairing, …) are computed on each read from the controller's, the session's and the
// worker's observable state, so a view redraws on those signals. No operation reports an error:
// outcomes show in the state and in the one-shot `noticeKey`.
//
// A preview session leaves every system service alone: no login item, no defaults write, no
// session start, no import, no model preparation or operation; the model then counts as ready.
class CompanionMacController final : public QObject, public std::enable_shared_from_this<CompanionMacController> {
    Q_OBJECT

public:
    using Task = TaskHandle<void>;
    // The bytes of the export file for the account's older summaries; may throw.
    using LegacyLibraryExporter = std::function<QByteArray(const CompanionSummarySnapshot&)>;
    // The read model the export takes in.
    using LegacySnapshotSource = std::function<QCoro::Task<CompanionSummarySnapshot>()>;
    using InstallerFactory
        = std::function<std::shared_ptr<CompanionModelInstaller>(const CompanionModelDescriptor&, const QString& root)>;
    using DownloadedEngineFactory = std::function<std::shared_ptr<LocalSummaryEngine>(const QString& modelDirectory)>;
    using SystemEngineFactory = std::function<std::shared_ptr<LocalSummaryEngine>()>;

    static constexpr const char* modelIDKey = "companion.model.id";
    static constexpr const char* exportFileName = "Pellora-library.json";
    static constexpr const char* exportNameFilter = "JSON (*.json)";
    static constexpr std::chrono::seconds shutdownTimeout{5};
    // The built-in catalog when none ships or it does not decode: one model that stands for no
    // real files, so the user is left with the system model.
    static const QByteArray& fallbackCatalogData();

    // What the platform and the tests put in; an empty member takes its default.
    struct Dependencies {
        std::shared_ptr<LoginItem> loginItem;          // none: never enabled, every change fails
        std::shared_ptr<SavePanel> savePanel;          // none: every export is cancelled at the panel
        LegacySnapshotSource legacySnapshot;           // default: the session's legacy summary snapshot
        std::optional<QByteArray> catalogData;         // default: the catalog resource, when there is one
        InstallerFactory makeInstaller;                // default: the hub hosts of the session's defaults
        DownloadedEngineFactory makeDownloadedEngine;  // default: LocalModelSummaryEngine
        SystemEngineFactory makeSystemEngine;          // default: SystemModelSummaryEngine
    };

    // `installationRoot` absent: Application Support "Companion/Models" (a preview: a fresh
    // "CompanionUIPreview-<UUID>" in the private temporary directory). An absolute root is taken at
    // its real path (a home reached through a link). Stores itself in current().
    static std::shared_ptr<CompanionMacController> create(
        std::shared_ptr<CompanionSession> session, std::shared_ptr<const SharedBookmarkInboxImporter> inboxImporter,
        std::optional<QString> installationRoot, LegacyLibraryExporter legacyLibraryExporter,
        Dependencies dependencies = {});
    ~CompanionMacController() override;

    // The controller built last, while it lives.
    static CompanionMacController* current();

    // The app's exporter: saves the repository's context, exports the library of `container` with
    // the snapshot, and encodes it; each step's error is thrown. Holds both weakly and throws
    // CancellationError once either is gone.
    static LegacyLibraryExporter makeLegacyLibraryExporter(std::weak_ptr<SqliteBookmarkRepository> repository,
                                                           std::weak_ptr<ModelContainer> container, const Clock& clock);

    // --- Constants ---
    CompanionSession& session() const { return *session_; }
    const std::shared_ptr<CompanionSession>& sharedSession() const { return session_; }
    const CompanionModelCatalog& catalog() const { return catalog_; }
    // The catalog is the built-in fallback.
    bool usesFallbackCatalog() const { return usesFallbackCatalog_; }
    const QString& installationRoot() const { return installationRoot_; }
    const std::shared_ptr<const SharedBookmarkInboxImporter>& inboxImporter() const { return inboxImporter_; }
    bool hasLegacyLibraryExporter() const { return bool(legacyLibraryExporter_); }

    // --- Observable state ---
    bool started() const { return started_; }
    bool preparing() const { return preparing_; }
    bool changingSettings() const { return changingSettings_; }
    bool loginEnabled() const { return loginEnabled_; }
    bool loginNeedsApproval() const { return loginNeedsApproval_; }
    const QString& selectedModelID() const { return selectedModelID_; }
    const std::optional<QString>& noticeKey() const { return noticeKey_; }
    bool exportingLegacyLibrary() const { return exportingLegacyLibrary_; }
    const std::map<QString, std::shared_ptr<CompanionModelInstaller>>& installers() const { return installers_; }
    bool isShuttingDown() const { return isShuttingDown_; }
    const std::optional<Task>& startup() const { return startup_; }
    const std::optional<Task>& modelOperation() const { return modelOperation_; }

    // --- Start ---

    // Once: the login item's state, the session's start, one inbox import (its error dropped) and
    // the start-up preparation of the chosen engine. Nothing after shutdown began.
    void start();

    // --- Library passes ---

    // An inbox import, one entry per turn of the event loop (the first at once), unless a library
    // pass runs or shutdown began; its error is dropped: what is left is imported next time.
    void importInbox();
    // The running library pass, for its progress line.
    const SlicedLibraryPass& libraryPass() const { return *libraryPass_; }

    // --- Derived states ---
    bool isModelReady() const;
    // Preparing, a model operation, or the selected downloaded model verifying or downloading.
    bool isModelBusy() const;
    // "foundationModels." and "available" while a model is ready, else the worker's system-model
    // availability.
    QString systemModelStatusKey() const;
    // The primary: any phone session exists. Another session: its selected Mac is the worker's.
    bool isSelectedMac() const;
    // Not busy, ready, not stopped, connected, no control command queued, not disconnecting.
    bool canOfferPairing() const;
    bool hasPendingAutomaticChange() const;
    // The newest queued setAutomatic, else the session's automatic mode (of a phone's session, too).
    bool automaticEnabled() const;
    static bool automaticEnabled(const CompanionSession& session);

    // --- Settings actions ---
    void togglePause();
    void setAutomatic(bool enabled);
    QCoro::Task<void> disconnectMac();
    void refreshLoginItemState();
    void setLoginItemEnabled(bool enabled);
    // There is no system pane for the account here: the hint names the sign-in command instead.
    void openAccountSettings();

    // --- Models ---

    // Catalog models that are ready or have an installed folder, in catalog order.
    std::vector<CompanionModelDescriptor> installedModels() const;
    // The model's installer, made under the installation root on first use.
    CompanionModelInstaller& installer(const CompanionModelDescriptor& descriptor);
    // Switches to an installed model (or the system model): stop the worker, prepare, refresh.
    void selectModel(const QString& id);
    // Downloads (or resumes) a catalog model and switches to it when it is the selection, or when
    // nothing is ready and the system model is not chosen. Nothing with the fallback catalog.
    void downloadModel(const QString& id);
    // The same, and switches to it once it is installed whatever was chosen before (the set-up's
    // offer of the default model).
    void downloadAndSelectModel(const QString& id);
    // Removes a model's files; pauses the worker first when it runs that model. The choice stays.
    void deleteModel(const QString& id);
    // The chosen engine into the worker; a downloaded model that is not installed gets none.
    QCoro::Task<void> prepareSelectedModel(std::stop_token stop = {});
    // Hands `engine` and `model` to the worker unless it runs or stops.
    QCoro::Task<void> installEngine(std::shared_ptr<LocalSummaryEngine> engine, CompanionSummaryModel model,
                                    CompanionMacWorker& worker);

    // --- Pipeline ---

    // Rebuilt on every read: a preview or test session's own pipeline, or on the primary the
    // merge of one per phone (at most 5 completed).
    CompanionPipelineSnapshot pipelineSnapshot() const;
    // One session's pipeline; `perClient` limits the running request, the failures and the titles
    // to that session's phone.
    CompanionPipelineSnapshot pipelineSnapshot(const CompanionSession& session, bool perClient) const;
    std::optional<QString> pipelineTitle(const QUuid& id, const CompanionSession& session, bool perClient) const;
    // A failure belongs to a phone only when its record names that phone.
    static bool failureBelongs(const std::pair<const QUuid, CompanionFailureRecord>& failure,
                               const std::optional<CompanionClientIdentity>& identity);

    // --- Shutdown ---

    // One attempt shared by every caller (a quit, the updater): block admission, checkpoint, and
    // drain within shutdownTimeout. A blocked attempt leaves the companion halted; the next call
    // tries again.
    QCoro::Task<CompanionShutdownResult> shutdown();
    // The admission block: shutting down, the session halted, start-up cancelled, every installer
    // paused, the model operation cancelled (and an open save panel closed).
    void beginShutdown();
    // The session's checkpoint; throws its error.
    QCoro::Task<void> checkpointForShutdown();
    // Waits for start-up, then the model operation, then the session's stop. Never throws.
    QCoro::Task<void> drainForShutdown();
    CompanionShutdown& shutdownCoordinator() { return shutdownCoordinator_; }

    // --- Export ---

    // Imports the inbox, builds the export and writes it where the save panel says; the outcome is
    // "legacy.exported" or "legacy.exportFailed" in `noticeKey` (a cancelled panel: unchanged).
    QCoro::Task<void> exportLegacyLibrary();

signals:
    void startedChanged();
    void preparingChanged();
    void changingSettingsChanged();
    void loginEnabledChanged();
    void loginNeedsApprovalChanged();
    void selectedModelIDChanged();
    void noticeKeyChanged();
    void exportingLegacyLibraryChanged();
    void installersChanged();
    void isShuttingDownChanged();
    void startupChanged();
    void modelOperationChanged();
    void libraryPassChanged();

private:
    struct PrivateTag {};

public:
    CompanionMacController(PrivateTag, std::shared_ptr<CompanionSession> session,
                           std::shared_ptr<const SharedBookmarkInboxImporter> inboxImporter,
                           std::optional<QString> installationRoot, LegacyLibraryExporter legacyLibraryExporter,
                           Dependencies dependencies);

private:
    using Body = std::function<QCoro::Task<void>(std::shared_ptr<CompanionMacController>, CompanionModelDescriptor,
                                                 std::stop_token)>;

    void setStarted(bool value) { assignAndNotify(*this, started_, value, &CompanionMacController::startedChanged); }
    void setPreparing(bool value)
    {
        assignAndNotify(*this, preparing_, value, &CompanionMacController::preparingChanged);
    }
    void setChangingSettings(bool value)
    {
        assignAndNotify(*this, changingSettings_, value, &CompanionMacController::changingSettingsChanged);
    }
    void setSelectedModelID(QString id)
    {
        assignAndNotify(*this, selectedModelID_, std::move(id), &CompanionMacController::selectedModelIDChanged);
    }
    void setNoticeKey(std::optional<QString> key)
    {
        assignAndNotify(*this, noticeKey_, std::move(key), &CompanionMacController::noticeKeyChanged);
    }
    void setExportingLegacyLibrary(bool value)
    {
        assignAndNotify(*this, exportingLegacyLibrary_, value, &CompanionMacController::exportingLegacyLibraryChanged);
    }
    void setModelOperation(std::optional<Task> task)
    {
        assignAndNotify(*this, modelOperation_, std::move(task), &CompanionMacController::modelOperationChanged);
    }

    CompanionSummaryModel selectedModel() const;
    CompanionModelInstaller* existingInstaller(const QString& id) const;
    bool isInstalledHere(const CompanionModelDescriptor& descriptor) const;
    void storeSelection(const QString& id);
    void startModelOperation(const QString& id, Body body);
    // The session's refresh, left to run; nothing waits for it here.
    void requestRefresh();
    std::shared_ptr<LocalSummaryEngine> makeDownloadedEngine(const QString& folder) const;
    std::shared_ptr<LocalSummaryEngine> makeSystemEngine() const;
    // The worker's stop; false when it threw.
    static QCoro::Task<bool> stopWorker(CompanionMacWorker& worker, std::stop_token stop);
    static QCoro::Task<void> selectionBody(std::shared_ptr<CompanionMacController> self, std::stop_token stop);
    static QCoro::Task<void> downloadBody(std::shared_ptr<CompanionMacController> self, CompanionModelDescriptor d,
                                          std::stop_token stop);
    static QCoro::Task<void> deleteBody(std::shared_ptr<CompanionMacController> self, CompanionModelDescriptor d,
                                        std::stop_token stop);
    static QCoro::Task<void> runStartup(std::weak_ptr<CompanionMacController> weak, std::stop_token stop);
    QCoro::Task<CompanionSummarySnapshot> legacySnapshot();
    QCoro::Task<bool> writeExport(std::shared_ptr<CompanionMacController> self);

    static QPointer<CompanionMacController>& currentSlot();
    static CompanionModelCatalog loadCatalog(const std::optional<QByteArray>& data, bool& usesFallback);

    // Constants.
    const std::shared_ptr<CompanionSession> session_;
    bool usesFallbackCatalog_ = false;             // before catalog_, which sets it
    std::optional<QString> selectsAfterDownload_;  // the model downloadAndSelectModel asked for
    CompanionModelCatalog catalog_;
    QString installationRoot_;
    std::shared_ptr<const SharedBookmarkInboxImporter> inboxImporter_;
    LegacyLibraryExporter legacyLibraryExporter_;
    Dependencies dependencies_;
    CompanionShutdown shutdownCoordinator_;

    // Observable fields, in the order of the data model.
    bool started_ = false;
    bool preparing_ = true;
    bool changingSettings_ = false;
    bool loginEnabled_ = false;
    bool loginNeedsApproval_ = false;
    QString selectedModelID_;
    std::optional<QString> noticeKey_;
    bool exportingLegacyLibrary_ = false;
    std::map<QString, std::shared_ptr<CompanionModelInstaller>> installers_;
    bool isShuttingDown_ = false;
    std::optional<Task> startup_;
    std::optional<Task> modelOperation_;

    // Not observable: closes the running export's save panel at shutdown.
    std::stop_source exportStop_;
    // Observable through libraryPassChanged.
    std::unique_ptr<SlicedLibraryPass> libraryPass_;
};

}  // namespace pellora
