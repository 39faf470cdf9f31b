#pragma once

#include "PelloraKit/CompanionRecords/CompanionPairingCandidate.h"
#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"
#include "PelloraKit/CompanionRecords/CompanionTransport.h"
#include "PelloraKit/CompanionStores/CompanionCommand.h"
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionSync/CompanionIntakeDisposition.h"
#include "PelloraKit/CompanionSync/CompanionIntakeReference.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSource.h"
#include "PelloraKit/CompanionSync/CompanionWork.h"
#include "PelloraKit/CompanionSync/CompanionWorkerSync.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MonotonicClock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>

namespace pellora {

class ShareCompanionIntake;

// The only writer of one account's companion records, and the keeper of its local cache: one per
// local store (the primary session's, and one per paired phone).
//
// Every write is optimistic: fetch the records by key, check what the request expected, change
// them in memory and save them in one atomic save under the tags they were fetched with (see
// versionedRecord), so a record changed meanwhile fails the save with `conflict` instead of being
// overwritten. What a save returns is merged into the local cache with the cached change token,
// which only the sync pass moves. Counters (control revision and owner generation, head generation)
// grow by one per write; one at the largest Int64 fails with invalidRecord before anything is saved.
//
// Used from the main thread. Operations are coroutines that interleave at every await (a sync
// pass, a claim and a status publish may all be in flight): nothing but the change tags keeps them
// consistent. Each takes the caller's stop token; a stopped operation ends with CancellationError
// and leaves no partial write. Transport errors pass unchanged, store errors as CompanionStoreFailure.
// The virtual operations may be replaced by test doubles. Transport, store and clocks must outlive
// the service, and the service every operation in flight.
class CompanionSyncService : public CompanionWorkerSync {
public:
    using Records = std::vector<CompanionVersionedRecord>;
    // Awaited after each page of the sync pass has been applied to the store; its error fails the pass.
    using PageApplied = std::function<QCoro::Task<void>()>;

    static constexpr std::chrono::milliseconds passPollInterval{100};
    static constexpr int maximumFailureCount = 8;
    static constexpr double firstRetryDelay = 15;  // doubled per consecutive failure
    static constexpr double maximumRetryDelay = 3600;
    static constexpr double minimumRetryAfter = 1;
    static constexpr int commandAttempts = 3;  // per outbox entry and pass, on conflict
    static constexpr int statusSaveAttempts = 3;
    static constexpr int disconnectSaveAttempts = 3;

    // Touches neither transport nor store. `clock` is for operations that are not handed a time;
    // `monotonicClock` paces a caller waiting for a running pass.
    CompanionSyncService(CompanionTransport& transport, CompanionLocalStore& store, const Clock& clock,
                         MonotonicClock& monotonicClock);
    ~CompanionSyncService() override = default;
    CompanionSyncService(const CompanionSyncService&) = delete;
    CompanionSyncService& operator=(const CompanionSyncService&) = delete;

    CompanionTransport& transport() const { return *transport_; }
    CompanionLocalStore& store() const { return *store_; }
    const Clock& clock() const { return *clock_; }

    // The pass's state: set and cleared by `sync` alone.
    bool isSyncing() const { return isSyncing_; }
    Date retryAt() const { return retryAt_; }
    int failureCount() const { return failureCount_; }
    // Requests whose finished records cleanup has settled; emptied when the change token expires.
    const std::set<QUuid>& cleanedRequestIDs() const { return cleanedRequestIDs_; }

    // A copy of the store's cached page.
    CompanionCachedPage cachedPage() const { return store_->cache(); }

    // --- The sync pass ---

