/*
 * Works through the phones' summary jobs one at a time, as coroutines whose state belongs to the
 * main thread. A pass checks the gates, runs the intake step if there is one, picks a job and
 * takes it through claim, preparation, generation, validation and upload. A step that cannot go on
 * returns a RunFailure, from which failRun decides whether to retry the upload, give the job back
 * or fail it for good. State can change during a co_await, so gates and cancellation are tested
 * again after the long waits. isRunning_ is shared by the intake step and the run and keeps a
 * second pass out.
 */
#include "PelloraMac/Worker/CompanionMacWorker.h"

#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraKit/Library/BookmarkProcessingPhase.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/PowerSource.h"
#include "platform/system/ThermalStateSource.h"

#include <QPointer>
#include <algorithm>

namespace pellora {

// What lives for one run, from the moment the pass takes it to its end.
struct CompanionMacWorker::Run {
    CompanionJob job;
    // Captured when the run starts: a model or engine set meanwhile is for the next run.
    CompanionSummaryModel model;
    // Shared ownership keeps this engine alive until the run ends, even if setEngine or stop
    // replaces the worker's own pointer.
    std::shared_ptr<LocalSummaryEngine> engine;
    AIProcessingOperation operation = AIProcessingOperation::summarization;
    // Stays cancelled when the claim comes back empty, since runSteps then returns without
    // touching it; markCompleted and failRun set it on the other ways out.
    ProcessingAttemptOutcome outcome = ProcessingAttemptOutcome::cancelled;
    // Empty until the claim succeeds. failRun takes it as the sign that there is a job to give
    // back and a failure worth recording.
    std::optional<CompanionWork> work{};
    // Built once the summary passed validation; kept for every retry of its upload.
    std::optional<CompanionResult> result{};
};

// Why a run ended early: the error, the step it came from, and whether the phone withdrew the job.
struct CompanionMacWorker::RunFailure {
    std::exception_ptr error;
    CompanionWorkerStage stage;
    // Set by uploadFailure alone, for a superseded transition. It spares the worker the back-off,
    // because the phone's change of mind says nothing about this Mac's ability to work.
    bool withdrawn = false;
};

namespace {

// The phone withdrew the request while this Mac worked on it: cancelled, replaced, or its job or
// head gone.
ContentProcessingProfile profileOf(const std::optional<QString>& raw)
{
    // An absent profile and a text this build does not know are treated alike, so a job with a
    // strange profile is still summarized as a standard article.
    if (raw) {
        if (const auto profile = fromRaw<ContentProcessingProfile>(*raw))
            return *profile;
    }
    return ContentProcessingProfile::standardArticle;
}

QCoro::Task<bool> answered(bool answer)
{
    // Wraps a finished answer as a task for callbacks that must return one. The answer is worked
    // out before this coroutine starts and is held by value, so no lambda capture has to outlive a
    // suspension.
    co_return answer;
}

// A completion that failed on its way may go through on a later try: the service was unreachable,
// asked for a pause, or the records changed or moved meanwhile. Every other error is final.
bool isPassing(const std::exception_ptr& error)
{
    // Errors of another type give null here and count as final, among them the transition failures
    // that uploadFailure looks for.
    const auto* failure = as<CompanionTransportFailure>(error);
    if (!failure)
        return false;
    switch (failure->errorCase()) {
    case CompanionTransportFailure::Case::retryAfter:
    case CompanionTransportFailure::Case::conflict:
    case CompanionTransportFailure::Case::tokenExpired:
    case CompanionTransportFailure::Case::temporarilyUnavailable: return true;
    case CompanionTransportFailure::Case::accountUnavailable:
    case CompanionTransportFailure::Case::quotaExceeded:
    case CompanionTransportFailure::Case::invalidRecord: return false;
    }
    return false;
}

}  // namespace

// Where writesDefaults() is false no setting is read: the id is random, the language comes from
// the locale, and the pause and power switches keep their initial values. Otherwise the stored
// values are taken over, with a fallback for each one that is missing or unreadable.
CompanionMacWorker::CompanionMacWorker(bool persistsPreferences, bool modelReady,
                                       std::shared_ptr<TypedDefaults> defaults, SystemModelCheck checkSystemModel,
                                       const Clock& clock, MonotonicClock& monotonicClock,
                                       const PowerSource& powerSource, const ThermalStateSource& thermalState,
                                       const LocaleProvider& locale, QObject* parent)
    : QObject(parent), persistsPreferences_(persistsPreferences), defaults_(std::move(defaults)),
      checkSystemModel_(std::move(checkSystemModel)), clock_(clock), monotonicClock_(monotonicClock),
      powerSource_(powerSource), thermalState_(thermalState), workEpoch_(Uuid::random()),
      diagnostics_(CompanionWorkerDiagnostics::standard())
{
    requireMainThread("CompanionMacWorker()");
    // The fields are set directly, bypassing the write-through setters: the initialiser writes
    // only the Mac's id (a stored pause switch would stop the first selection from unpausing).
    failures_ = std::make_unique<CompanionFailureStore>(writesDefaults() ? defaults_ : nullptr);
    // With persisted preferences the argument is ignored: the worker begins without a ready model
    // until setModelReady or the system model check says otherwise.
    modelReady_ = persistsPreferences_ ? false : modelReady;

    std::optional<QUuid> storedID;
    if (writesDefaults()) {
        if (const auto text = defaults_->stringValue(QString::fromLatin1(macIDKey)))
            storedID = Uuid::parse(*text);
    }
    macID_ = storedID.value_or(Uuid::random());

    const SummaryLanguage preferred = preferredSummaryLanguage(locale.preferredLanguages());
    if (!writesDefaults()) {
        summaryLanguage_ = preferred;
        return;
    }
    // Writes the id back even when it was just read, so that a random one made for a missing or
    // unreadable text is the same after the next start.
    defaults_->set(QString::fromLatin1(macIDKey), Uuid::text(macID_));
    // A Mac without stored settings starts paused and on mains power only. Because the missing
    // pause key is not written here, resumeOnFirstSelection can still tell that no choice was made
    // yet.
    isPaused_ = defaults_->boolValue(QString::fromLatin1(pausedKey)).value_or(true);
    powerOnly_ = defaults_->boolValue(QString::fromLatin1(powerOnlyKey)).value_or(true);
    std::optional<SummaryLanguage> stored;
    // A language text that is not known falls back to the locale's language, as a missing one
    // does, and the stored text is left as it is.
    if (const auto raw = defaults_->stringValue(QString::fromLatin1(summaryLanguageKey)))
        stored = fromRaw<SummaryLanguage>(*raw);
    summaryLanguage_ = stored.value_or(preferred);
}

CompanionMacWorker::~CompanionMacWorker()
{
    // Nobody waits for these any more; they end at their next check.
    if (generationWatchdog_)
        generationWatchdog_->cancel();
    if (intakeWatchdog_)
        intakeWatchdog_->cancel();
    if (generation_)
        generation_->cancel();
    if (acquisition_)
        acquisition_->cancel();
}

// --- Settings and fields set from outside ---

void CompanionMacWorker::setPaused(bool paused)
{
    requireMainThread("CompanionMacWorker::setPaused");
    // The switch is thrown before the work is cancelled, so canWork already says no when the
    // interrupted steps look at it. Lifting the pause starts nothing by itself; a later pass picks
    // up the work.
    assignAndNotify(*this, isPaused_, paused, &CompanionMacWorker::isPausedChanged);
    // Written even when the value did not change, since the presence of the key, not its value, is
    // what keeps resumeOnFirstSelection from unpausing later.
    if (writesDefaults())
        defaults_->set(QString::fromLatin1(pausedKey), paused);
    if (paused)
        cancelCurrentWork();
}

void CompanionMacWorker::setPowerOnly(bool powerOnly)
{
    requireMainThread("CompanionMacWorker::setPowerOnly");
    assignAndNotify(*this, powerOnly_, powerOnly, &CompanionMacWorker::powerOnlyChanged);
    if (writesDefaults())
        defaults_->set(QString::fromLatin1(powerOnlyKey), powerOnly);
    // Covers only a Mac that is on battery at this moment. If the mains power goes later, the
    // watchdogs notice it.
    if (powerOnly && !powerSource_.isOnACPower())
        cancelCurrentWork();
}

void CompanionMacWorker::setSummaryLanguage(SummaryLanguage language)
{
    requireMainThread("CompanionMacWorker::setSummaryLanguage");
    assignAndNotify(*this, summaryLanguage_, language, &CompanionMacWorker::summaryLanguageChanged);
    // A running job is not affected: its request carries the language it was built with, and the
    // result's prompt revision is taken from that request.
    if (writesDefaults())
        defaults_->set(QString::fromLatin1(summaryLanguageKey), toRaw(language));
}

void CompanionMacWorker::setStopping(bool stopping)
{
    // Only the flag changes and nothing is cancelled. Because canWork turns false, the watchdog
    // ends an intake step, and a run that has not reached its upload ends as a cancellation at its
    // next gate check.
    assignAndNotify(*this, stopping_, stopping, &CompanionMacWorker::stoppingChanged);
}

void CompanionMacWorker::setDisconnectPending(bool pending)
{
    assignAndNotify(*this, disconnectPending_, pending, &CompanionMacWorker::disconnectPendingChanged);
}

void CompanionMacWorker::setModel(std::optional<CompanionSummaryModel> model)
{
    assignAndNotify(*this, model_, std::move(model), &CompanionMacWorker::modelChanged);
}

void CompanionMacWorker::setEngine(std::shared_ptr<LocalSummaryEngine> engine)
{
    // Emits without comparing, unlike most setters here. A run under way goes on with the engine
    // it captured.
    engine_ = std::move(engine);
    emit engineChanged();
}

void CompanionMacWorker::setModelReady(bool ready)
{
    assignAndNotify(*this, modelReady_, ready, &CompanionMacWorker::modelReadyChanged);
}

void CompanionMacWorker::setDiagnostics(CompanionWorkerDiagnostics diagnostics)
{
    diagnostics_ = std::move(diagnostics);
    emit diagnosticsChanged();
}

void CompanionMacWorker::setRunningClientDeviceID(std::optional<QUuid> id)
{
    assignAndNotify(*this, runningClientDeviceID_, std::move(id), &CompanionMacWorker::runningClientDeviceIDChanged);
}

// --- Gates and state ---

bool CompanionMacWorker::canWork() const
{
    // Leaves out isRunning_ and nextAttempt_ on purpose of use: this is asked in the middle of
    // runs and intake steps, where isRunning_ is true. Passes test those two separately.
    if (stopping_ || isPaused_ || suspendsWork_ || disconnectPending_ || !modelReady_)
        return false;
    if (powerOnly_ && !powerSource_.isOnACPower())
        return false;
    return !thermalState_.isUnderPressure();
}

QString CompanionMacWorker::macState() const
{
    // The order is the priority, and the first condition that holds is reported. A Mac that is
    // both paused and too warm says "paused"; a back-off shows as "retrying" only when no gate is
    // closed and nothing runs.
    if (isPaused_)
        return QStringLiteral("paused");
    if (suspendsWork_)
        return QStringLiteral("preparing");
    if (!modelReady_)
        return QStringLiteral("needsModel");
    if (powerOnly_ && !powerSource_.isOnACPower())
        return QStringLiteral("power");
    if (thermalState_.isUnderPressure())
        return QStringLiteral("cooling");
    if (isRunning_)
        return QStringLiteral("running");
    if (clock_.now() < nextAttempt_)
        return QStringLiteral("retrying");
    return QStringLiteral("ready");
}

void CompanionMacWorker::cancelCurrentWork()
{
    requireMainThread("CompanionMacWorker::cancelCurrentWork");
    // A new epoch invalidates an intake step even if cancelRequested_ is cleared again before that
    // step looks. With nothing running, the flag simply stays set until the next intake step or
    // run clears it.
    assignAndNotify(*this, workEpoch_, Uuid::random(), &CompanionMacWorker::workEpochChanged);
    assignAndNotify(*this, cancelRequested_, true, &CompanionMacWorker::cancelRequestedChanged);
    if (generation_)
        generation_->cancel();
    if (acquisition_)
        acquisition_->cancel();
    // Wakes the pause between upload tries and also stops a retried upload in flight, because both
    // use a token of this source.
    if (completionWait_)
        completionWait_->request_stop();
}

QCoro::Task<void> CompanionMacWorker::stop(std::stop_token stop)
{
    requireMainThread("CompanionMacWorker::stop");
    // Raised before the cancellation so that no new pass can slip in while this one waits. The
    // guard lowers it again on every way out, including an exception from the sleep.
    assignAndNotify(*this, suspendsWork_, true, &CompanionMacWorker::suspendsWorkChanged);
    ScopeGuard resume(
        [this] { assignAndNotify(*this, suspendsWork_, false, &CompanionMacWorker::suspendsWorkChanged); });
    cancelCurrentWork();
    // isRunning_ drops only after failRun has tried to give the job back, so waiting for it keeps
    // the engine and model in place until the run has wound up.
    while (isRunning_) {
        auto pause = monotonicClock_.sleep(stopPollInterval, stop);
        co_await std::move(pause);
    }
    // Tested before anything is torn down, so a caller that gave up waiting keeps the engine and
    // the model.
    checkCancellation(stop);
    if (engine_) {
        // The local copy keeps the engine alive across the wait even if the member is replaced
        // meanwhile.
        const std::shared_ptr<LocalSummaryEngine> engine = engine_;
        auto unloading = engine->unload();
        co_await std::move(unloading);
    }
    setEngine(nullptr);
    setModel(std::nullopt);
    setModelReady(false);
    setStateKey("companion.model.select");
}

void CompanionMacWorker::refreshSystemModelAvailability()
{
    requireMainThread("CompanionMacWorker::refreshSystemModelAvailability");
    // Readiness of other kinds of model is left as setModelReady put it; only the system model can
    // come and go by itself and is asked anew.
    if (!model_ || model_->kind() != CompanionSummaryModel::Kind::foundationModels)
        return;
    const SystemModelAvailability availability = checkSystemModel_();
    assignAndNotify(*this, systemModelAvailability_, availability, &CompanionMacWorker::systemModelAvailabilityChanged);
    setModelReady(availability == SystemModelAvailability::available);
    if (availability != SystemModelAvailability::available)
        assignAndNotify(*this, stateKey_, QStringLiteral("mac.companion.foundationModels.") + toRaw(availability),
                        &CompanionMacWorker::stateKeyChanged);
}

void CompanionMacWorker::observeControl(const std::optional<CompanionControl>& control)
{
    requireMainThread("CompanionMacWorker::observeControl");
    const std::optional<QUuid> owner = control ? control->activeMacID() : std::nullopt;
    const std::optional<qint64> generation = control ? std::optional<qint64>(control->ownerGeneration) : std::nullopt;
    // The generation counts as well as the owner: if this Mac is chosen again and the generation
    // goes from 3 to 4, the work begun under 3 is cancelled although the owner is the same. Seeing
    // the same pair again does nothing, so each pass may call this.
    if (owner == observedOwner_ && generation == observedGeneration_)
        return;
    // Called from a pass, this leaves cancelRequested_ set before a job has been chosen. The
    // intake step and the start of a run clear it, so the new work is not taken for cancelled.
    cancelCurrentWork();
    assignAndNotify(*this, observedOwner_, owner, &CompanionMacWorker::observedOwnerChanged);
    assignAndNotify(*this, observedGeneration_, generation, &CompanionMacWorker::observedGenerationChanged);
    if (owner && *owner == macID_)
        resumeOnFirstSelection();
}

void CompanionMacWorker::resumeOnFirstSelection()
{
    // A stored key means the pause switch was set before, and that choice is kept. Without stored
    // settings, each newly observed selection of this Mac lifts the pause.
    if (writesDefaults() && defaults_->contains(QString::fromLatin1(pausedKey)))
        return;
    setPaused(false);
}

bool CompanionMacWorker::isIntakeStillCurrent(const QUuid& epoch, const std::optional<CompanionControl>& control,
                                              std::optional<qint64> expectedOwnerGeneration) const
{
    // The epoch catches a cancellation whose flag has been cleared since, and the flag catches one
    // that the intake step itself reported.
    if (workEpoch_ != epoch || cancelRequested_ || !canWork())
        return false;
    if (!control || control->activeMacID() != macID_)
        return false;
    // The control comes fresh from the cache while the expected generation dates from the start of
    // the step, so a change from 3 to 4 in between makes the answer false. With no generation to
    // expect, the answer is false too.
    return expectedOwnerGeneration && *expectedOwnerGeneration == control->ownerGeneration;
}

// --- Job choice and request ---

std::optional<CompanionJob> CompanionMacWorker::chooseJob(const CompanionCachedPage& page, Date passTime)
{
    // Points into the page, which outlives this call; the chosen job is copied on return.
    std::vector<const CompanionJob*> candidates;
    for (const CompanionJob& job : page.jobs) {
        // Running jobs are candidates as well. Whether this Mac may have one is settled by
        // claimWork, which can come back empty.
        if (job.state != CompanionJobState::queued && job.state != CompanionJobState::running)
            continue;
        // A job that expires exactly at the pass time is already too old.
        if (!(job.expiresAt > passTime))
            continue;
        // When a bookmark's head has moved on to a newer request, the older job no longer matches
        // and is passed over, even if it is still queued.
        const bool current = std::any_of(page.heads.begin(), page.heads.end(), [&](const CompanionHead& head) {
            return head.bookmarkID == job.bookmarkID && head.currentRequestID == job.requestID && !head.cancelled;
        });
        if (current)
            candidates.push_back(&job);
    }
    // Oldest first: of jobs created at 10:05 and 10:02 the second is taken. Equal times keep the
    // page's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CompanionJob* a, const CompanionJob* b) { return a->createdAt < b->createdAt; });
    if (candidates.empty())
        return std::nullopt;
    return *candidates.front();
}

CompanionMacWorker::SummaryRequest CompanionMacWorker::makeSummaryRequest(
    const CompanionInput& input, const std::optional<CompanionControl>& control) const
{
    // The input's language comes before the control's, and this Mac's own is last. The choice is
    // made by presence, not by readability: an input language that is not known falls back to this
    // Mac's, without asking the control.
    SummaryLanguage tagLanguage = summaryLanguage_;
    if (input.language) {
        tagLanguage = fromRaw<SummaryLanguage>(*input.language).value_or(summaryLanguage_);
    } else if (control && control->language) {
        tagLanguage = fromRaw<SummaryLanguage>(*control->language).value_or(summaryLanguage_);
    }

    // Without categories from the phone no answer could be matched to one. The exception is caught
    // in runSteps, and failRun gives the job back instead of failing it.
    if (!input.deviceContext || !input.deviceContext->isValid())
        throw CompanionWorkerDiagnostics::NoCategoriesAvailable();

    SummaryRequest made;
    // The engine is given only the prompt names. The ids stay beside them in the choices, so that
    // runSteps can turn the name in the answer back into the phone's category.
    for (const CompanionCategoryChoice& category : input.deviceContext->categories)
        made.choices.push_back(CategoryChoice{category.id, category.promptName, category.promptName});

    StructuredSummaryRequest& request = made.request;
    request.title = input.title;
    request.text = input.text;
    switch (profileOf(input.profile)) {
    case ContentProcessingProfile::conciseBulletin:
        request.task = StructuredSummaryRequest::Task::classification();
        break;
    case ContentProcessingProfile::incompleteBlurb: request.task = StructuredSummaryRequest::Task::summary(true); break;
    case ContentProcessingProfile::standardArticle:
        request.task = StructuredSummaryRequest::Task::summary(false);
        break;
    }
    request.summaryLanguage = summaryLanguage_;
    request.tagLanguage = tagLanguage;
    for (const CategoryChoice& choice : made.choices)
        request.categories.push_back(choice.promptName);
    const auto fallback = std::find_if(made.choices.begin(), made.choices.end(), [](const CategoryChoice& choice) {
        return choice.id == CategoryAssignmentPolicy::fallbackCategoryID();
    });
    // If the phone did not send the fallback category, the field stays unset rather than naming a
    // category that the choices lack.
    if (fallback != made.choices.end())
        request.fallbackCategory = fallback->promptName;
    return made;
}

// --- The pass ---

QCoro::Task<void> CompanionMacWorker::process(CompanionWorkerSync& sync, CompanionLocalStore& store,
                                              CompanionWorkerIntake* intake, std::stop_token stop)
{
    requireMainThread("CompanionMacWorker::process");
    // Comes first because the gates below read modelReady_, which this may change for the system
    // model.
    refreshSystemModelAvailability();
    if (stopping_ || isRunning_ || suspendsWork_ || disconnectPending_)
        co_return;

    const Date passTime = clock_.now();
    // Stands before the pause, power and heat gates, so an idle engine is unloaded on a paused Mac
    // too. Only its model is let go; engine_ stays set for the next job.
    if (engine_ && passTime.secondsSince(lastWork_) >= idleUnloadSeconds) {
        const std::shared_ptr<LocalSummaryEngine> engine = engine_;
        auto unloading = engine->unload();
        co_await std::move(unloading);
        // Another pass may have taken the run while this one waited.
        if (isRunning_)
            co_return;
    }

    // Repeats the earlier gates because the unloading may have suspended this pass. These cases
    // return silently, while power and heat below leave a state key.
    if (stopping_ || isPaused_ || suspendsWork_ || disconnectPending_ || !modelReady_ || passTime < nextAttempt_)
        co_return;
    if (powerOnly_ && !powerSource_.isOnACPower()) {
        setStateKey("companion.worker.power");
        co_return;
    }
    if (thermalState_.isUnderPressure()) {
        setStateKey("companion.worker.cooling");
        co_return;
    }

    // A copy, so the job choice does not depend on cache changes made while the pass is suspended.
    CompanionCachedPage page = store.cache();
    std::optional<QUuid> client;
    if (page.control && page.control->deviceContext)
        client = page.control->deviceContext->client.id;
    setRunningClientDeviceID(client);
    // Lives as long as this coroutine, so the phone stays named through the intake step and the
    // whole run, and is cleared on each early return.
    ScopeGuard leavePhone([this] { setRunningClientDeviceID(std::nullopt); });

    if (!canWork())
        co_return;
    observeControl(page.control);
    if (!page.control || page.control->activeMacID() != macID_) {
        setStateKey("companion.worker.notSelected");
        co_return;
    }

    if (intake) {
        auto intakeStep = runIntakeAcquisition(*intake, store, stop);
        co_await std::move(intakeStep);
        // The intake step reports its own cancellation through cancelRequested_, so this check
        // ends the pass in that case. After any other intake error the pass goes on with the jobs
        // in the cache.
        if (!canWork() || cancelRequested_)
            co_return;
        // The intake step may have changed the cache, so the jobs are chosen from a fresh copy.
        page = store.cache();
    } else if (!canWork()) {
        co_return;
    }

    const std::optional<CompanionJob> job = chooseJob(page, passTime);
    if (!job) {
        setStateKey("companion.worker.waiting");
        co_return;
    }
    if (!engine_ || !model_)
        co_return;
    // Another pass may have started during the waits above. Nothing suspends between this check
    // and the setting of isRunning_, so two passes cannot both get through.
    if (isRunning_)
        co_return;

    // Kept in this coroutine's frame and passed on by reference, which holds because the pass
    // awaits runJob to its end.
    Run run{.job = *job, .model = *model_, .engine = engine_};
    if (profileOf(job->input ? job->input->profile : std::nullopt) == ContentProcessingProfile::conciseBulletin)
        run.operation = AIProcessingOperation::classification;
    assignAndNotify(*this, cancelRequested_, false, &CompanionMacWorker::cancelRequestedChanged);
    assignAndNotify(*this, isRunning_, true, &CompanionMacWorker::isRunningChanged);
    assignAndNotify(*this, runningRequestID_, std::optional<QUuid>(job->requestID),
                    &CompanionMacWorker::runningRequestIDChanged);
    assignAndNotify(*this, runningSince_, std::optional<Date>(clock_.now()), &CompanionMacWorker::runningSinceChanged);
    assignAndNotify(*this, generatedCharacters_, 0, &CompanionMacWorker::generatedCharactersChanged);

    record(ProcessingDiagnosticsEvent::attemptStarted(ProcessingTrigger::automatic), *job);
    record(ProcessingDiagnosticsEvent::phaseStarted(BookmarkProcessingPhase::summarizing), *job);

    auto running = runJob(sync, run, page.control, stop);
    co_await std::move(running);
}

QCoro::Task<void> CompanionMacWorker::runJob(CompanionWorkerSync& sync, Run& run,
                                             std::optional<CompanionControl> control, std::stop_token stop)
{
    // The failure travels as a value instead of an exception because handling it means waiting,
    // and C++ allows no co_await inside a catch block.
    auto stepping = runSteps(sync, run, std::move(control), stop);
    const std::optional<RunFailure> failure = co_await std::move(stepping);
    if (failure) {
        auto failing = failRun(sync, run, *failure, stop);
        co_await std::move(failing);
        co_return;
    }
    // Ready, or cancelled when the job was gone before this Mac could claim it.
    recordAttemptFinished(run.outcome, run.job);
    finishRun();
}

QCoro::Task<std::optional<CompanionMacWorker::RunFailure>> CompanionMacWorker::runSteps(
    CompanionWorkerSync& sync, Run& run, std::optional<CompanionControl> control, std::stop_token stop)
{
    const QLoggingCategory& log
        = diagnostics_.logger ? *diagnostics_.logger : *CompanionWorkerDiagnostics::standard().logger;
    const Date claimStarted = clock_.now();
    const auto millisecondsSince = [this](Date start) { return qint64(clock_.now().secondsSince(start) * 1000); };
    // settled turns an exception into a value that can be inspected. An error here leaves run.work
    // empty, so failRun backs off but has nothing to give back.
    auto claiming = settled(sync.claimWork(run.job.requestID, macID_, clock_.now(), stop));
    Settled<std::optional<CompanionWork>> claimed = co_await std::move(claiming);
    if (claimed.error)
        co_return RunFailure{claimed.error, CompanionWorkerStage::claim};
    run.work = std::move(*claimed);
    // An empty claim is no failure: no back-off is set, and the next pass may choose again at
    // once.
    if (!run.work)
        co_return std::nullopt;
    const qint64 claimMilliseconds = millisecondsSince(claimStarted);
    qCInfo(log).noquote() << "job" << Uuid::text(run.job.requestID) << "claimed in" << claimMilliseconds << "ms";
    const Date generationStarted = clock_.now();
    const CompanionWork& work = *run.work;
    // This job is being tried again, so what the menu said about its last failure no longer holds.
    failures_->remove(run.job.requestID);
    auto titles = recentTitles_;
    titles.insert_or_assign(work.input().bookmarkID, work.input().title);
    assignAndNotify(*this, recentTitles_, std::move(titles), &CompanionMacWorker::recentTitlesChanged);

    // From the claim on the job is this Mac's, so a closed gate must leave through a RunFailure. A
    // plain return would keep the claim without giving the job back.
    const auto mayGoOn = [&] { return !stop.stop_requested() && canWork() && !cancelRequested_; };
    if (!mayGoOn())
        co_return RunFailure{std::make_exception_ptr(CancellationError()), CompanionWorkerStage::claim};
    setStateKey("companion.worker.running");

    std::optional<SummaryRequest> prepared;
    std::exception_ptr preparationFailure;
    try {
        prepared = makeSummaryRequest(work.input(), control);
    } catch (...) {
        preparationFailure = std::current_exception();
    }
    if (preparationFailure)
        co_return RunFailure{preparationFailure, CompanionWorkerStage::preparation};
    record(ProcessingDiagnosticsEvent::summarizationStarted(run.operation, Text::graphemeCount(work.input().text)),
           run.job);

    // The engine works off the main thread; its progress comes from any thread and is handed to
    // the main thread, where a report for another job than the running one is dropped.
    const QPointer<CompanionMacWorker> self(this);
    // Captures copies of the engine pointer, the request and the job, and reaches the worker only
    // through the QPointer, because the destructor cancels the generation without waiting for it.
    const Generation generation
        = Generation::start([engine = run.engine, request = prepared->request, self,
                             job = run.job](std::stop_token token) -> QCoro::Task<StructuredSummary> {
              LocalSummaryEngine::Progress progress = [self, job](int characters) {
                  EventLoop::postToMainThread([self, job, characters] {
                      if (self)
                          self->recordProgress(characters, job);
                  });
              };
              auto summarizing = engine->summarizeStructured(request, std::move(progress), std::move(token));
              co_return co_await std::move(summarizing);
          });
    // Stored in the member so that cancelCurrentWork and the destructor can reach the generation
    // while this coroutine is suspended.
    assignAndNotify(*this, generation_, std::optional<Generation>(generation), &CompanionMacWorker::generationChanged);
    generationWatchdog_ = TaskHandle<void>::start(
        [this, generation](std::stop_token token) { return watchGeneration(generation, std::move(token)); });
    // Every way out from here ends the watchdog before the run is failed or finished.
    const TaskHandle<void> watchdog = *generationWatchdog_;
    // Uses its own copy of the handle, so it ends this run's watchdog whatever the member holds by
    // then.
    ScopeGuard endWatchdog([watchdog] { watchdog.cancel(); });

    Settled<StructuredSummary> summary;
    {
        // Forwards the caller's stop for the length of the wait only. A stop that was requested
        // before is forwarded at once, since std::stop_callback then runs in its constructor.
        std::stop_callback forward(stop, [generation] { generation.cancel(); });
        auto waiting = settled(generation.value());
        summary = co_await std::move(waiting);
    }
    if (summary.error) {
        // However the engine reports it, a generation that was stopped on purpose is a cancellation:
        // the job goes back to the queue instead of failing for good.
        if (generation.isCancelled() || cancelRequested_ || !canWork())
            co_return RunFailure{std::make_exception_ptr(CancellationError()), CompanionWorkerStage::generation};
        co_return RunFailure{summary.error, CompanionWorkerStage::generation};
    }
    // An engine may still deliver a summary after it was told to stop. That summary is dropped and
    // the job goes back to the queue.
    if (!mayGoOn())
        co_return RunFailure{std::make_exception_ptr(CancellationError()), CompanionWorkerStage::generation};

    const Date completedAt = clock_.now();
    // Compares by canonical equivalence, so a name with "é" as one code point matches the same
    // name written as "e" and a combining accent.
    const auto choice
        = std::find_if(prepared->choices.begin(), prepared->choices.end(), [&](const CategoryChoice& candidate) {
              return Text::canonicallyEqual(candidate.promptName, summary->category);
          });
    std::optional<QString> text;
    // A classification has no summary text, so the beginning of the article stands in for it.
    // Trimming comes before cutting, so blanks at the start do not use up the length.
    if (prepared->request.task.isClassification())
        text = Text::prefixGraphemes(Text::trimmed(work.input().text), classificationTextLength);
    else
        text = summary->tldr;
    // A category the phone did not offer, or a summary without its text, counts as the engine's
    // invalid output. That is final: failRun records it and does not requeue the job.
    if (choice == prepared->choices.end() || !text)
        co_return RunFailure{std::make_exception_ptr(LocalSummaryFailure(LocalSummaryFailure::Case::invalidOutput)),
                             CompanionWorkerStage::validation};

    std::vector<CompanionResultTag> tags;
    for (const StructuredTag& tag : summary->tags)
        tags.push_back(CompanionResultTag{tag.name, tag.aliases});
    // Names the category as the phone wrote it, not as the engine spelled it, and carries the
    // input's fingerprint next to the request id. Kept in the run so that each retry sends the
    // same result with the same completion time.
    run.result = CompanionResult::make(
        work.claim().requestID, work.input().fingerprint, *text, run.model.modelRevision(),
        run.model.promptRevision(prepared->request.summaryLanguage), completedAt,
        prepared->request.task.isClassification() ? CompanionResultKind::classification : CompanionResultKind::summary,
        CompanionResultCategory{choice->id, choice->promptName}, std::move(tags));
    const qint64 generationMilliseconds = millisecondsSince(generationStarted);
    const Date uploadStarted = clock_.now();
    auto completing = settled(sync.completeWork(*run.result, work.claim(), macID_, clock_.now(), stop));
    const Settled<void> completed = co_await std::move(completing);
    if (completed.error)
        co_return uploadFailure(completed.error);
    qCInfo(log).noquote() << "job" << Uuid::text(run.job.requestID) << "completed: claim" << claimMilliseconds
                          << "ms, preparation and generation" << generationMilliseconds << "ms, upload"
                          << millisecondsSince(uploadStarted) << "ms";
    markCompleted(run);
    co_return std::nullopt;
}

CompanionMacWorker::RunFailure CompanionMacWorker::uploadFailure(std::exception_ptr error)
{
    // Other transition failures are not withdrawals: retryCompletion still returns them without
    // another try, but failRun then treats them as real failures.
    const bool withdrawn = holds<CompanionTransitionFailure>(error, CompanionTransitionFailure::Case::superseded);
    return RunFailure{std::move(error), CompanionWorkerStage::upload, withdrawn};
}

void CompanionMacWorker::markCompleted(Run& run)
{
    run.outcome = ProcessingAttemptOutcome::ready;
    record(ProcessingDiagnosticsEvent::summarizationCompleted(run.operation), run.job);
    setStateKey("companion.worker.completed");
}

QCoro::Task<std::optional<CompanionMacWorker::RunFailure>> CompanionMacWorker::retryCompletion(
    CompanionWorkerSync& sync, Run& run, RunFailure failure, std::stop_token stop)
{
    const CompanionClaim claim = run.work->claim();
    // Woken by the pass's stop and by cancelCurrentWork (a pause, another Mac's selection, a stop).
    std::stop_source waking;
    const std::stop_callback forward(stop, [&waking] { waking.request_stop(); });
    // Copies of a stop_source share one state, so request_stop on the member reaches the tokens
    // handed out here. The guard below empties the member so that a later cancellation finds
    // nothing to wake.
    completionWait_ = waking;
    ScopeGuard endWait([this] { completionWait_.reset(); });

    int failures = 0;
    int conflictsInARow = 0;
    // Tries go on until the error is final, someone cancels or the job expires; there is no fixed
    // number of them.
    while (isPassing(failure.error) && !waking.stop_requested() && !cancelRequested_
           && clock_.now() < run.job.expiresAt) {
        // A conflict means the records changed since the fetch: the next try reads them again and
        // completes the job if it is still this Mac's. Only a run of conflicts waits.
        const bool conflict
            = holds<CompanionTransportFailure>(failure.error, CompanionTransportFailure::Case::conflict);
        // Any other error starts the count anew. The conflicts before number commandAttempts are
        // retried at once, and from that one on each waits like the other passing errors.
        conflictsInARow = conflict ? conflictsInARow + 1 : 0;
        if (!conflict || conflictsInARow >= CompanionSyncService::commandAttempts) {
            // Counts the pauses, not the tries, and is capped so that the delay is never asked for
            // a higher count than maximumFailureCount.
            failures = std::min(failures + 1, CompanionSyncService::maximumFailureCount);
            const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(CompanionSyncService::retryDelay(failure.error, failures)));
            auto waiting = settled(monotonicClock_.sleep(pause, waking.get_token()));
            const Settled<void> waited = co_await std::move(waiting);
            if (waited.error || cancelRequested_)
                break;
        }
        // Uses the waking token rather than the caller's, so a pause or another Mac's selection
        // interrupts the upload itself and not just the wait before it.
        auto completing = settled(sync.completeWork(*run.result, claim, macID_, clock_.now(), waking.get_token()));
        const Settled<void> completed = co_await std::move(completing);
        if (!completed.error)
            co_return std::nullopt;
        failure = uploadFailure(completed.error);
    }
    if (failure.withdrawn || holds<CompanionTransitionFailure>(failure.error))
        co_return failure;  // the service read the job and found it no longer this Mac's to complete

