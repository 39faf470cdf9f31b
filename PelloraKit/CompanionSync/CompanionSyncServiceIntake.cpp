// The share-intake operations of CompanionSyncService.
#include "PelloraKit/CompanionRecords/CompanionRecordKey.h"
#include "PelloraKit/CompanionRecords/CompanionTransition.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionSync/CompanionInputFingerprint.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

namespace {

using Disposition = CompanionIntakeDisposition::Case;
using Records = CompanionSyncService::Records;

// The limit itself counts as expired: with expiresAt at 12:00:00, a now of 11:59:59 still passes
// and 12:00:00 does not.
bool isExpired(const CompanionIntakeReference& reference, Date now)
{
    return !(now < reference.expiresAt());
}

// The head an intake starts from when its bookmark has none.
CompanionHead newHead(const CompanionIntakeReference& reference)
{
    // The intake's id goes in as the head's request id, so the currentRequestID tests in this code
    // treat the new head as belonging to this intake.
    return CompanionHead::make(reference.bookmarkID, reference.id, 0, std::nullopt, false);
}

// The head's reservation is for this intake's payload as shared.
bool reservesPayload(const CompanionIntakeReservation& reservation, const CompanionIntakeReference& reference)
{
    // All three values must agree. The same intake id with another digest or share time counts as
    // a different payload, and callers then refuse to work on the reservation.
    return reservation.intakeID == reference.id && reservation.payloadDigest == reference.originalDigest
        && reservation.sharedAt == reference.createdAt;
}

CompanionIntakeResolution resolutionOf(const CompanionIntakeReference& reference, const CompanionInput& input,
                                       const CompanionIntakeSource& source)
{
    CompanionIntakeResolution resolution;
    resolution.intakeID = reference.id;
    // The intake id doubles as the request id, the same id that jobOf gives the job. resolveIntake
    // relies on this when it matches a stored resolution against the stored job.
    resolution.requestID = reference.id;
    resolution.bookmarkID = reference.bookmarkID;
    resolution.accountScope = reference.accountScope;
    resolution.payloadDigest = reference.originalDigest;
    resolution.urlIdentity = reference.urlIdentity;
    // Taken from the input that also goes into the job, so a later call can compare this
    // fingerprint with the job's own to see that the two records belong together.
    resolution.fingerprint = input.fingerprint;
    resolution.policyVersion = CompanionInputFingerprint::policyVersion;
    resolution.profile = toRaw(source.profile);
    resolution.origin = source.origin;
    return resolution;
}

// The queued job of the intake: its id as request id, created when the phone shared it.
CompanionJob jobOf(const CompanionIntakeReference& reference, CompanionInput input)
{
    // The creation time is the share time, not the time of resolving, so a slow or repeated fetch
    // of the source does not make the job look newer.
    CompanionJob job = CompanionJob::make(reference.id, std::move(input), reference.createdAt);
    job.intakeID = reference.id;
    return job;
}

// Both halves of one resolve step: callers store the job through jobWrite and hand the resolution
// back as their result.
struct ResolvedIntake {
    CompanionIntakeResolution resolution;
    CompanionJob job;
};

// The job made from the intake's source, with the head moved from its reservation to the resolution.
ResolvedIntake resolveHead(const CompanionIntakeReference& reference, const CompanionIntakeSource& source,
                           CompanionHead& head)
{
    CompanionInput input = reference.makeInput(source);
    // Braced initialisers run left to right, so resolutionOf has read the fingerprint before the
    // input is moved into the job. Swapping the two members would make it read a moved-from input.
    ResolvedIntake resolved{resolutionOf(reference, input, source), jobOf(reference, std::move(input))};
    head.intakeResolution = resolved.resolution;
    // Changes only the caller's copy of the head; nothing is stored until the caller saves.
    // References into the old reservation must not be read after this.
    head.intakeReservation.reset();
    return resolved;
}

}  // namespace