    // Sweeps expired jobs, applies every page of the zone's changes since the cached token (an
    // expired token resets the cache and refetches from the start once), performs the outbox in
    // order (each entry up to 3 times on conflict, removed as soon as it is performed), reconciles,
    // cleans up and sweeps again. Single flight: a caller arriving during a pass polls every 0.1 s and
    // then runs its own pass with its own `now`. False, touching nothing, while `now` is before
    // retryAt. The n-th consecutive failure (n up to 8) sets retryAt to `now` + 15·2^(n−1) s, or the
    // retry-after hint (at least 1 s), never more than 3600 s; a cancelled pass throws a fresh
    // CancellationError and leaves the back-off alone. Work done before a failure stays done.
    virtual QCoro::Task<bool> sync(Date now, PageApplied onPageApplied, std::stop_token stop);

    // The pause after the `failureCount`-th consecutive failure (clamped to 1 to 8) with `error`:
    // 15·2^(n−1) s, or a retry-after hint (at least 1 s); never more than 3600 s.
    static double retryDelay(const std::exception_ptr& error, int failureCount);

    // --- Outbox commands ---

    // Carries out one queued command with the pass's `now`. Returns normally when the command is
    // written, stale or already satisfied (the latter two only refresh the cache from the fetched
    // records); throws when it should be tried again later. Never touches the outbox.
    virtual QCoro::Task<void> perform(CompanionCommand command, Date now, std::stop_token stop);
    // Fetches the control record into the cache (dropping the cached one when the server has none)
    // and returns it, or the default control.
    QCoro::Task<CompanionControl> refreshControl(std::stop_token stop);
    // Clears the selection of `macID` while the control's owner generation is `expectedGeneration`,
    // raising it; up to 3 saves on conflict. CompanionPairingFailure(ownerChanged) when the control no
    // longer selects that Mac under that generation.
    QCoro::Task<void> disconnectMac(QUuid macID, qint64 expectedGeneration, std::stop_token stop);

    // --- This Mac's jobs ---

    // Claims the job of `requestID` after checking it against freshly fetched job, head and control
    // records; absent, writing nothing, when it is not claimable by `macID` at `now`.
    QCoro::Task<std::optional<CompanionWork>> claimWork(QUuid requestID, QUuid macID, Date now,
                                                        std::stop_token stop) override;
    // Stores `result` and completes the job under `claim`. The result's intake id is always the job's
    // (or its head's resolution's); with a device context in the control, its client, Mac and owner
    // generation are set from it. A repeat of a stored completion writes nothing. Throws
    // CompanionTransitionFailure: superseded (also after the phone cancelled), expired, staleClaim,
    // invalidResult.
    QCoro::Task<void> completeWork(CompanionResult result, CompanionClaim claim, QUuid macID, Date now,
                                   std::stop_token stop) override;
    // Gives the claimed job up (queued again with `requeue`, else failed; expired when overdue).
    // Returns writing nothing when the job is no longer this Mac's (gone, cancelled, superseded,
    // reassigned or under another owner generation); staleClaim for another claim on a current job.
    QCoro::Task<void> failWork(CompanionClaim claim, QUuid macID, Date now, bool requeue,
                               std::stop_token stop) override;
    // Fetches the job with its result (the records reach the cache): completed under `claim`, and
    // its result stored.
    QCoro::Task<bool> isCompleted(CompanionClaim claim, std::stop_token stop) override;
    // Saves the Mac's status, keeping the stored record's display name and pairing challenge (none
    // without a stored record); up to 3 saves on conflict.
    virtual QCoro::Task<void> publishStatus(CompanionStatus status, std::stop_token stop);

    // --- Share intakes ---
    //
    // The marks a share intake leaves on its bookmark's head while the Mac turns it into a job. The
    // intake's job is "job-" + its id, which is also the job's request id and the head's current
    // request. Every operation fetches "control", "head-" + bookmark and "job-" + intake afresh
    // (accountUnavailable when the transport's scope is not the reference's, before or after the
    // fetch; the fetched records reach the cache) and decides on what it fetched: a precondition
    // that does not hold writes nothing and gives none, it is no failure. A write raises the head's
    // generation and the control's revision by one (invalidRecord at the largest Int64) and saves
    // the changed records together under their fetched tags, the control always among them, so a
    // change to the control since the fetch fails it with `conflict`. Nothing here retries.

