/*
 * Gathers cached companion records and queued commands into lookup tables and answers from them
 * whether a result may stand for a bookmark. The constructor fills the maps and sets; the query
 * methods only read them. directResult builds on isCurrent, which weighs the head against the
 * queued commands, and on isReceipt, which looks at both receiptRequestIDs and the filtered
 * results.
 */
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"

#include "platform/foundation/Text.h"

namespace pellora {

CompanionSummarySnapshot::CompanionSummarySnapshot(const CompanionCachedPage& page,
                                                   const std::vector<CompanionOutboxEntry>& outbox,
                                                   std::map<QUuid, bool> preferences,
                                                   const std::vector<CompanionBookmarkAlias>& givenAliases,
                                                   std::vector<SharedCompanionStore::Entry> entries,
                                                   std::optional<QString> scope)
    : intakeEntries(std::move(entries)), accountScope(std::move(scope)), prefersRegular(std::move(preferences))
{
    // Receipt identifiers come from three places: the shared-store entries, the heads' intake
    // resolutions and the jobs' intake identifiers. The loop reads the member because the
    // parameter has already been moved from in the initialiser list.
    for (const SharedCompanionStore::Entry& entry : intakeEntries)
        receiptRequestIDs.insert(entry.id);
    for (const CompanionHead& head : page.heads)
        if (head.intakeResolution)
            receiptRequestIDs.insert(head.intakeResolution->requestID);
    for (const CompanionJob& job : page.jobs)
        if (job.intakeID)
            receiptRequestIDs.insert(*job.intakeID);
    for (const CompanionBookmarkAlias& alias : givenAliases)
        aliases[alias.canonicalID].push_back(alias);
    for (const CompanionHead& head : page.heads)
        heads.insert_or_assign(head.bookmarkID, head);
    // A result that fails the control check is dropped here, so no later lookup by request can
    // return it.
    for (const CompanionResult& result : page.results)
        if (resultMatchesControl(result, page))
            results.insert_or_assign(result.requestID, result);
    for (const CompanionJob& job : page.jobs)
        fingerprints.insert_or_assign(job.requestID, job.fingerprint);
    // The outbox is read in order, so the last command for a bookmark decides. Submit "f1" then
    // cancel leaves the bookmark in cancelled with "f1" still in pendingInputs; a further submit
    // "f2" lifts the cancel and replaces the fingerprint.
    for (const CompanionOutboxEntry& entry : outbox) {
        if (const auto* submit = entry.command.asSubmit()) {
            pendingInputs.insert_or_assign(submit->job.bookmarkID, submit->job.fingerprint);
            cancelled.erase(submit->job.bookmarkID);
        } else if (const auto* cancel = entry.command.asCancel()) {
            cancelled.insert(cancel->bookmarkID);
        }
    }
}

bool CompanionSummarySnapshot::resultMatchesControl(const CompanionResult& result, const CompanionCachedPage& page)
{
    // A result that names no client device is not tied to a pairing and passes even without a
    // control.
    if (!result.clientDeviceID)
        return true;
    const auto& control = page.control;
    if (!control || !control->deviceContext || control->deviceContext->client.id != *result.clientDeviceID)
        return false;
    if (result.macID != control->activeMacID())
        return false;
    // A result without an owner generation fails rather than matching by default.
    return result.ownerGeneration && *result.ownerGeneration == control->ownerGeneration;
}

bool CompanionSummarySnapshot::isCurrent(const QUuid& bookmarkID, const QString& fingerprint,
                                         const std::optional<QUuid>& acceptedRequestID,
                                         const std::optional<QUuid>& expectedRequestID) const
{
    const auto head = heads.find(bookmarkID);
    const bool hasHead = head != heads.end();
    const bool expected = expectedRequestID && hasHead && head->second.currentRequestID == *expectedRequestID;
    // The request the caller expects overrides a cancel, queued or recorded in the head, but only
    // while it is the head's current request.
    if (!expected && (cancelled.contains(bookmarkID) || (hasHead && head->second.cancelled)))
        return false;
    // This holds for an expected request too: with "f2" queued, "f1" is out of date.
    if (const auto pending = pendingInputs.find(bookmarkID);
        pending != pendingInputs.end() && pending->second != fingerprint)
        return false;
    if (!hasHead)
        return true;
    // An accepted request that is still the head's current one passes without a look at the job's
    // fingerprint.
    if (acceptedRequestID && head->second.currentRequestID == *acceptedRequestID)
        return true;
    const auto recorded = fingerprints.find(head->second.currentRequestID);
    // With no job recorded for the current request, nothing contradicts the given fingerprint, so
    // it counts as current.
    return recorded == fingerprints.end() || recorded->second == fingerprint;
}

bool CompanionSummarySnapshot::isReceipt(const QUuid& requestID) const
{
    if (receiptRequestIDs.contains(requestID))
        return true;
    const auto result = results.find(requestID);
    return result != results.end() && result->second.intakeID.has_value();
}

std::optional<CompanionResult> CompanionSummarySnapshot::directResult(
    const QUuid& bookmarkID, const QString& fingerprint, const std::optional<QUuid>& expectedRequestID) const
{
    if (!isCurrent(bookmarkID, fingerprint, std::nullopt, expectedRequestID))
        return std::nullopt;
    const auto head = heads.find(bookmarkID);
    if (head == heads.end() || !head->second.lastResultID)
        return std::nullopt;
    // The last result may belong to a request other than the head's current one, so its own
    // fingerprint is compared below although isCurrent has already passed.
    const QUuid last = *head->second.lastResultID;
    const auto result = results.find(last);
    if (result == results.end() || isReceipt(last) || result->second.fingerprint != fingerprint
        || Text::trimmed(result->second.text).isEmpty())
        return std::nullopt;
    return result->second;
}

}  // namespace pellora
