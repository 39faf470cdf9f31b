/*
 * Maintains the list of merged bookmarks in memory and in its file, together with the results and
 * cancellations that belong to them. Merging, refreshing and reconciling share one path: they work
 * on a copy of the entries, let refreshed() look up current results in the page and outbox, and
 * hand the copy to persist(). Reconciling also derives cancel commands, which it returns instead
 * of queuing, and notes their request IDs in the aliases.
 */
#include "PelloraKit/CompanionStores/CompanionAliasStore.h"

#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

namespace {

using Failure = CompanionStoreFailure;
using FailureCase = CompanionStoreFailure::Case;

// The result points into the page's own list, so it must not outlive the page. Null means the
// bookmark has no head.
const CompanionHead* firstHead(const CompanionCachedPage& page, const QUuid& bookmarkID)
{
    for (const CompanionHead& head : page.heads)
        if (head.bookmarkID == bookmarkID)
            return &head;
    return nullptr;
}

// Picks the bookmark's current job, preferring a submit still in the outbox over the cached page,
// and cancels it only while it is queued or running.
std::optional<CompanionCommand> cancelCommand(const QUuid& bookmarkID, const CompanionCachedPage& page,
                                              const std::vector<CompanionOutboxEntry>& outbox)
{
    // A cancel already waiting in the outbox is enough, so reconciling again does not add a second
    // one.
    for (const CompanionOutboxEntry& entry : outbox)
        if (const auto* cancel = entry.command.asCancel(); cancel && cancel->bookmarkID == bookmarkID)
            return std::nullopt;
    std::optional<CompanionJob> job;
    // Searched from the back so that the last submit wins when a bookmark has several.
    for (auto it = outbox.rbegin(); it != outbox.rend() && !job; ++it)
        if (const auto* submit = it->command.asSubmit(); submit && submit->job.bookmarkID == bookmarkID)
            job = submit->job;
    // Only the job named by the head counts. Other cached jobs of the same bookmark belong to
    // requests that are not current and must not be cancelled in its place.
    if (!job)
        if (const CompanionHead* head = firstHead(page, bookmarkID))
            for (const CompanionJob& cached : page.jobs)
                if (cached.requestID == head->currentRequestID) {
                    job = cached;
                    break;
                }
    if (!job || (job->state != CompanionJobState::queued && job->state != CompanionJobState::running))
        return std::nullopt;
    return CompanionCommand::cancel(bookmarkID, job->requestID);
}

}  // namespace

JsonValue CompanionAliasStore::Snapshot::toJson() const
{
    return JsonObjectBuilder().set("version", version).set("entries", entries).build();
}

CompanionAliasStore::Snapshot CompanionAliasStore::Snapshot::fromJson(const JsonReader& in)
{
    return {in.required<qint64>("version"), in.required<std::vector<CompanionBookmarkAlias>>("entries")};
}

CompanionAliasStore::CompanionAliasStore(const QString& baseDirectory, const QString& accountScope)
{
    requireMainThread("CompanionAliasStore()");
    const QString directory = CompanionScopeDirectory::path(baseDirectory, accountScope);
    destination_ = directory + QLatin1Char('/') + QLatin1String(fileName);
    const std::optional<QByteArray> bytes = CompanionStoreFile::read(destination_);
    if (!bytes) {
        CompanionScopeDirectory::prepareOwnerOnly(directory);
        return;
    }
    Snapshot snapshot;
    try {
        snapshot = Json::decode<Snapshot>(*bytes);
    } catch (const std::exception&) {
        throw Failure(FailureCase::corruptStorage);
    }
    // Reached only if the entries decoded too, so a file of another version with a different shape
    // is reported as corruptStorage instead.
    if (snapshot.version != 1)
        throw Failure(FailureCase::unsupportedVersion);
    entries_ = std::move(snapshot.entries);
}

void CompanionAliasStore::persist(std::vector<CompanionBookmarkAlias> entries)
{
    if (entries == entries_)
        return;
    // If the write throws, the assignment below is skipped and memory keeps the previous list. The
    // snapshot takes a copy because the entries are still needed afterwards.
    CompanionStoreFile::write(Snapshot{1, entries}.toJson(), destination_, {});
    entries_ = std::move(entries);
}

std::vector<CompanionBookmarkAlias> CompanionAliasStore::refreshed(std::vector<CompanionBookmarkAlias> entries,
                                                                   const CompanionCachedPage& page,
                                                                   const std::vector<CompanionOutboxEntry>& outbox)
{
    const CompanionSummarySnapshot model(page, outbox, {}, {}, {}, std::nullopt);
    // An alias without a current result keeps the retainedResultID it had; nothing here clears it,
    // so a result once found stays remembered after it leaves the page.
    for (CompanionBookmarkAlias& alias : entries)
        if (auto result = model.directResult(alias.sourceID, alias.fingerprint, alias.redundantCancellationRequestID))
            alias.retainedResultID = result->requestID;
    return entries;
}