// Decides from the fetched control whether an intake may still be worked on. A control with a
// device context adds three conditions: same client, target equal to the active Mac, and same
// owner generation. Without a device context those are skipped and only the general conditions at
// the end apply.
bool CompanionSyncService::intakeAdmitted(const CompanionIntakeReference& reference, const CompanionControl& control,
                                          Date now)
{
    const std::optional<QUuid> activeMac = control.activeMacID();
    if (control.deviceContext) {
        if (!reference.deviceContext || reference.deviceContext->client.id != control.deviceContext->client.id)
            return false;
        if (reference.targetMacID != activeMac)
            return false;
        // A reference without an owner generation is refused here, because it cannot be shown to
        // belong to the current owner.
        if (!reference.ownerGeneration || *reference.ownerGeneration != control.ownerGeneration)
            return false;
    }
    // The automatic period must be the very one the intake was shared under: switching automatic
    // off and on with a new start time shuts out older intakes. The control must also be at least
    // as recent as the one the intake refers to: for a reference with revision 7, a control at 6
    // is refused, while 7 or 9 passes.
    return activeMac && control.automaticEnabled && control.automaticSince
        && *control.automaticSince == reference.automaticSince && !(reference.createdAt < reference.automaticSince)
        && control.revision >= reference.controlRevision && !isExpired(reference, now);
}

// Fetches records on behalf of one account, asking for the account scope both before and after the
// fetch. A switch of account during the fetch therefore ends in accountUnavailable instead of
// records from the wrong account. Parameters are taken by value so that they live in the coroutine
// frame across each suspension.
QCoro::Task<CompanionSyncService::Records> CompanionSyncService::fetchScopedRecords(QString accountScope,
                                                                                    QStringList keys,
                                                                                    std::stop_token stop)
{
    auto asking = transport_->accountScope(stop);
    if (co_await std::move(asking) != accountScope)
        throw CompanionTransportFailure(CompanionTransportFailure::Case::accountUnavailable);
    auto fetching = transport_->fetch(std::move(keys), stop);
    Records records = co_await std::move(fetching);
    // Checked before the cache is touched, so a call cancelled during the fetch does not go on to
    // refresh it.
    checkCancellation(stop);
    auto confirming = transport_->accountScope(stop);
    if (co_await std::move(confirming) != accountScope)
        throw CompanionTransportFailure(CompanionTransportFailure::Case::accountUnavailable);
    // Must stay after the second scope check; earlier, the cache could take in records fetched
    // under another account.
    refreshCache(records);
    co_return records;
}

// Fetches the control, the bookmark's head and the intake's job together, so a caller's decisions
// and its later write rest on one fetched set. The head is keyed by bookmark and the job by
// intake, which is why the head found may belong to another request.
QCoro::Task<CompanionSyncService::Records> CompanionSyncService::fetchIntakeRecords(CompanionIntakeReference reference,
                                                                                    std::stop_token stop)
{
    auto fetching = fetchScopedRecords(reference.accountScope,
                                       {CompanionRecordKey::control(), CompanionRecordKey::head(reference.bookmarkID),
                                        CompanionRecordKey::job(reference.id)},
                                       std::move(stop));
    co_return co_await std::move(fetching);
}

// Returns the bookmark's head whichever request it currently holds; the caller has to compare
// currentRequestID itself.
QCoro::Task<std::optional<CompanionHead>> CompanionSyncService::intakeHead(CompanionIntakeReference reference,
                                                                           std::stop_token stop)
{
    auto fetching = fetchIntakeRecords(std::move(reference), std::move(stop));
    const Records records = co_await std::move(fetching);
    co_return head(records);
}