    // The last try may have landed although it reported an error: the job read back decides.
    auto reading = settled(sync.isCompleted(claim, stop));
    const Settled<bool> landed = co_await std::move(reading);
    if (!landed.error && *landed)
        co_return std::nullopt;
    // Set after the read-back, so a job that did land is not given back. As a cancellation, the
    // failure makes failRun requeue the job instead of recording a cloud error.
    if (waking.stop_requested() || cancelRequested_)
        failure.error = std::make_exception_ptr(CancellationError());
    co_return failure;
}

QCoro::Task<void> CompanionMacWorker::failRun(CompanionWorkerSync& sync, Run& run, RunFailure failure,
                                              std::stop_token stop)
{
    // A finished summary is not given up for an upload that may still go through.
    if (failure.stage == CompanionWorkerStage::upload && !failure.withdrawn && run.result) {
        // Also entered for errors that are final, such as quotaExceeded: the loop inside is then
        // skipped, but the job is still read back in case the upload landed.
        auto retrying = retryCompletion(sync, run, std::move(failure), stop);
        std::optional<RunFailure> retried = co_await std::move(retrying);
        if (!retried) {
            markCompleted(run);
            recordAttemptFinished(run.outcome, run.job);
            finishRun();
            co_return;
        }
        failure = std::move(*retried);
    }
    const std::exception_ptr error = failure.error;
    const CompanionWorkerStage stage = failure.stage;
    const bool withdrawn = failure.withdrawn;

    bool soft = false;
    if (run.model.kind() == CompanionSummaryModel::Kind::foundationModels
        && holds<LocalSummaryFailure>(error, LocalSummaryFailure::Case::modelUnavailable)) {
        // Brings modelReady_ up to date, so that later passes stop at the gate while the system
        // model is away. The job itself is given back, because nothing was wrong with it.
        refreshSystemModelAvailability();
        soft = true;
    }

    // A withdrawal by the phone ends the run as a cancellation, and another job may start at once.
    const bool cancellation = withdrawn || holds<CancellationError>(error);
    // Cancellations, a system model that went away and missing categories leave this true, and the
    // job can be tried again. The rest, such as an engine's generationFailed, fail the job for
    // good and leave a record for the menu.
    bool requeue = true;
    if (cancellation || soft || holds<CompanionWorkerDiagnostics::NoCategoriesAvailable>(error)) {
        run.outcome = ProcessingAttemptOutcome::cancelled;
    } else {
        run.outcome = ProcessingAttemptOutcome::failed;
        requeue = false;
        // Without a successful claim the job was never this Mac's, so there is no failure to show
        // for it.
        if (run.work) {
            std::optional<QUuid> client;
            if (run.job.input && run.job.input->deviceContext)
                client = run.job.input->deviceContext->client.id;
            failures_->record(CompanionFailureRecord{run.job.requestID, CompanionFailureRecord::reasonFor(error, stage),
                                                     run.model.displayName(), clock_.now(), client});
        }
    }
    const TechnicalFailure technical = CompanionWorkerDiagnostics::failure(error, stage);
    {
        const QLoggingCategory& log
            = diagnostics_.logger ? *diagnostics_.logger : *CompanionWorkerDiagnostics::standard().logger;
        qCInfo(log).noquote() << "job" << Uuid::text(run.job.requestID) << "ended at the" << toRaw(stage)
                              << "stage:" << technical.qualifiedName() << (requeue ? "(given back)" : "(failed)");
    }
    record(ProcessingDiagnosticsEvent::summarizationFailed(run.operation, technical), run.job);
    // The back-off follows final failures and ordinary cancellations alike. After a pause in
    // mid-run, lifting it quickly therefore shows "retrying" until the time has passed.
    if (!withdrawn)
        assignAndNotify(*this, nextAttempt_, clock_.now().addingSeconds(failureBackOffSeconds),
                        &CompanionMacWorker::nextAttemptChanged);

    if (run.work) {
        // Awaited before finishRun, so isRunning_ stays true and stop() does not unload the engine
        // until the service has answered. An error here is logged and the run ends all the same.
        auto failing = settled(sync.failWork(run.work->claim(), macID_, clock_.now(), requeue, stop));
        const Settled<void> givenBack = co_await std::move(failing);
        if (givenBack.error) {
            const TechnicalFailure failure
                = CompanionWorkerDiagnostics::failure(givenBack.error, CompanionWorkerStage::failureUpload);
            const QLoggingCategory& log
                = diagnostics_.logger ? *diagnostics_.logger : *CompanionWorkerDiagnostics::standard().logger;
            qCWarning(log) << "giving the job back failed:" << failure.caseName
                           << TechnicalFailure::from(givenBack.error).qualifiedName();
        }
    }

    // A withdrawal by the phone is shown as paused too, while missing categories and an absent
    // system model read as a later retry.
    setStateKey(cancellation ? "companion.worker.paused" : "companion.retryLater");
    recordAttemptFinished(run.outcome, run.job);
    finishRun();
}