void CompanionAliasStore::recordMerge(const QUuid& canonicalID, const std::map<QUuid, QString>& sources,
                                      const CompanionCachedPage& page, const std::vector<CompanionOutboxEntry>& outbox)
{
    requireMainThread("CompanionAliasStore::recordMerge");
    std::optional<QUuid> canonicalRequest;
    if (const CompanionHead* head = firstHead(page, canonicalID))
        canonicalRequest = head->currentRequestID;
    std::vector<CompanionBookmarkAlias> entries = entries_;
    // Repoints aliases whose target is itself being merged: with A already merged into B, merging
    // B into C turns A→B into A→C and records C's current request.
    for (CompanionBookmarkAlias& alias : entries)
        if (sources.contains(alias.canonicalID)) {
            alias.canonicalID = canonicalID;
            alias.canonicalRequestIDAtMerge = canonicalRequest;
        }
    for (const auto& sourceAndFingerprint : sources) {
        // Named, not a structured binding: the lambda below captures it (clang 14 cannot).
        const auto& source = sourceAndFingerprint.first;
        const auto& fingerprint = sourceAndFingerprint.second;
        // Skipped before the removal below, so a source with an empty fingerprint gains no alias
        // but keeps one it already had.
        if (source == canonicalID || fingerprint.isEmpty())
            continue;
        // What was known carries over only for the same fingerprint. A changed fingerprint starts
        // without a retained result, since the old one was made for different input.
        std::optional<CompanionBookmarkAlias> kept;
        for (const CompanionBookmarkAlias& alias : entries)
            if (alias.sourceID == source && alias.fingerprint == fingerprint) {
                kept = alias;
                break;
            }
        // Removes every alias of this source, whatever its fingerprint, so that the new one is its
        // only entry.
        std::erase_if(entries, [&](const CompanionBookmarkAlias& alias) { return alias.sourceID == source; });
        entries.push_back({canonicalID, source, fingerprint, kept ? kept->retainedResultID : std::nullopt,
                           canonicalRequest, kept ? kept->redundantCancellationRequestID : std::nullopt});
    }
    // Repointing can make an alias refer to itself: after A was merged into B, merging B into A
    // turns A→B into A→A.
    std::erase_if(entries, [](const CompanionBookmarkAlias& alias) { return alias.sourceID == alias.canonicalID; });
    persist(refreshed(std::move(entries), page, outbox));
}

void CompanionAliasStore::refreshRetainedResults(const CompanionCachedPage& page,
                                                 const std::vector<CompanionOutboxEntry>& outbox)
{
    requireMainThread("CompanionAliasStore::refreshRetainedResults");
    persist(refreshed(entries_, page, outbox));
}

std::vector<CompanionCommand> CompanionAliasStore::reconcile(const std::set<QUuid>& liveBookmarkIDs,
                                                             const CompanionCachedPage& page,
                                                             const std::vector<CompanionOutboxEntry>& outbox)
{
    requireMainThread("CompanionAliasStore::reconcile");
    // Both ends of an alias can have vanished, and several aliases may share a canonical bookmark;
    // the set yields each ID once.
    std::set<QUuid> gone;
    for (const CompanionBookmarkAlias& alias : entries_)
        for (const QUuid& id : {alias.sourceID, alias.canonicalID})
            if (!liveBookmarkIDs.contains(id))
                gone.insert(id);
    // Sorting by text fixes the order of the returned commands without relying on how QUuid
    // compares.
    std::vector<QUuid> ordered(gone.begin(), gone.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const QUuid& a, const QUuid& b) { return Uuid::text(a) < Uuid::text(b); });
    std::vector<CompanionCommand> commands;
    for (const QUuid& id : ordered)
        if (auto command = cancelCommand(id, page, outbox))
            commands.push_back(std::move(*command));
    std::vector<CompanionBookmarkAlias> entries = refreshed(entries_, page, outbox);
    // Only aliases whose source was cancelled are marked; a cancel for a vanished canonical
    // bookmark leaves them alone. The pointer is not null because cancelCommand builds nothing but
    // cancels.
    for (const CompanionCommand& command : commands) {
        const auto* cancel = command.asCancel();
        for (CompanionBookmarkAlias& alias : entries)
            if (alias.sourceID == cancel->bookmarkID)
                alias.redundantCancellationRequestID = cancel->expectedRequestID;
    }
    // Saved before the commands are handed out: if this throws, the caller gets none and the
    // entries stay unmarked, so a later call can derive them again.
    persist(std::move(entries));
    return commands;
}

}  // namespace pellora