// Works out the state of an intake without writing anything. The order of the tests decides the
// answer: ownership of the head comes first, then cancellation, then promotion, and only then
// time, so an intake that was promoted stays promoted after its lifetime has run out.
QCoro::Task<CompanionIntakeDisposition> CompanionSyncService::intakeDisposition(CompanionIntakeReference reference,
                                                                                Date now, std::stop_token stop)
{
    auto fetching = fetchIntakeRecords(reference, std::move(stop));
    const Records records = co_await std::move(fetching);
    const std::optional<CompanionHead> current = head(records);
    const bool expired = isExpired(reference, now);
    // No head means nobody has reserved the intake yet, so time alone decides between pending and
    // expired.
    if (!current)
        co_return CompanionIntakeDisposition(expired ? Disposition::expired : Disposition::pending);
    // Tested before the cancelled flag, since that flag on another request's head says nothing
    // about this intake.
    if (current->currentRequestID != reference.id)
        co_return CompanionIntakeDisposition(Disposition::superseded);
    if (current->cancelled)
        co_return CompanionIntakeDisposition(Disposition::cancelled);
    // The resolution alone is not enough: the job record must be there too. If the job is missing,
    // the tests below decide, and as resolveHead cleared the reservation, the result is expired or
    // superseded.
    if (current->intakeResolution && current->intakeResolution->payloadDigest == reference.originalDigest
        && job(records))
        co_return CompanionIntakeDisposition(Disposition::promoted);
    // The time rule counts from when the phone shared the item, not from the reservation.
    if (expired)
        co_return CompanionIntakeDisposition(Disposition::expired);
    const std::optional<CompanionIntakeReservation>& reservation = current->intakeReservation;
    if (!reservation || reservation->payloadDigest != reference.originalDigest)
        co_return CompanionIntakeDisposition(Disposition::superseded);
    switch (reservation->status) {
    // Passes the whole head, so the caller gets the state that promoteIntake later expects back as
    // expectedHead.
    case CompanionIntakeReservation::Status::failed: co_return CompanionIntakeDisposition::sourceFailed(*current);
    case CompanionIntakeReservation::Status::expired: co_return CompanionIntakeDisposition(Disposition::expired);
    case CompanionIntakeReservation::Status::fetching: break;
    }
    co_return CompanionIntakeDisposition(Disposition::fetching);
}

// Claims the intake for one attempt at fetching its source. It writes a new reservation and
// returns it, or returns nothing when the intake is not admitted, macID is not the active Mac, a
// job already exists, or the head is not free for this intake. The caller must keep the returned
// reservation unchanged, because resolveIntake and failIntakeReservation compare it with the
// stored one.
QCoro::Task<std::optional<CompanionIntakeReservation>> CompanionSyncService::reserveIntake(
    CompanionIntakeReference reference, QUuid macID, Date now, std::stop_token stop)
{
    auto fetching = fetchIntakeRecords(reference, stop);
    const Records records = co_await std::move(fetching);
    CompanionControl current = control(records);
    if (!intakeAdmitted(reference, current, now) || current.activeMacID() != macID || job(records))
        co_return std::nullopt;
    std::optional<CompanionHead> reserved = head(records);
    if (!reserved) {
        reserved = newHead(reference);
    } else {
        const std::optional<CompanionIntakeReservation>& earlier = reserved->intakeReservation;
        // A failed or expired reservation is never replaced here; a fetching one is taken over.
        if (reserved->currentRequestID != reference.id || reserved->cancelled || !earlier
            || !reservesPayload(*earlier, reference) || earlier->status != CompanionIntakeReservation::Status::fetching)
            co_return std::nullopt;
    }

    CompanionIntakeReservation reservation;
    reservation.intakeID = reference.id;
    // A fresh id for each attempt. When a fetching reservation is taken over, payload, share time
    // and possibly owner generation are the same as before, so this id is what tells the new
    // attempt from the old.
    reservation.attemptID = Uuid::random();
    // Ties the attempt to the present owner: once the control's generation moves on, resolving or
    // failing with this reservation is refused.
    reservation.ownerGeneration = current.ownerGeneration;
    reservation.sharedAt = reference.createdAt;
    reservation.payloadDigest = reference.originalDigest;
    reservation.status = CompanionIntakeReservation::Status::fetching;
    reserved->intakeReservation = reservation;
    reserved->generation = raised(reserved->generation);
    current.revision = raised(current.revision);
    // Control and head go into one save call, both built against the records fetched above, on
    // which the checks were made.
    auto saving = save({versionedRecord(current, records), versionedRecord(*reserved, records)}, stop);
    co_await std::move(saving);
    co_return reservation;
}

