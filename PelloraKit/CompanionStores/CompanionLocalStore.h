#pragma once

#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"
#include "platform/foundation/Date.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellora {

// One account's "snapshot.json": this device's outbox, the cached shared records and the
// per-bookmark summary choice. The only code that changes the file.
//
// The file is at most FileSystem::storeFileSizeLimit (64 MiB; CompanionStoreFile): it grows with
// the account's records, of which only open jobs keep their article input. A larger file is
// corruptStorage without being read; a change that would write one is persistenceUnavailable.
//
// Every change is built on a copy, written, and adopted only once the write succeeded, so a
// failed write leaves file and memory as they were. Operations are synchronous and never suspend:
// used from one thread (the main thread), no two of them interleave.
class CompanionLocalStore {
public:
    static constexpr const char* fileName = "snapshot.json";

    struct Snapshot {
        qint64 version = 1;
        std::vector<CompanionOutboxEntry> outbox;
        CompanionCachedPage cache = CompanionCachedPage::empty();
        // Absent until a choice was first recorded. Written as [id, bool, id, bool, …].
        std::optional<std::map<QUuid, bool>> prefersRegular;

        JsonValue toJson() const;
        static Snapshot fromJson(const JsonReader& in);

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // Opens the account's file below `baseDirectory`, or creates the owner-only account directory
    // and an empty file. Throws CompanionStoreFailure: invalidAccountScope (before touching the
    // disk), persistenceUnavailable, corruptStorage, unsupportedVersion.
    CompanionLocalStore(const QString& baseDirectory, const QString& accountScope);

    const QString& destination() const { return destination_; }

    // Queues a command. The same id with an equal command is a no-op; with another command it is
    // commandIDCollision. A cancel removes the queued submit of that bookmark and request and
    // marks the cached job cancelled.
    void enqueue(const QUuid& id, const CompanionCommand& command);
    // Removes the entries with `id`; writes only when there was one.
    void removeOutboxEntries(const QUuid& id);
    void save();

    std::vector<CompanionOutboxEntry> outbox() const { return snapshot_.outbox; }
    CompanionCachedPage cache() const { return snapshot_.cache; }
    std::map<QUuid, bool> prefersRegular() const { return snapshot_.prefersRegular.value_or(std::map<QUuid, bool>{}); }
    void setPrefersRegular(bool prefersRegular, const QUuid& bookmarkID);

    // Merges a fetched page into the cache (records replace their cached copies, deletions
    // remove, queued cancels win over fetched job states, the token is taken over).
    void applyPage(const CompanionCachedPage& page);
    // The retention sweep: finished jobs lose their input, overdue open jobs expire, and a queued
    // submit of an overdue job becomes a cancel in its place. Always writes.
    void expireJobs(Date now);
    // The same sweep, written only when it changes something: the sync pass sweeps at its start
    // and its end, and most sweeps find nothing to do.
    void expireJobsIfDue(Date now);
    // Empties the cache; outbox and summary choices stay.
    void resetCache();

    // Held writes: between holdWrites() and the matching releaseWrites(), what pages and sweeps
    // change (applyPage, expireJobs, expireJobsIfDue, resetCache) is adopted in memory and written
    // once, at the outermost release, and not at all when the file already holds it. All of it is
    // recomputed by the next sync pass: the file's older token fetches the same records again and
    // the sweep runs again. enqueue, removeOutboxEntries, setPrefersRegular and save still write at
    // once, taking along whatever is held. Holds nest. A failed write at the release throws
    // persistenceUnavailable; memory keeps the change, and the next write takes it along, as it
    // does after a release with `write` false (a round that ended early).
    void holdWrites();
    void releaseWrites(bool write = true);
    // releaseWrites() whose write runs on a worker thread: the held snapshot is encoded and
    // replaces the file there while the caller awaits, with the same results and failures. Writes
    // the store makes meanwhile land after it, in the order of the calls.
    QCoro::Task<void> releaseWritesInBackground();
    bool holdsUnwrittenChanges() const { return snapshot_ != written_; }

    // The file form. Throws CompanionStoreFailure(persistenceUnavailable); the directory must exist.
    static void writeSnapshot(const Snapshot& snapshot, const QString& path);
    // Header first, version 1 only, decoded record by record (CompanionSnapshotDecoding). Absent
    // when no file exists. Throws CompanionStoreFailure: persistenceUnavailable, corruptStorage,
    // unsupportedVersion.
    static std::optional<Snapshot> readSnapshot(const QString& path);

private:
    // The file's writes in the order they were issued, whichever thread runs them: each write
    // takes the next turn, runs under the mutex, and is dropped when a later turn has landed
    // already, since every snapshot holds all that came before it.
    struct WriteOrder {
        std::mutex mutex;
        quint64 landed = 0;
    };

    // Writes `copy` and adopts it. A held change of the cache is adopted without writing.
    void commit(Snapshot copy, bool holdable = false);
    // Writes the snapshot on the calling thread, in turn, and records it as what the file holds.
    void writeNow(const Snapshot& snapshot);
    void adoptWritten(const Snapshot& snapshot, quint64 turn);
    // Ends one hold; true when it was the last and the snapshot differs from the file.
    bool releaseHold();
    static bool writeInTurn(WriteOrder& order, quint64 turn, const Snapshot& snapshot, const QString& path);
    Snapshot expired(Date now) const;

    QString destination_;
    Snapshot snapshot_;
    // What the file holds, and the turn of the write that put it there.
    Snapshot written_;
    quint64 writtenTurn_ = 0;
    quint64 issued_ = 0;
    std::shared_ptr<WriteOrder> order_ = std::make_shared<WriteOrder>();
    int holds_ = 0;
};

}  // namespace pellora