    // Whether the control admits the intake at `now`: with a device context in the control, the
    // same phone, the active Mac as target and the same owner generation; an active Mac; automatic
    // mode on since the reference's automaticSince, which is not after its createdAt; a revision not
    // below the reference's; and `now` before the reference expires. Pure.
    static bool intakeAdmitted(const CompanionIntakeReference& reference, const CompanionControl& control, Date now);

    // The control, head and job of the intake, each when the zone has it.
    QCoro::Task<Records> fetchIntakeRecords(CompanionIntakeReference reference, std::stop_token stop);
    QCoro::Task<std::optional<CompanionHead>> intakeHead(CompanionIntakeReference reference, std::stop_token stop);
    // What became of the intake by the fetched head and job: pending or expired without a head;
    // superseded, cancelled, promoted (a resolution of this payload and its job); then expired from
    // createdAt + 7 days; then by the reservation: superseded without one or for another payload,
    // sourceFailed (with the head), expired or fetching.
    QCoro::Task<CompanionIntakeDisposition> intakeDisposition(CompanionIntakeReference reference, Date now,
                                                              std::stop_token stop);
    // Reserves the admitted intake for `macID`, the active Mac, while its job does not exist: on a
    // new head (generation 1 after the write), or again, with a new attempt id, on a head whose
    // reservation of this payload is still fetching. The reservation written, or none.
    QCoro::Task<std::optional<CompanionIntakeReservation>> reserveIntake(CompanionIntakeReference reference,
                                                                         QUuid macID, Date now, std::stop_token stop);
    // Turns the reservation into a queued job of the source's input (created at the reference's
    // createdAt, expiring 7 days later) and the head's resolution, while the head still holds
    // exactly `reservation` and the intake is admitted for `macID` under the reservation's owner
    // generation. A repeat after success gives the stored resolution without writing.
    // CompanionIntakeSourceFailure(insufficientSource) for an unusable source, nothing written.
    QCoro::Task<std::optional<CompanionIntakeResolution>> resolveIntake(CompanionIntakeReference reference,
                                                                        CompanionIntakeReservation reservation,
                                                                        CompanionIntakeSource source, QUuid macID,
                                                                        Date now, std::stop_token stop);
    // Marks the head's reservation, while it is still exactly `reservation` and `macID` is active
    // under its owner generation, failed with `failure` (expired from createdAt + 7 days on). No
    // admission test.
    QCoro::Task<void> failIntakeReservation(CompanionIntakeReference reference, CompanionIntakeReservation reservation,
                                            QUuid macID, CompanionIntakeReservation::Failure failure, Date now,
                                            std::stop_token stop);
    // Awaited just before promoteIntake saves; false saves nothing.
    using CommitCheck = std::function<QCoro::Task<bool>()>;
    // Turns a failed reservation into a job from a later source, while the head is still
    // `expectedHead` in every field and the intake is admitted. `commitCheck` (optional) runs
    // after the input was built; its failure passes on.
    QCoro::Task<std::optional<CompanionIntakeResolution>> promoteIntake(CompanionIntakeReference reference,
                                                                        CompanionHead expectedHead,
                                                                        CompanionIntakeSource source, Date now,
                                                                        CommitCheck commitCheck, std::stop_token stop);
    // Marks the reservation of `head` (as the caller last fetched it) expired once its sharedAt is
    // 7 days past, when the fetched head still holds that reservation unresolved and no job exists.
    // `accountScope` stands for the reference's.
    QCoro::Task<void> expireIntakeReservation(CompanionHead head, QString accountScope, Date now, std::stop_token stop);
    // Cancels the intake's request on its head (a cancelled head of the intake when there is none)
    // and its job when it exists, dropping the reservation; nothing while the head names another
    // request or is already cancelled. CompanionTransitionFailure from the job's cancel transition.
    QCoro::Task<void> cancelIntake(CompanionIntakeReference reference, std::stop_token stop);