// Turns a reservation and its fetched source into a queued job. A repeated call is answered from
// the stored resolution; otherwise the intake must still be admitted and the reservation must
// still be the stored one. Returns nothing, and writes nothing, when a condition fails.
QCoro::Task<std::optional<CompanionIntakeResolution>> CompanionSyncService::resolveIntake(
    CompanionIntakeReference reference, CompanionIntakeReservation reservation, CompanionIntakeSource source,
    QUuid macID, Date now, std::stop_token stop)
{
    auto fetching = fetchIntakeRecords(reference, stop);
    const Records records = co_await std::move(fetching);
    std::optional<CompanionHead> resolved = head(records);
    if (!resolved || resolved->cancelled || resolved->currentRequestID != reference.id)
        co_return std::nullopt;
    const std::optional<CompanionJob> existing = job(records);
    // Comes before the admission tests on purpose. If a first call saved the job but its caller
    // never got the answer, a second call returns the same resolution even after expiry, and the
    // source passed in is ignored. Digest, request id and fingerprint must all agree, so a
    // resolution is not returned for a job it does not describe.
    if (const auto& stored = resolved->intakeResolution; existing && stored
        && stored->payloadDigest == reference.originalDigest && stored->requestID == existing->requestID
        && stored->fingerprint == existing->fingerprint)
        co_return *stored;  // resolved before: the same answer, even once no longer admitted

    CompanionControl current = control(records);
    if (!intakeAdmitted(reference, current, now) || current.activeMacID() != macID
        || current.ownerGeneration != reservation.ownerGeneration)
        co_return std::nullopt;
    // An empty stored reservation is unequal to any given one, so this also refuses a head whose
    // reservation was cleared.
    if (resolved->intakeReservation != reservation)
        co_return std::nullopt;
    // The given reservation equals the stored one at this point, so testing its status and payload
    // tests the stored one as well.
    if (reservation.status != CompanionIntakeReservation::Status::fetching || !reservesPayload(reservation, reference))
        co_return std::nullopt;
    // A job that got past the repeat test above does not match the stored resolution; it is left
    // alone rather than overwritten.
    if (existing)
        co_return std::nullopt;

    // Has to run before jobWrite, which needs the head with its resolution set and its reservation
    // cleared.
    const ResolvedIntake made = resolveHead(reference, source, *resolved);
    auto saving = save(jobWrite(current, *resolved, made.job, records), stop);
    co_await std::move(saving);
    co_return made.resolution;
}

// Records that an attempt could not get its source. It ends silently when the reservation is no
// longer the stored one, a job exists, or Mac or owner generation have changed. Full admission is
// not asked for, so a failure can still be recorded after the intake has expired or automatic
// handling was switched off.
QCoro::Task<void> CompanionSyncService::failIntakeReservation(CompanionIntakeReference reference,
                                                              CompanionIntakeReservation reservation, QUuid macID,
                                                              CompanionIntakeReservation::Failure failure, Date now,
                                                              std::stop_token stop)
{
    auto fetching = fetchIntakeRecords(reference, stop);
    const Records records = co_await std::move(fetching);
    CompanionControl current = control(records);
    std::optional<CompanionHead> failed = head(records);
    if (!failed || failed->currentRequestID != reference.id || failed->cancelled
        || failed->intakeReservation != reservation || reservation.payloadDigest != reference.originalDigest
        || reservation.sharedAt != reference.createdAt || job(records) || current.activeMacID() != macID
        || current.ownerGeneration != reservation.ownerGeneration)
        co_return;

    // Time decides the status: a failure reported at or after expiresAt is stored as expired,
    // which promoteIntake refuses, while an earlier one is stored as failed and can still be
    // promoted.
    failed->intakeReservation->status = isExpired(reference, now) ? CompanionIntakeReservation::Status::expired
                                                                  : CompanionIntakeReservation::Status::failed;
    failed->intakeReservation->failure = failure;
    failed->generation = raised(failed->generation);
    current.revision = raised(current.revision);
    auto saving = save({versionedRecord(current, records), versionedRecord(*failed, records)}, stop);
    co_await std::move(saving);
}

