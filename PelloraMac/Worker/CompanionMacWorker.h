#pragma once

#include "PelloraKit/CompanionIntake/CompanionWorkerIntake.h"
#include "PelloraKit/CompanionRecords/CompanionControl.h"
#include "PelloraKit/CompanionRecords/CompanionInput.h"
#include "PelloraKit/CompanionRecords/CompanionIntakeResolution.h"
#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionSync/CompanionWorkerSync.h"
#include "PelloraKit/Diagnostics/AIProcessingOperation.h"
#include "PelloraKit/Diagnostics/ProcessingAttemptOutcome.h"
#include "PelloraKit/Diagnostics/ProcessingTrigger.h"
#include "PelloraKit/LibraryStore/CategoryRepository.h"
#include "PelloraMac/Worker/CompanionFailureStore.h"
#include "PelloraMac/Worker/CompanionWorkerDiagnostics.h"
#include "PelloraMac/Worker/CompanionWorkerStage.h"
#include "inference/summary/CompanionSummaryModel.h"
#include "inference/summary/LocalSummaryEngine.h"
#include "inference/summary/StructuredSummary.h"
#include "inference/summary/StructuredSummaryRequest.h"
#include "inference/summary/SummaryLanguage.h"
#include "inference/summary/SystemModelAvailability.h"
#include "platform/foundation/AssignAndNotify.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/TaskHandle.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellora {

class CompanionLocalStore;
class LocaleProvider;
class PowerSource;
class ThermalStateSource;
class TypedDefaults;

// The Mac's one job runner, where a phone's request becomes a summary. Each child session calls
// process() after each of its refreshes; a pass checks the gates (pause, power, heat, model
// readiness, the phone's choice of this Mac), runs the intake step, claims the oldest eligible job,
// runs the engine under a watchdog, and completes, fails or requeues the job. At most one run (a
// job or an intake step) is in progress for all sessions together.
//
// Main thread only. Every field is observable through its change signal, emitted only when an
// assignment changes the value (task handles compare by identity); `engine` and `diagnostics`
// notify on every assignment. The settings are written through to the defaults on every
// assignment. Every wall time comes from the one `clock`; waits (the 2 s watchdogs, the 50 ms stop
// poll) sleep on `monotonicClock`. Clocks, power and thermal sources and the locale provider must
// outlive the worker.
class CompanionMacWorker final : public QObject {
    Q_OBJECT

public:
    using SystemModelCheck = std::function<SystemModelAvailability()>;
    using Acquisition = TaskHandle<std::optional<CompanionIntakeResolution>>;
    using Generation = TaskHandle<StructuredSummary>;

    // The request a claimed job's input becomes, and the category choices it offers, in the order
    // of its categories.
    struct SummaryRequest {
        StructuredSummaryRequest request;
        std::vector<CategoryChoice> choices;
    };

    static constexpr const char* macIDKey = "companion.macID";
    static constexpr const char* pausedKey = "companion.worker.paused";
    static constexpr const char* powerOnlyKey = "companion.worker.powerOnly";
    static constexpr const char* summaryLanguageKey = "companion.summary.language";

    static constexpr double idleUnloadSeconds = 300;
    static constexpr double failureBackOffSeconds = 60;
    static constexpr std::chrono::seconds watchdogInterval{2};
    static constexpr std::chrono::milliseconds stopPollInterval{50};
    static constexpr qsizetype classificationTextLength = 1200;

    // `defaults` may be null only when preferences are not persisted. The app passes true, false,
    // the standard defaults and currentSystemModelAvailability; previews pass false first.
    CompanionMacWorker(bool persistsPreferences, bool modelReady, std::shared_ptr<TypedDefaults> defaults,
                       SystemModelCheck checkSystemModel, const Clock& clock, MonotonicClock& monotonicClock,
                       const PowerSource& powerSource, const ThermalStateSource& thermalState,
                       const LocaleProvider& locale, QObject* parent = nullptr);
    ~CompanionMacWorker() override;

    // --- Constants ---
    const QUuid& macID() const { return macID_; }
    bool persistsPreferences() const { return persistsPreferences_; }
    const std::shared_ptr<TypedDefaults>& defaults() const { return defaults_; }
    CompanionFailureStore& failures() { return *failures_; }
    const CompanionFailureStore& failures() const { return *failures_; }

    // --- Settings (written through on every assignment) ---
    bool isPaused() const { return isPaused_; }
    // True also cancels the current work.
    void setPaused(bool paused);
    bool powerOnly() const { return powerOnly_; }
    // True while not on mains power also cancels the current work.
    void setPowerOnly(bool powerOnly);
    SummaryLanguage summaryLanguage() const { return summaryLanguage_; }
    void setSummaryLanguage(SummaryLanguage language);