void CompanionMacWorker::finishRun()
{
    // The request fields are emptied before isRunning_ drops, so whoever reacts to
    // isRunningChanged no longer sees the finished request. Without the id, progress reports still
    // on their way are dropped by recordProgress.
    assignAndNotify(*this, runningRequestID_, std::optional<QUuid>(), &CompanionMacWorker::runningRequestIDChanged);
    assignAndNotify(*this, runningSince_, std::optional<Date>(), &CompanionMacWorker::runningSinceChanged);
    assignAndNotify(*this, isRunning_, false, &CompanionMacWorker::isRunningChanged);
    assignAndNotify(*this, generation_, std::optional<Generation>(), &CompanionMacWorker::generationChanged);
    // Starts the idle time after which a pass unloads the engine.
    assignAndNotify(*this, lastWork_, clock_.now(), &CompanionMacWorker::lastWorkChanged);
}

void CompanionMacWorker::recordAttemptFinished(ProcessingAttemptOutcome outcome, const CompanionJob& job)
{
    record(ProcessingDiagnosticsEvent::attemptFinished(outcome), job);
}

void CompanionMacWorker::record(const ProcessingDiagnosticsEvent& event, const CompanionJob& job)
{
    if (diagnostics_.recorder)
        diagnostics_.recorder->record(event, ProcessingDiagnosticsContext::bookmark(job.bookmarkID));
}