    // The same operations on the phone's intake, through CompanionIntakeReference::from (whose
    // digest failure passes on before anything is fetched). The Mac app uses the reference forms.
    QCoro::Task<std::optional<CompanionHead>> intakeHead(ShareCompanionIntake intake, std::stop_token stop);
    QCoro::Task<std::optional<CompanionIntakeReservation>> reserveIntake(ShareCompanionIntake intake, QUuid macID,
                                                                         Date now, std::stop_token stop);
    QCoro::Task<std::optional<CompanionIntakeResolution>> resolveIntake(ShareCompanionIntake intake,
                                                                        CompanionIntakeReservation reservation,
                                                                        CompanionIntakeSource source, QUuid macID,
                                                                        Date now, std::stop_token stop);
    QCoro::Task<void> failIntakeReservation(ShareCompanionIntake intake, CompanionIntakeReservation reservation,
                                            QUuid macID, CompanionIntakeReservation::Failure failure, Date now,
                                            std::stop_token stop);
    QCoro::Task<std::optional<CompanionIntakeResolution>> promoteIntake(ShareCompanionIntake intake,
                                                                        CompanionHead expectedHead,
                                                                        CompanionIntakeSource source, Date now,
                                                                        std::stop_token stop);
    QCoro::Task<void> cancelIntake(ShareCompanionIntake intake, std::stop_token stop);

    // --- Control, device context and pairing ---

    // Publishes this Mac's status with a fresh pairing challenge, in one save with the control
    // record sent back unchanged under its fetched tag (the default control, untagged, on an empty
    // zone), so a phone's change of the control since the fetch fails it with `conflict`. The
    // display name is cut to 80 characters (an empty one stays empty and is refused as
    // invalidRecord); the clock is read after the fetch, once for lastResponseAt and once for the
    // challenge's issue time. CompanionPairingFailure(ownerChanged) while this Mac is the active Mac.
    // No retry. Returns the status saved.
    QCoro::Task<CompanionStatus> updateControl(QUuid macID, QString displayName, QString stateRaw,
                                               std::stop_token stop);
    // The phone's side: puts its device context into the control (revision + 1), up to 3 saves on
    // conflict. invalidRecord for an invalid context (before any fetch) or while the control holds
    // another phone's; the same context already in place writes nothing.
    QCoro::Task<void> publishDeviceContext(CompanionDeviceContext context, std::stop_token stop);

    static constexpr int pairingApprovalAttempts = 3;
    static constexpr int pairingFeedPageLimit = 100;

    // The phone's side of pairing: the Mac of a scanned QR payload, while its status carries that
    // nonce's challenge valid now. differentAccount without its status, expiredOrUsed otherwise;
    // accountUnavailable when the account scope changed meanwhile.
    QCoro::Task<CompanionPairingCandidate> pairingCandidate(CompanionPairingQR qr, std::stop_token stop);
    // The Mac whose status offers a challenge with this typed code (canonical form), valid now. Reads
    // the whole feed from its start (at most 100 pages, else temporarilyUnavailable) and touches
    // neither the store nor its token. invalidCode for text that is no code (no network) or no
    // match, ambiguousCode for two or more.
    QCoro::Task<CompanionPairingCandidate> pairingCandidate(QString code, std::stop_token stop);
    // Makes the candidate's Mac the selected Mac under the next owner generation, records the
    // approval and consumes the challenge; a repeat of an approval done writes nothing. The
    // challenge is tested at the clock's time at each step and once more just before the write;
    // `deviceContext` (when given, and valid) replaces the control's. Only the save's `conflict` or
    // temporarilyUnavailable is retried, 3 attempts in all.
    QCoro::Task<void> approvePairing(CompanionPairingCandidate candidate,
                                     std::optional<CompanionDeviceContext> deviceContext, std::stop_token stop);