    // --- Set by the session ---
    bool stopping() const { return stopping_; }
    void setStopping(bool stopping);
    bool disconnectPending() const { return disconnectPending_; }
    void setDisconnectPending(bool pending);

    // --- Set by the controller ---
    const std::optional<CompanionSummaryModel>& model() const { return model_; }
    void setModel(std::optional<CompanionSummaryModel> model);
    const std::shared_ptr<LocalSummaryEngine>& engine() const { return engine_; }
    void setEngine(std::shared_ptr<LocalSummaryEngine> engine);
    bool modelReady() const { return modelReady_; }
    void setModelReady(bool ready);
    // The engine handover's "companion.model.ready".
    void setStateKey(const char* key)
    {
        assignAndNotify(*this, stateKey_, QString::fromLatin1(key), &CompanionMacWorker::stateKeyChanged);
    }

    // --- Set by the composition root ---
    const CompanionWorkerDiagnostics& diagnostics() const { return diagnostics_; }
    void setDiagnostics(CompanionWorkerDiagnostics diagnostics);

    // --- Status ---
    const std::optional<QUuid>& runningRequestID() const { return runningRequestID_; }
    const std::optional<Date>& runningSince() const { return runningSince_; }
    int generatedCharacters() const { return generatedCharacters_; }
    // Titles of every job claimed since launch, by bookmark id; never pruned.
    const std::map<QUuid, QString>& recentTitles() const { return recentTitles_; }
    bool suspendsWork() const { return suspendsWork_; }
    bool cancelRequested() const { return cancelRequested_; }
    const QString& stateKey() const { return stateKey_; }
    bool isRunning() const { return isRunning_; }
    const std::optional<QUuid>& runningClientDeviceID() const { return runningClientDeviceID_; }
    SystemModelAvailability systemModelAvailability() const { return systemModelAvailability_; }
    const std::optional<Acquisition>& acquisition() const { return acquisition_; }
    const QUuid& workEpoch() const { return workEpoch_; }
    const std::optional<Generation>& generation() const { return generation_; }
    Date lastWork() const { return lastWork_; }
    Date nextAttempt() const { return nextAttempt_; }
    const std::optional<QUuid>& observedOwner() const { return observedOwner_; }
    const std::optional<qint64>& observedGeneration() const { return observedGeneration_; }

    // --- Operations ---

    // One pass for the phone whose sync service and local store these are; `intake` only when
    // the session's sync and intake steps of this refresh succeeded. Never fails. `sync` and
    // `store` (and `intake`) must outlive the pass; a stop of `stop` cancels what runs.
    QCoro::Task<void> process(CompanionWorkerSync& sync, CompanionLocalStore& store, CompanionWorkerIntake* intake,
                              std::stop_token stop = {});

    // Whether the worker may start or go on with work: not stopping, paused, suspended or
    // disconnecting, a ready model, mains power under power-only (asked only then), and no thermal
    // pressure. No side effects.
    bool canWork() const;
    // The one-word state this Mac publishes: "paused", "preparing", "needsModel", "power",
    // "cooling", "running", "retrying" or "ready".
    QString macState() const;

    // Drops the current work without waiting: a new epoch, `cancelRequested` set, the generation
    // and acquisition tasks cancelled.
    void cancelCurrentWork();
    // Drains the worker (polling every 50 ms until no run is in progress), then unloads and releases
    // the engine. Throws CancellationError when `stop` is stopped meanwhile; the engine then stays.
    QCoro::Task<void> stop(std::stop_token stop = {});

    // With the system model selected: its availability now, `modelReady` from it, and a state key
    // naming the reason when it is not available.
    void refreshSystemModelAvailability();
    // A change of the active Mac or owner generation cancels the current work; the first selection
    // of this Mac unpauses a worker whose pause switch was never set.
    void observeControl(const std::optional<CompanionControl>& control);
    bool isIntakeStillCurrent(const QUuid& epoch, const std::optional<CompanionControl>& control,
                              std::optional<qint64> expectedOwnerGeneration) const;

    // The oldest (by createdAt, stably over cache order) queued or running job that has not
    // expired at `passTime` and that a non-cancelled head names as its current request.
    static std::optional<CompanionJob> chooseJob(const CompanionCachedPage& page, Date passTime);
    // Throws CompanionWorkerDiagnostics::NoCategoriesAvailable without a valid device context.
    SummaryRequest makeSummaryRequest(const CompanionInput& input,
                                      const std::optional<CompanionControl>& control) const;

signals:
    void isPausedChanged();
    void powerOnlyChanged();
    void summaryLanguageChanged();
    void stoppingChanged();
    void disconnectPendingChanged();
    void modelChanged();
    void engineChanged();
    void modelReadyChanged();
    void diagnosticsChanged();
    void runningRequestIDChanged();
    void runningSinceChanged();
    void generatedCharactersChanged();
    void recentTitlesChanged();
    void suspendsWorkChanged();
    void cancelRequestedChanged();
    void stateKeyChanged();
    void isRunningChanged();
    void runningClientDeviceIDChanged();
    void systemModelAvailabilityChanged();
    void acquisitionChanged();
    void workEpochChanged();
    void generationChanged();
    void lastWorkChanged();
    void nextAttemptChanged();
    void observedOwnerChanged();
    void observedGenerationChanged();

private:
    struct Run;
    struct RunFailure;

