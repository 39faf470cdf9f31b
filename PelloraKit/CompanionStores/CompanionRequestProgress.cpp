/*
 * Derives a bookmark's request state by asking the sources in a fixed order and stopping at the
 * first that answers: queued commands, shared-store entries, the cached head, then received
 * intakes. resolve drives this, and state keeps only the state from its answer. resolve picks
 * entries with entryConcerns and rates them with entryState, which hands over to headState when
 * the head stands at that entry's request. Nothing is stored or changed between calls.
 */
#include "PelloraKit/CompanionStores/CompanionRequestProgress.h"

#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora::CompanionRequestProgress {

namespace {

using Case = CompanionRequestState::Case;
using Origin = CompanionRequestIssueOrigin;
using Status = SharedCompanionStore::Status;
using Entry = SharedCompanionStore::Entry;

// Both present and equal; an absent value never matches.
bool same(const std::optional<QUuid>& a, const std::optional<QUuid>& b)
{
    return a && b && *a == *b;
}

std::optional<CompanionHead> firstHead(const CompanionCachedPage& cache, const QUuid& bookmarkID)
{
    for (const CompanionHead& head : cache.heads)
        if (head.bookmarkID == bookmarkID)
            return head;
    return std::nullopt;
}

// True while the head's current request id is still the intake's own id, going by either the
// reservation or the resolution.
bool headStandsAtIntake(const CompanionHead& head)
{
    return (head.intakeReservation && head.intakeReservation->intakeID == head.currentRequestID)
        || (head.intakeResolution && head.intakeResolution->intakeID == head.currentRequestID);
}

}  // namespace

bool entryConcerns(const Entry& entry, const QUuid& bookmarkID, const std::optional<CompanionHead>& head)
{
    const bool own = entry.bookmarkID == bookmarkID;
    if (!own && !same(entry.canonicalID, bookmarkID))
        return false;
    // Without a cached head, nothing can show that the entry has been superseded, so it counts.
    if (!head)
        return true;
    if (own)
        return head->currentRequestID == entry.id;
    // An entry tied to the bookmark only through canonicalID must also match the request recorded
    // at the merge. If that was R1 and the head now stands at R2, the entry no longer counts.
    return headStandsAtIntake(*head) && !head->cancelled
        && same(entry.canonicalRequestIDAtMerge, head->currentRequestID);
}

CompanionRequestState entryState(const Entry& entry, const CompanionCachedPage& cache,
                                 const std::vector<CompanionOutboxEntry>& outbox)
{
    // Walks from the newest command back. A cancel of another request is passed over, so for entry
    // R1 the queue submit R1, cancel R2 gives sending. When called from resolve, this loop matters
    // only for entries of another bookmark, since resolve has already returned if a submit or
    // cancel for its own bookmark is queued.
    for (auto it = outbox.rbegin(); it != outbox.rend(); ++it) {
        if (const auto* submit = it->command.asSubmit(); submit && submit->job.bookmarkID == entry.bookmarkID)
            return CompanionRequestState::of(submit->job.requestID == entry.id ? Case::sending : Case::syncing);
        if (const auto* cancel = it->command.asCancel();
            cancel && cancel->bookmarkID == entry.bookmarkID && cancel->expectedRequestID == entry.id)
            return CompanionRequestState::of(Case::cancelling);
    }
    // A cached head outranks the entry's own status, which is consulted below only when there is
    // none.
    if (const auto head = firstHead(cache, entry.bookmarkID))
        return head->currentRequestID == entry.id ? headState(*head, cache) : CompanionRequestState::of(Case::syncing);
    switch (entry.status) {
    case Status::pending: return CompanionRequestState::of(Case::sending);
    case Status::sent: return CompanionRequestState::of(Case::intakeWaiting);
    case Status::cancelled:
        return CompanionRequestState::of(entry.cancellationAcknowledged.value_or(false) ? Case::cancelled
                                                                                        : Case::cancelling);
    case Status::expired: return CompanionRequestState::expired(Origin::intake);
    // The entry claims completion but no cached head backs it, so it is reported as syncing.
    case Status::completed: break;
    }
    return CompanionRequestState::of(Case::syncing);
}