// Makes a job from a source supplied for an intake whose own fetch failed. The stored head must
// equal expectedHead in full, so any change since the caller read it makes the call return
// nothing. No Mac id is taken; intakeAdmitted still requires that there is an active Mac.
QCoro::Task<std::optional<CompanionIntakeResolution>> CompanionSyncService::promoteIntake(
    CompanionIntakeReference reference, CompanionHead expectedHead, CompanionIntakeSource source, Date now,
    CommitCheck commitCheck, std::stop_token stop)
{
    auto fetching = fetchIntakeRecords(reference, stop);
    const Records records = co_await std::move(fetching);
    CompanionControl current = control(records);
    std::optional<CompanionHead> promoted = head(records);
    if (!promoted || *promoted != expectedHead || promoted->cancelled || promoted->currentRequestID != reference.id)
        co_return std::nullopt;
    // Refers into the head itself, so it must not be read once resolveHead has cleared the
    // reservation.
    const std::optional<CompanionIntakeReservation>& failed = promoted->intakeReservation;
    if (!failed || failed->status != CompanionIntakeReservation::Status::failed
        || failed->payloadDigest != reference.originalDigest)
        co_return std::nullopt;
    if (!intakeAdmitted(reference, current, now) || job(records))
        co_return std::nullopt;

    const ResolvedIntake made = resolveHead(reference, source, *promoted);
    // Built before the commit check so that little is left to do between a positive answer and the
    // save.
    const Records changed = jobWrite(current, *promoted, made.job, records);
    // Optional last word of the caller, asked after all other conditions hold. A false answer
    // leaves the stored records as they were; an empty check counts as consent.
    if (commitCheck) {
        auto checking = commitCheck();
        if (!co_await std::move(checking))
            co_return std::nullopt;
    }
    // The check above may have suspended for a while, so cancellation is looked at once more
    // before anything is written.
    checkCancellation(stop);
    auto saving = save(changed, stop);
    co_await std::move(saving);
    co_return made.resolution;
}

// Marks a reservation that has outlived its time as expired, starting from a head rather than an
// intake reference. The given head is only a hint that saves needless fetches; the decision is
// made again on the fetched head.
QCoro::Task<void> CompanionSyncService::expireIntakeReservation(CompanionHead head, QString accountScope, Date now,
                                                                std::stop_token stop)
{
    const std::optional<CompanionIntakeReservation> given = head.intakeReservation;
    // The deadline is share time plus lifetime, and reaching it exactly is enough: for an item
    // shared at second 1000, work starts at 1000 + lifetime, not one second later.
    if (!given || given->status == CompanionIntakeReservation::Status::expired
        || head.currentRequestID != given->intakeID
        || now < given->sharedAt.addingSeconds(CompanionIntakeReference::lifetime))
        co_return;

    auto fetching = fetchScopedRecords(accountScope,
                                       {CompanionRecordKey::control(), CompanionRecordKey::head(head.bookmarkID),
                                        CompanionRecordKey::job(given->intakeID)},
                                       stop);
    const Records records = co_await std::move(fetching);
    // The qualified name is needed because the parameter head hides the member function.
    std::optional<CompanionHead> expiring = CompanionSyncService::head(records);
    // An intake that was resolved or has a job in the meantime is past the point of expiring and
    // is left alone.
    if (!expiring || expiring->cancelled || expiring->currentRequestID != given->intakeID || expiring->intakeResolution
        || job(records))
        co_return;
    std::optional<CompanionIntakeReservation>& fetched = expiring->intakeReservation;
    // The attempt id is not compared. A newer attempt for the same payload has the same share
    // time, so it is just as overdue. A failed reservation also moves to expired here.
    if (!fetched || fetched->payloadDigest != given->payloadDigest || fetched->sharedAt != given->sharedAt
        || fetched->status == CompanionIntakeReservation::Status::expired)
        co_return;

    CompanionControl current = control(records);
    // Written through the reference into expiring, so the head saved below carries the new status.
    fetched->status = CompanionIntakeReservation::Status::expired;
    expiring->generation = raised(expiring->generation);
    current.revision = raised(current.revision);
    auto saving = save({versionedRecord(current, records), versionedRecord(*expiring, records)}, stop);
    co_await std::move(saving);
}