    void setRunningClientDeviceID(std::optional<QUuid> id);
    bool writesDefaults() const { return persistsPreferences_ && defaults_ != nullptr; }

    void resumeOnFirstSelection();
    void finishRun();
    void recordAttemptFinished(ProcessingAttemptOutcome outcome, const CompanionJob& job);
    void recordProgress(int characters, const CompanionJob& job);
    void record(const ProcessingDiagnosticsEvent& event, const CompanionJob& job);

    QCoro::Task<void> runJob(CompanionWorkerSync& sync, Run& run, std::optional<CompanionControl> control,
                             std::stop_token stop);
    // The steps of a job from its claim to the upload of its result; the first one that fails ends
    // them. runJob fails the run once for all of them.
    QCoro::Task<std::optional<RunFailure>> runSteps(CompanionWorkerSync& sync, Run& run,
                                                    std::optional<CompanionControl> control, std::stop_token stop);
    // The one failure exit of a run. A failed upload of a finished result is first retried.
    QCoro::Task<void> failRun(CompanionWorkerSync& sync, Run& run, RunFailure failure, std::stop_token stop);
    // Tries the completion again, with the sync service's back-off, while the error may pass, the
    // job has not expired and nothing cancels the work; a conflict tries again at once, twice in a
    // row. Without a success, the job read back decides whether the completion landed after all.
    // Absent: completed.
    QCoro::Task<std::optional<RunFailure>> retryCompletion(CompanionWorkerSync& sync, Run& run, RunFailure failure,
                                                           std::stop_token stop);
    static RunFailure uploadFailure(std::exception_ptr error);
    void markCompleted(Run& run);
    QCoro::Task<void> runIntakeAcquisition(CompanionWorkerIntake& intake, CompanionLocalStore& store,
                                           std::stop_token stop);
    // Tests `holds` at once and then every 2 s; when it fails, cancels the guarded task and ends. A
    // stop of `token` or a failed sleep ends it quietly.
    QCoro::Task<void> watch(std::function<bool()> holds, std::function<void()> cancelGuarded, std::stop_token token);
    QCoro::Task<void> watchGeneration(Generation generation, std::stop_token token);
    QCoro::Task<void> watchIntakeAcquisition(Acquisition acquisition, QUuid epoch, std::stop_token token);

    // Constants.
    const bool persistsPreferences_;
    const std::shared_ptr<TypedDefaults> defaults_;
    const SystemModelCheck checkSystemModel_;
    const Clock& clock_;
    MonotonicClock& monotonicClock_;
    const PowerSource& powerSource_;
    const ThermalStateSource& thermalState_;
    QUuid macID_;
    std::unique_ptr<CompanionFailureStore> failures_;

    // Observable fields, in the order of the data model.
    std::optional<QUuid> runningRequestID_;
    std::optional<Date> runningSince_;
    int generatedCharacters_ = 0;
    std::map<QUuid, QString> recentTitles_;
    bool stopping_ = false;
    bool suspendsWork_ = false;
    bool disconnectPending_ = false;
    bool cancelRequested_ = false;
    bool isPaused_ = true;
    SummaryLanguage summaryLanguage_ = SummaryLanguage::article;
    bool powerOnly_ = true;
    QString stateKey_ = QStringLiteral("companion.model.select");
    bool isRunning_ = false;
    std::optional<QUuid> runningClientDeviceID_;
    bool modelReady_ = false;
    std::optional<CompanionSummaryModel> model_;
    SystemModelAvailability systemModelAvailability_ = SystemModelAvailability::notReady;
    std::shared_ptr<LocalSummaryEngine> engine_;
    std::optional<Acquisition> acquisition_;
    QUuid workEpoch_;
    std::optional<Generation> generation_;
    Date lastWork_ = Date::distantPast();
    Date nextAttempt_ = Date::distantPast();
    CompanionWorkerDiagnostics diagnostics_;
    std::optional<QUuid> observedOwner_;
    std::optional<qint64> observedGeneration_;

    // Not observable: the watchdogs of what runs, stopped when the worker goes.
    std::optional<TaskHandle<void>> generationWatchdog_;
    std::optional<TaskHandle<void>> intakeWatchdog_;
    // Wakes a completion waiting to be tried again.
    std::optional<std::stop_source> completionWait_;
};

}  // namespace pellora
