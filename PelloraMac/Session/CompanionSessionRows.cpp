/*
 * Derives, on the main thread and without changing state, how far a bookmark's request has got and
 * which intakes to list while they have no job of their own. The row list is built in three passes
 * over received intakes, heads with an intake reservation, and local entries being cancelled. The
 * passes share one map, so their order decides which source wins. Finished rows are then dropped
 * and the rest sorted by age.
 */
#include "PelloraKit/CompanionStores/CompanionRequestProgress.h"
#include "PelloraMac/Session/CompanionSessionState.h"
#include "platform/foundation/MainThread.h"

#include <algorithm>

namespace pellora {

namespace {

bool hasJob(const CompanionCachedPage& cache, const QUuid& requestID)
{
    return std::any_of(cache.jobs.begin(), cache.jobs.end(),
                       [&](const CompanionJob& job) { return job.requestID == requestID; });
}

// Gives nullopt both for an unknown id and for a row without a title. Later passes have no title
// of their own, so they carry over the one an earlier pass stored.
std::optional<QString> titleOf(const std::map<QUuid, CompanionSessionState::IntakeRow>& rows, const QUuid& id)
{
    const auto found = rows.find(id);
    return found == rows.end() ? std::nullopt : found->second.title;
}

}  // namespace

CompanionRequestState CompanionSessionState::requestState(const QUuid& bookmarkID) const
{
    requireMainThread("CompanionSession::requestState");
    return CompanionRequestProgress::state(bookmarkID, cache_, pending_, intakeEntries_, receivedIntakes_);
}

std::vector<CompanionSessionState::IntakeRow> CompanionSessionState::intakeRows() const
{
    requireMainThread("CompanionSession::intakeRows");
    // Keyed by intake id: a later source replaces an earlier row of the same intake.
    std::map<QUuid, IntakeRow> rows;

    for (const ShareCompanionIntake& intake : receivedIntakes_) {
        // Already a job: the job pipeline shows it.
        if (hasJob(cache_, intake.id()))
            continue;
        // The bookmark's request moved on to another request, or was cancelled.
        const bool superseded = std::any_of(cache_.heads.begin(), cache_.heads.end(), [&](const CompanionHead& head) {
            // A bookmark without a head is not superseded, so a freshly received intake shows
            // before its head arrives.
            return head.bookmarkID == intake.bookmarkID() && (head.currentRequestID != intake.id() || head.cancelled);
        });
        if (superseded)
            continue;
        rows.insert_or_assign(intake.id(),
                              IntakeRow{intake.id(), intake.bookmarkID(), intake.title(),
                                        requestState(intake.bookmarkID()), intake.createdAt()});
    }

    for (const CompanionHead& head : cache_.heads) {
        // The reservation counts only while it is still the head's current request.
        if (head.cancelled || !head.intakeReservation || head.currentRequestID != head.intakeReservation->intakeID)
            continue;
        if (hasJob(cache_, head.currentRequestID))
            continue;
        const QUuid id = head.intakeReservation->intakeID;
        rows.insert_or_assign(id,
                              IntakeRow{id, head.bookmarkID, titleOf(rows, id), requestState(head.bookmarkID),
                                        head.intakeReservation->sharedAt});
    }

    for (const SharedCompanionStore::Entry& entry : intakeEntries_) {
        // An acknowledgement that was never set counts as not acknowledged, so the row stays.
        if (entry.status != SharedCompanionStore::Status::cancelled || entry.cancellationAcknowledged == true)
            continue;
        const QUuid bookmarkID = entry.canonicalID.value_or(entry.bookmarkID);
        if (requestState(bookmarkID) != CompanionRequestState::of(CompanionRequestState::Case::cancelling))
            continue;
        const auto head = std::find_if(cache_.heads.begin(), cache_.heads.end(),
                                       [&](const CompanionHead& h) { return h.bookmarkID == entry.bookmarkID; });
        if (head != cache_.heads.end()) {
            if (head->currentRequestID != entry.id)
                continue;
            // With a job present, the row is kept only if the head is already cancelled; otherwise
            // the job stands for it.
            if (!head->cancelled && hasJob(cache_, entry.id))
                continue;
        }
        rows.insert_or_assign(entry.id,
                              IntakeRow{entry.id, entry.bookmarkID, titleOf(rows, entry.id),
                                        CompanionRequestState::of(CompanionRequestState::Case::cancelling),
                                        entry.createdAt});
    }

    std::vector<IntakeRow> shown;
    for (auto& [id, row] : rows) {
        const CompanionRequestState::Case state = row.requestState.state;
        if (state != CompanionRequestState::Case::completed && state != CompanionRequestState::Case::cancelled)
            shown.push_back(std::move(row));
    }
    // Rows with equal times keep the map's id order, so the list does not shuffle between calls.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const IntakeRow& a, const IntakeRow& b) { return a.createdAt < b.createdAt; });
    return shown;
}

}  // namespace pellora