void CompanionMacWorker::recordProgress(int characters, const CompanionJob& job)
{
    if (!runningRequestID_ || *runningRequestID_ != job.requestID)
        return;
    assignAndNotify(*this, generatedCharacters_, characters, &CompanionMacWorker::generatedCharactersChanged);
}

QCoro::Task<void> CompanionMacWorker::watch(std::function<bool()> holds, std::function<void()> cancelGuarded,
                                            std::stop_token token)
{
    const QPointer<CompanionMacWorker> self(this);
    // The worker may be destroyed during the sleep, so self is tested before anything that uses
    // this: the condition, and the clock for the next sleep.
    while (self && !token.stop_requested()) {
        if (!holds()) {
            // Cancels once and ends. The coroutine that awaits the guarded task sees the
            // cancellation and does the cleaning up.
            cancelGuarded();
            co_return;
        }
        // The sleep throws when the watchdog is cancelled, which is the normal end once the
        // guarded work is over, so nothing is reported.
        try {
            auto pause = monotonicClock_.sleep(watchdogInterval, token);
            co_await std::move(pause);
        } catch (...) {
            co_return;
        }
    }
}

// Looks once per watchdogInterval, so a pulled power cord is noticed within about that time. The
// error that follows is turned into a cancellation in runSteps, and the job goes back to the
// queue.
QCoro::Task<void> CompanionMacWorker::watchGeneration(Generation generation, std::stop_token token)
{
    // Only power and heat: a pause, a stop or another Mac's selection cancel the current work.
    return watch([this] { return (!powerOnly_ || powerSource_.isOnACPower()) && !thermalState_.isUnderPressure(); },
                 [generation] { generation.cancel(); }, std::move(token));
}