    // --- Record access ---

    // The job record of `requestID`, then (when there is one) the control, its head and, with
    // `includeResult`, its result: two fetches, or one without a job.
    virtual QCoro::Task<Records> fetchJob(QUuid requestID, bool includeResult, std::stop_token stop);
    // Cancels every cached open job whose fresh input no longer matches the control (another phone,
    // another Mac, another owner generation); a conflict skips that job. One fetch per job (its job,
    // the control and the cached bookmark's head). Nothing without a cached control with a device
    // context.
    virtual QCoro::Task<void> reconcileClient(std::stop_token stop);
    // Saves overdue or finished jobs without their input, once per request and service lifetime; a
    // conflict leaves the request for the next pass.
    virtual QCoro::Task<void> cleanUpFinishedRequests(Date now, std::stop_token stop);
    // Saves the records in one atomic save and merges the saved versions into the cache under the
    // cached token. A store failure after the save is thrown; the server keeps the write.
    virtual QCoro::Task<void> save(Records records, std::stop_token stop);
    // Merges a page into the store: its records, its token (also when absent: pass the cached one to
    // keep it) and its deleted keys ("control", "head-", "job-", "result-" and a UUID; others ignored).
    virtual void applyPage(const CompanionTransportPage& page);

    // `record` with the tag of the fetched record of the same key, untagged (a new record) without one.
    static CompanionVersionedRecord versionedRecord(CompanionRecord record, const Records& fetched);
    // The first fetched record of a kind; for the control, the default control without one.
    static CompanionControl control(const Records& records);
    static std::optional<CompanionHead> head(const Records& records);
    static std::optional<CompanionJob> job(const Records& records);
    static std::optional<CompanionStatus> status(const Records& records);

protected:
    // `value` + 1; invalidRecord at the largest Int64.
    static qint64 raised(qint64 value);
    // Merges fetched records into the cache under the cached token, deleting `deletedKeys`.
    void refreshCache(const Records& fetched, QStringList deletedKeys = {});
    // A job write: raises the control's revision and the head's generation (invalidRecord at the
    // limit) and pairs control, head and job with their fetched tags, in that order.
    static Records jobWrite(CompanionControl& control, CompanionHead& head, const CompanionJob& job,
                            const Records& fetched);
    // Runs `attempt` again after a conflict, `attempts` times in all; the last conflict and every
    // other error are thrown. Each attempt fetches afresh, so it saves under the newest tags.
    static QCoro::Task<void> retryingConflicts(int attempts, std::function<QCoro::Task<void>()> attempt);

private:
    QCoro::Task<Records> fetchScopedRecords(QString accountScope, QStringList keys, std::stop_token stop);

    QCoro::Task<void> runPass(Date now, PageApplied onPageApplied, std::stop_token stop);
    QCoro::Task<void> fetchAllPages(const PageApplied& onPageApplied, std::stop_token stop);
    QCoro::Task<void> performOutbox(Date now, std::stop_token stop);
    void recordFailure(const std::exception_ptr& error, Date now);

    QCoro::Task<void> submit(CompanionCommand::Submit command, Date now, std::stop_token stop);
    QCoro::Task<void> cancel(CompanionCommand::Cancel command, std::stop_token stop);
    QCoro::Task<void> setAutomatic(CompanionCommand::SetAutomatic command, Date now, std::stop_token stop);
    QCoro::Task<void> setLanguage(CompanionCommand::SetLanguage command, std::stop_token stop);
    QCoro::Task<void> disconnectOrRefresh(CompanionCommand::DisconnectMac command, std::stop_token stop);

    CompanionTransport* transport_;
    CompanionLocalStore* store_;
    const Clock* clock_;
    MonotonicClock* monotonicClock_;
    bool isSyncing_ = false;
    Date retryAt_ = Date::distantPast();
    int failureCount_ = 0;
    std::set<QUuid> cleanedRequestIDs_;
};

}  // namespace pellora
