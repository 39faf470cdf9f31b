/*
 * Keeps one account's outbox, cached records and summary choices in memory and mirrors them to a
 * JSON file. A change edits a copy of snapshot_ and hands it to commit, which writes it and then
 * adopts it, or only adopts it while a hold is open and the change may be held. written_ remembers
 * what the file holds, so a release can tell whether anything is left to write. Writes are
 * numbered from issued_ and run under the mutex in order_, so an overtaken background write is
 * dropped instead of replacing newer data.
 */
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"

#include "PelloraKit/CompanionRecords/CompanionTransition.h"
#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "PelloraKit/CompanionStores/CompanionSnapshotDecoding.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"
#include "PelloraKit/Library/UuidKeyedArray.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunBlocking.h"

#include <algorithm>
#include <set>

namespace pellora {

namespace {

using Failure = CompanionStoreFailure;
using FailureCase = CompanionStoreFailure::Case;

// Erases the cached records that share a fetched record's key, then appends the fetched one.
// Cached A, B with a fetched A2 of A's key becomes B, A2; if the fetched list repeats a key, its
// last record stays.
template <typename T, typename Key>
void replaceByKey(std::vector<T>& cached, const std::vector<T>& fetched, Key key)
{
    for (const T& record : fetched) {
        std::erase_if(cached, [&](const T& existing) { return key(existing) == key(record); });
        cached.push_back(record);
    }
}

// Drops the input along with the state change, so a cancelled job no longer carries its article.
void markCancelled(CompanionJob& job)
{
    job.input.reset();
    job.state = CompanionJobState::cancelled;
}

}  // namespace

JsonValue CompanionLocalStore::Snapshot::toJson() const
{
    return JsonObjectBuilder()
        .set("version", version)
        .set("outbox", outbox)
        .set("cache", cache)
        .set("prefersRegular", prefersRegular, UuidKeyedArray::encode<bool>)
        .build();
}

CompanionLocalStore::Snapshot CompanionLocalStore::Snapshot::fromJson(const JsonReader& in)
{
    Snapshot snapshot;
    snapshot.version = in.required<qint64>("version");
    snapshot.outbox = in.required<std::vector<CompanionOutboxEntry>>("outbox");
    snapshot.cache = in.required<CompanionCachedPage>("cache");
    // Read as optional, unlike the keys above, so a file without recorded choices still loads.
    snapshot.prefersRegular = in.optional("prefersRegular", UuidKeyedArray::decode<bool>);
    return snapshot;
}

CompanionLocalStore::CompanionLocalStore(const QString& baseDirectory, const QString& accountScope)
{
    requireMainThread("CompanionLocalStore()");
    const QString directory = CompanionScopeDirectory::path(baseDirectory, accountScope);
    destination_ = directory + QLatin1Char('/') + QLatin1String(fileName);
    if (auto loaded = readSnapshot(destination_)) {
        snapshot_ = std::move(*loaded);
        // The file was just read, so nothing counts as unwritten yet.
        written_ = snapshot_;
        return;
    }
    // The directory has to exist before the first write, which puts the empty snapshot on disk and
    // records it in written_.
    CompanionScopeDirectory::prepareOwnerOnly(directory);
    writeNow(snapshot_);
}

void CompanionLocalStore::writeSnapshot(const Snapshot& snapshot, const QString& path)
{
    CompanionStoreFile::write(snapshot.toJson(), path, {.sortedKeys = true});
}

std::optional<CompanionLocalStore::Snapshot> CompanionLocalStore::readSnapshot(const QString& path)
{
    const std::optional<QByteArray> bytes = CompanionStoreFile::read(path);
    if (!bytes)
        return std::nullopt;
    return CompanionSnapshotDecoding::decode(*bytes);
}

// Holds the mutex for the whole write, so two threads never replace the file at once. If turn 6
// has landed, turn 5 returns false and leaves the file alone.
bool CompanionLocalStore::writeInTurn(WriteOrder& order, quint64 turn, const Snapshot& snapshot, const QString& path)
{
    const std::lock_guard lock(order.mutex);
    if (order.landed > turn)
        return false;
    writeSnapshot(snapshot, path);
    // Advanced only after the write returned. If turn 6 throws, landed stays lower and a waiting
    // turn 5 can still write.
    order.landed = turn;
    return true;
}

void CompanionLocalStore::adoptWritten(const Snapshot& snapshot, quint64 turn)
{
    // A background write reports back only when its coroutine resumes. If turn 3 landed there and
    // writeNow has since adopted turn 4, taking turn 3 now would set written_ back to content the
    // file no longer has.
    if (turn < writtenTurn_)
        return;
    written_ = snapshot;
    writtenTurn_ = turn;
}

// Blocks while a background write holds the mutex. If the write throws, adoptWritten is skipped
// and written_ still describes the old file.
void CompanionLocalStore::writeNow(const Snapshot& snapshot)
{
    const quint64 turn = ++issued_;
    // A write issued later than every other one cannot have been overtaken.
    writeInTurn(*order_, turn, snapshot, destination_);
    adoptWritten(snapshot, turn);
}

void CompanionLocalStore::commit(Snapshot copy, bool holdable)
{
    if (holdable && holds_ > 0) {
        snapshot_ = std::move(copy);
        return;
    }
    // The write comes first: if it throws, snapshot_ keeps its old value. The copy was built from
    // snapshot_, so it also carries changes held so far.
    writeNow(copy);
    snapshot_ = std::move(copy);
}

void CompanionLocalStore::holdWrites()
{
    requireMainThread("CompanionLocalStore::holdWrites");
    ++holds_;
}

void CompanionLocalStore::releaseWrites(bool write)
{
    requireMainThread("CompanionLocalStore::releaseWrites");
    // releaseHold stands first in the condition so that the hold ends even when `write` is false.
    if (releaseHold() && write)
        writeNow(snapshot_);
}

// With two holds open, the first call lowers the count to 1 and returns false; the second reaches
// 0 and compares the snapshots. A call without an open hold leaves the count at 0 and still
// compares.
bool CompanionLocalStore::releaseHold()
{
    if (holds_ > 0)
        --holds_;
    return holds_ == 0 && snapshot_ != written_;
}

QCoro::Task<void> CompanionLocalStore::releaseWritesInBackground()
{
    requireMainThread("CompanionLocalStore::releaseWritesInBackground");
    if (!releaseHold())
        co_return;
    // Turn and copy are taken before the coroutine suspends, so a write issued later has a higher
    // turn and wins, whichever runs first.
    const quint64 turn = ++issued_;
    const Snapshot held = snapshot_;
    // The worker writes its own copy: this thread goes on changing the snapshot meanwhile.
    auto writing = runBlocking(
        [order = order_, turn, held, path = destination_] { return writeInTurn(*order, turn, held, path); });
    // False means a later turn landed first, and that write records its own snapshot. If the write
    // threw, written_ is unchanged and the changes still count as unwritten. The store must still
    // exist at this point, while the worker itself uses only its copies and the shared order.
    if (co_await std::move(writing))
        adoptWritten(held, turn);
}

void CompanionLocalStore::enqueue(const QUuid& id, const CompanionCommand& command)
{
    requireMainThread("CompanionLocalStore::enqueue");
    const auto existing = std::find_if(snapshot_.outbox.begin(), snapshot_.outbox.end(),
                                       [&](const CompanionOutboxEntry& entry) { return entry.id == id; });
    if (existing != snapshot_.outbox.end()) {
        if (existing->command == command)
            return;
        throw Failure(FailureCase::commandIDCollision);
    }
    Snapshot copy = snapshot_;
    if (const auto* cancel = command.asCancel()) {
        // Both ids must match, so a queued submit of another request for the same bookmark stays.
        std::erase_if(copy.outbox, [&](const CompanionOutboxEntry& entry) {
            const auto* submit = entry.command.asSubmit();
            return submit && submit->job.bookmarkID == cancel->bookmarkID
                && submit->job.requestID == cancel->expectedRequestID;
        });
        for (CompanionJob& job : copy.cache.jobs)
            if (job.requestID == cancel->expectedRequestID)
                markCancelled(job);
    }
    // A cancel is queued even if it has just removed its submit; while it is queued, applyPage
    // marks fetched copies of that job cancelled.
    copy.outbox.push_back({id, command});
    commit(std::move(copy));
}

void CompanionLocalStore::removeOutboxEntries(const QUuid& id)
{
    requireMainThread("CompanionLocalStore::removeOutboxEntries");
    const auto matches = [&](const CompanionOutboxEntry& entry) { return entry.id == id; };
    if (std::none_of(snapshot_.outbox.begin(), snapshot_.outbox.end(), matches))
        return;
    Snapshot copy = snapshot_;
    std::erase_if(copy.outbox, matches);
    commit(std::move(copy));
}

void CompanionLocalStore::save()
{
    requireMainThread("CompanionLocalStore::save");
    // Writes without comparing and regardless of holds, so a release right afterwards finds
    // nothing left to write.
    writeNow(snapshot_);
}

void CompanionLocalStore::setPrefersRegular(bool prefersRegular, const QUuid& bookmarkID)
{
    requireMainThread("CompanionLocalStore::setPrefersRegular");
    Snapshot copy = snapshot_;
    if (!copy.prefersRegular)
        copy.prefersRegular.emplace();
    (*copy.prefersRegular)[bookmarkID] = prefersRegular;
    commit(std::move(copy));
}

void CompanionLocalStore::applyPage(const CompanionCachedPage& page)
{
    requireMainThread("CompanionLocalStore::applyPage");
    Snapshot copy = snapshot_;
    CompanionCachedPage& cache = copy.cache;
    replaceByKey(cache.jobs, page.jobs, [](const CompanionJob& job) { return job.requestID; });
    replaceByKey(cache.heads, page.heads, [](const CompanionHead& head) { return head.bookmarkID; });
    replaceByKey(cache.results, page.results, [](const CompanionResult& result) { return result.requestID; });
    // An absent or empty list leaves the cached field alone. Turning an absent field into an empty
    // list would make the copy differ from snapshot_ and cause a needless write.
    if (page.statuses && !page.statuses->empty()) {
        std::vector<CompanionStatus> statuses = cache.statuses.value_or(std::vector<CompanionStatus>{});
        replaceByKey(statuses, *page.statuses, [](const CompanionStatus& status) { return status.macID; });
        cache.statuses = std::move(statuses);
    }
    if (page.control)
        cache.control = page.control;
    // Deletions run after the merge, so a record that one page both brings and deletes ends up
    // deleted.
    for (const CompanionRecordDeletion& deletion : page.deletions) {
        switch (deletion.kind) {
        case CompanionRecordDeletion::Kind::job:
            std::erase_if(cache.jobs, [&](const CompanionJob& job) { return job.requestID == deletion.id; });
            break;
        case CompanionRecordDeletion::Kind::head:
            std::erase_if(cache.heads, [&](const CompanionHead& head) { return head.bookmarkID == deletion.id; });
            break;
        case CompanionRecordDeletion::Kind::result:
            std::erase_if(cache.results,
                          [&](const CompanionResult& result) { return result.requestID == deletion.id; });
            break;
        case CompanionRecordDeletion::Kind::control: cache.control.reset(); break;
        }
    }
    // Queued cancels are applied last, over the merged jobs, because a fetched job may still carry
    // the state from before the cancel.
    std::set<QUuid> cancelledRequests;
    for (const CompanionOutboxEntry& entry : copy.outbox)
        if (const auto* cancel = entry.command.asCancel())
            cancelledRequests.insert(cancel->expectedRequestID);
    for (CompanionJob& job : cache.jobs)
        if (cancelledRequests.contains(job.requestID))
            markCancelled(job);
    // The token goes into the same copy as the records, so one write stores both and the file
    // never has a token ahead of its records.
    cache.token = page.token;
    // Every sync pass applies a page, most of them bringing nothing new: the file already holds it.
    if (copy == snapshot_)
        return;
    commit(std::move(copy), true);
}

CompanionLocalStore::Snapshot CompanionLocalStore::expired(Date now) const
{
    Snapshot copy = snapshot_;
    for (CompanionJob& job : copy.cache.jobs)
        job = CompanionRetention::applied(job, now);
    for (CompanionOutboxEntry& entry : copy.outbox) {
        const auto* submit = entry.command.asSubmit();
        // The limit is inclusive: a job with expiresAt equal to `now` is overdue. Only the command
        // is replaced, so the entry keeps its id and its place in the queue.
        if (submit && submit->job.expiresAt <= now)
            entry.command = CompanionCommand::cancel(submit->job.bookmarkID, submit->job.requestID);
    }
    return copy;
}

void CompanionLocalStore::expireJobs(Date now)
{
    requireMainThread("CompanionLocalStore::expireJobs");
    // Outside a hold this writes even if nothing expired; inside one it is only adopted, and the
    // release decides.
    commit(expired(now), true);
}

void CompanionLocalStore::expireJobsIfDue(Date now)
{
    requireMainThread("CompanionLocalStore::expireJobsIfDue");
    Snapshot copy = expired(now);
    // The file already holds what the sweep would write.
    if (copy == snapshot_)
        return;
    commit(std::move(copy), true);
}

void CompanionLocalStore::resetCache()
{
    requireMainThread("CompanionLocalStore::resetCache");
    Snapshot copy = snapshot_;
    // The outbox is untouched, so queued cancels still apply to jobs that later pages bring back.
    copy.cache = CompanionCachedPage::empty();
    commit(std::move(copy), true);
}

}  // namespace pellora