// Cancels the intake whether or not it was reserved or already has a job. Admission and Mac are
// not checked, so cancelling also works after expiry or with automatic handling off.
QCoro::Task<void> CompanionSyncService::cancelIntake(CompanionIntakeReference reference, std::stop_token stop)
{
    auto fetching = fetchIntakeRecords(reference, stop);
    const Records records = co_await std::move(fetching);
    // With no head stored, a new one is made and saved as cancelled. This leaves a mark that makes
    // a later reserveIntake refuse the intake instead of starting it.
    CompanionHead cancelled = head(records).value_or(newHead(reference));
    // A head of another request is spared: cancelling this intake must never touch it.
    if (cancelled.currentRequestID != reference.id || cancelled.cancelled)
        co_return;
    CompanionControl current = control(records);
    std::optional<CompanionJob> cancelledJob = job(records);
    if (!cancelledJob) {
        cancelled.cancelled = true;
        cancelled.generation = raised(cancelled.generation);
    } else {
        // With a job present, job and head are handed over together so that both take part in the
        // cancellation.
        CompanionTransition::cancel(*cancelledJob, cancelled, reference.id);
    }
    // Dropped on both paths, so an attempt still fetching finds no matching reservation when it
    // comes back.
    cancelled.intakeReservation.reset();
    current.revision = raised(current.revision);
    Records changed;
    // The job record is written only if one was fetched; cancelling does not create a job.
    if (cancelledJob)
        changed.push_back(versionedRecord(*cancelledJob, records));
    changed.push_back(versionedRecord(current, records));
    changed.push_back(versionedRecord(cancelled, records));
    auto saving = save(std::move(changed), stop);
    co_await std::move(saving);
}

// This and the overloads below turn a ShareCompanionIntake into a reference and run the operation
// of the same name. The reference is passed by value, so the running coroutine owns it and does
// not depend on the temporary.
QCoro::Task<std::optional<CompanionHead>> CompanionSyncService::intakeHead(ShareCompanionIntake intake,
                                                                           std::stop_token stop)
{
    auto running = intakeHead(CompanionIntakeReference::from(intake), std::move(stop));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<CompanionIntakeReservation>> CompanionSyncService::reserveIntake(ShareCompanionIntake intake,
                                                                                           QUuid macID, Date now,
                                                                                           std::stop_token stop)
{
    auto running = reserveIntake(CompanionIntakeReference::from(intake), macID, now, std::move(stop));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<CompanionIntakeResolution>> CompanionSyncService::resolveIntake(
    ShareCompanionIntake intake, CompanionIntakeReservation reservation, CompanionIntakeSource source, QUuid macID,
    Date now, std::stop_token stop)
{
    auto running = resolveIntake(CompanionIntakeReference::from(intake), std::move(reservation), std::move(source),
                                 macID, now, std::move(stop));
    co_return co_await std::move(running);
}

QCoro::Task<void> CompanionSyncService::failIntakeReservation(ShareCompanionIntake intake,
                                                              CompanionIntakeReservation reservation, QUuid macID,
                                                              CompanionIntakeReservation::Failure failure, Date now,
                                                              std::stop_token stop)
{
    auto running = failIntakeReservation(CompanionIntakeReference::from(intake), std::move(reservation), macID, failure,
                                         now, std::move(stop));
    co_await std::move(running);
}

QCoro::Task<std::optional<CompanionIntakeResolution>> CompanionSyncService::promoteIntake(ShareCompanionIntake intake,
                                                                                          CompanionHead expectedHead,
                                                                                          CompanionIntakeSource source,
                                                                                          Date now,
                                                                                          std::stop_token stop)
{
    // The empty braces stand for no commit check, so this overload saves as soon as the other
    // conditions hold.
    auto running = promoteIntake(CompanionIntakeReference::from(intake), std::move(expectedHead), std::move(source),
                                 now, {}, std::move(stop));
    co_return co_await std::move(running);
}

QCoro::Task<void> CompanionSyncService::cancelIntake(ShareCompanionIntake intake, std::stop_token stop)
{
    auto running = cancelIntake(CompanionIntakeReference::from(intake), std::move(stop));
    co_await std::move(running);
}

}  // namespace pellora