// --- The intake step ---

QCoro::Task<void> CompanionMacWorker::runIntakeAcquisition(CompanionWorkerIntake& intake, CompanionLocalStore& store,
                                                           std::stop_token stop)
{
    // Clears what an earlier cancellation, or observeControl in this same pass, left behind. The
    // epoch is read afterwards, so only a later cancellation makes this step outdated.
    assignAndNotify(*this, cancelRequested_, false, &CompanionMacWorker::cancelRequestedChanged);
    const QUuid epoch = workEpoch_;
    const CompanionCachedPage page = store.cache();
    const std::optional<qint64> expectedOwnerGeneration
        = page.control ? std::optional<qint64>(page.control->ownerGeneration) : std::nullopt;
    if (!canWork() || workEpoch_ != epoch || cancelRequested_ || isRunning_)
        co_return;

    // The same flag as for a run, so the two exclude each other and stop() waits for an intake
    // step as well. No request id is set, since no job has been chosen yet.
    assignAndNotify(*this, isRunning_, true, &CompanionMacWorker::isRunningChanged);
    setStateKey("companion.intake.fetching");

    const QPointer<CompanionMacWorker> self(this);
    CompanionLocalStore* cache = &store;
    // Reads the cache at each call, so a control that arrives during the fetch is seen. The store
    // is held by plain pointer and must outlive the acquisition; with the worker gone it is not
    // touched.
    CompanionWorkerIntake::StillCurrent isStillCurrent = [self, cache, epoch, expectedOwnerGeneration] {
        if (!self)
            return answered(false);
        return answered(self->isIntakeStillCurrent(epoch, cache->cache().control, expectedOwnerGeneration));
    };
    // The intake service and the clock are captured by address, so both must live until the
    // acquisition has ended, even when the worker only cancels it and goes.
    const Acquisition acquisition
        = Acquisition::start([service = &intake, macID = macID_, clock = &clock_, isStillCurrent](
                                 std::stop_token token) -> QCoro::Task<std::optional<CompanionIntakeResolution>> {
              auto processing = service->processIntakes(macID, *clock, isStillCurrent, std::move(token));
              co_return co_await std::move(processing);
          });
    assignAndNotify(*this, acquisition_, std::optional<Acquisition>(acquisition),
                    &CompanionMacWorker::acquisitionChanged);
    intakeWatchdog_ = TaskHandle<void>::start([this, acquisition, epoch](std::stop_token token) {
        return watchIntakeAcquisition(acquisition, epoch, std::move(token));
    });
    const TaskHandle<void> watchdog = *intakeWatchdog_;

    Settled<std::optional<CompanionIntakeResolution>> acquired;
    {
        std::stop_callback forward(stop, [acquisition] { acquisition.cancel(); });
        auto waiting = settled(acquisition.value());
        acquired = co_await std::move(waiting);
    }
    // Raising the flag is how the pass learns of a cancellation that came through the caller's
    // stop or the watchdog, neither of which sets it.
    if (holds<CancellationError>(acquired.error))
        assignAndNotify(*this, cancelRequested_, true, &CompanionMacWorker::cancelRequestedChanged);
    else if (acquired.error)
        setStateKey("companion.retryLater");

    // Reached for success, error and cancellation alike, because settled keeps the error from
    // being thrown past this cleanup.
    watchdog.cancel();
    assignAndNotify(*this, acquisition_, std::optional<Acquisition>(), &CompanionMacWorker::acquisitionChanged);
    assignAndNotify(*this, isRunning_, false, &CompanionMacWorker::isRunningChanged);
    assignAndNotify(*this, lastWork_, clock_.now(), &CompanionMacWorker::lastWorkChanged);
}

QCoro::Task<void> CompanionMacWorker::watchIntakeAcquisition(Acquisition acquisition, QUuid epoch,
                                                             std::stop_token token)
{
    // Tests every gate and the epoch, unlike the generation's watchdog, so a pause or a new
    // selection also ends the step here if the direct cancellation did not.
    return watch([this, epoch] { return canWork() && workEpoch_ == epoch; }, [acquisition] { acquisition.cancel(); },
                 std::move(token));
}

}  // namespace pellora