CompanionRequestState headState(const CompanionHead& head, const CompanionCachedPage& cache)
{
    if (head.cancelled)
        return CompanionRequestState::of(Case::cancelled);
    const auto job = std::find_if(cache.jobs.begin(), cache.jobs.end(), [&](const CompanionJob& candidate) {
        return candidate.requestID == head.currentRequestID && candidate.bookmarkID == head.bookmarkID;
    });
    const bool hasJob = job != cache.jobs.end();
    // The last result must belong to the current request: with last result R1 and current request
    // R2, the bookmark is not completed.
    if (same(head.lastResultID, head.currentRequestID)) {
        const auto result
            = std::find_if(cache.results.begin(), cache.results.end(), [&](const CompanionResult& candidate) {
                  return candidate.requestID == head.currentRequestID;
              });
        // The result must carry the same fingerprint as the job, if one is cached, and agree with
        // the resolution, if there is one. Otherwise the job's own state decides below.
        if (result != cache.results.end() && (!hasJob || job->fingerprint == result->fingerprint)
            && (!head.intakeResolution
                || (head.intakeResolution->requestID == result->requestID
                    && head.intakeResolution->fingerprint == result->fingerprint)))
            return CompanionRequestState::of(Case::completed);
    }
    if (hasJob)
        return CompanionRequestState::fromJobState(job->state);
    const auto& reservation = head.intakeReservation;
    // With no job cached, only a reservation for the current request says more than syncing. A
    // resolution that already names this request means its job is still to arrive.
    if (!reservation || reservation->intakeID != head.currentRequestID
        || (head.intakeResolution && head.intakeResolution->requestID == head.currentRequestID))
        return CompanionRequestState::of(Case::syncing);
    switch (reservation->status) {
    case CompanionIntakeReservation::Status::fetching: return CompanionRequestState::of(Case::fetching);
    case CompanionIntakeReservation::Status::failed: return CompanionRequestState::failed(Origin::intake);
    case CompanionIntakeReservation::Status::expired: break;
    }
    return CompanionRequestState::expired(Origin::intake);
}

Resolution resolve(const QUuid& bookmarkID, const CompanionCachedPage& cache,
                   const std::vector<CompanionOutboxEntry>& outbox, const std::vector<Entry>& entries,
                   const std::vector<ShareCompanionIntake>& intakes)
{
    // The newest command for the bookmark decides: submit then cancel gives cancelling, cancel
    // then submit gives sending. Unlike in entryState, a cancel counts here whatever request it
    // names.
    for (auto it = outbox.rbegin(); it != outbox.rend(); ++it) {
        if (const auto* cancel = it->command.asCancel(); cancel && cancel->bookmarkID == bookmarkID)
            return {CompanionRequestState::of(Case::cancelling), std::nullopt};
        if (const auto* submit = it->command.asSubmit(); submit && submit->job.bookmarkID == bookmarkID)
            return {CompanionRequestState::of(Case::sending), submit->job.requestID};
    }
    const std::optional<CompanionHead> head = firstHead(cache, bookmarkID);

    std::vector<const Entry*> relevant;
    for (const Entry& entry : entries)
        if (entryConcerns(entry, bookmarkID, head))
            relevant.push_back(&entry);
    // Oldest first, with the id text breaking ties, so the picks of front and back below do not
    // depend on the order of the input.
    std::stable_sort(relevant.begin(), relevant.end(), [](const Entry* a, const Entry* b) {
        if (a->createdAt != b->createdAt)
            return a->createdAt < b->createdAt;
        return Uuid::text(a->id) < Uuid::text(b->id);
    });

    struct Live {
        const Entry* entry;
        CompanionRequestState state;
    };
    std::vector<Live> live;
    std::vector<const Entry*> cancelled;
    for (const Entry* entry : relevant) {
        if (entry->status == Status::cancelled) {
            cancelled.push_back(entry);
            continue;
        }
        const CompanionRequestState state = entryState(*entry, cache, outbox);
        // An expired entry stays in play only if the cached records show that its request was
        // completed after all.
        if (entry->status == Status::expired && state.state != Case::completed)
            continue;
        live.push_back({entry, state});
    }
    if (!live.empty()) {
        // The bookmark's own entry comes first, then a completed one, then the oldest. With a
        // fetching entry and a later completed one, both merged from other bookmarks, the
        // completed one is returned.
        for (const Live& candidate : live)
            if (candidate.entry->bookmarkID == bookmarkID)
                return {candidate.state, candidate.entry->id};
        for (const Live& candidate : live)
            if (candidate.state.state == Case::completed)
                return {candidate.state, candidate.entry->id};
        return {live.front().state, live.front().entry->id};
    }
    if (!cancelled.empty()) {
        // One cancellation without acknowledgement is enough to keep the whole bookmark at
        // cancelling; an absent flag counts as unacknowledged.
        const bool unacknowledged = std::any_of(cancelled.begin(), cancelled.end(), [](const Entry* entry) {
            return !entry->cancellationAcknowledged.value_or(false);
        });
        return {CompanionRequestState::of(unacknowledged ? Case::cancelling : Case::cancelled), std::nullopt};
    }
    if (head)
        return {headState(*head, cache), head->currentRequestID};
    // Only expired entries can be left here, as live and cancelled ones have returned above; the
    // last is the newest.
    if (!relevant.empty())
        return {CompanionRequestState::expired(Origin::intake), relevant.back()->id};
    // An intake counts only when no command, entry or head has spoken for the bookmark; the first
    // match is taken.
    for (const ShareCompanionIntake& intake : intakes)
        if (intake.bookmarkID() == bookmarkID)
            return {CompanionRequestState::of(Case::intakeWaiting), intake.id()};
    return {CompanionRequestState::of(Case::notRequested), std::nullopt};
}

CompanionRequestState state(const QUuid& bookmarkID, const CompanionCachedPage& cache,
                            const std::vector<CompanionOutboxEntry>& outbox, const std::vector<Entry>& entries,
                            const std::vector<ShareCompanionIntake>& intakes)
{
    return resolve(bookmarkID, cache, outbox, entries, intakes).state;
}

}  // namespace pellora::CompanionRequestProgress
