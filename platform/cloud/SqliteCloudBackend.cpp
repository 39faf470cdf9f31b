/*
 * Keeps zones, records and deletions for each signed-in user in SQLite, and answers every backend
 * call but the account watch through a future. A public method copies its arguments into a job,
 * submit() queues that job on a one-thread pool, and the job runs the Store method of the same
 * name. The zone and record methods of Store read the account file first, then open the database
 * if needed, and do their work in one transaction. Change tracking rests on a counter per zone:
 * each write takes the next number, and a change token is a zone incarnation plus a number already
 * seen.
 */
#include "platform/cloud/SqliteCloudBackend.h"

#include "platform/cloud/CloudAccountFileWatcher.h"
#include "platform/cloud/CloudArchiveError.h"
#include "platform/cloud/CloudStoreRules.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteStatement.h"
#include "platform/sqlite/SqliteTransaction.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <map>
#include <set>
#include <sqlite3.h>

namespace pellora {

namespace {

using Code = CloudError::Code;
using namespace CloudStoreRules;

constexpr std::chrono::milliseconds busyTimeout{5000};

// The backend's form of a store failure: a lock held by another process is worth a retry.
CloudError cloudError(const SqliteError& error)
{
    // Tested first because a held lock passes by itself, whereas the two outcomes below are not
    // reported as a busy zone.
    if (error.isBusy())
        return CloudError(Code::zoneBusy, QStringLiteral("store busy"), 1.0);
    if (error.primaryCode() == SQLITE_FULL)
        return CloudError(Code::quotaExceeded, QStringLiteral("store full"));
    return CloudError(Code::internalError, QStringLiteral("store failure: ") + error.message());
}

// The container directory, owner-only like the account file it holds. A directory that cannot be
// made is a store failure.
void prepareDirectory(const QString& directory)
{
    // Translated here because submit() converts only SqliteError, and because watchAccount() calls
    // this directly with no job around it.
    try {
        FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    } catch (const FileSystemError& error) {
        throw CloudError(Code::internalError, QStringLiteral("store failure: ") + error.debugDescription());
    }
    // Runs on every call, so a directory that was already there with wider permissions is narrowed
    // too.
    QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Binds account, owner and zone name to 1, 2, 3.
SqliteStatement& bindZone(SqliteStatement& statement, const QString& account, const CloudZoneID& zone)
{
    // A bare ? is numbered from left to right, so statements using it must name account, owner and
    // zone first. Where another placeholder comes earlier in the text, as in "SET incarnation = ?4
    // WHERE account = ?1", the statement numbers them explicitly to keep 1 to 3 for this function.
    return statement.bindText(1, account).bindText(2, zone.ownerName).bindText(3, zone.zoneName);
}

// Run at each first open, hence IF NOT EXISTS throughout. A record name sits in either records or
// tombstones, not both: saving removes the tombstone and deleting swaps the record for one. The
// two sequence indexes serve the "sequence > n" scans of fetchZoneChanges(). There are no foreign
// keys, so removing a zone's contents is left to deleteZone().
constexpr auto schema = R"sql(
CREATE TABLE IF NOT EXISTS zones(
    account TEXT NOT NULL, owner TEXT NOT NULL, name TEXT NOT NULL,
    incarnation BLOB NOT NULL, sequence INTEGER NOT NULL, userDeleted INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, owner, name));
CREATE TABLE IF NOT EXISTS records(
    account TEXT NOT NULL, owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL,
    type TEXT NOT NULL, fields BLOB NOT NULL, tag TEXT NOT NULL, sequence INTEGER NOT NULL,
    PRIMARY KEY(account, owner, zone, name));
CREATE INDEX IF NOT EXISTS recordsBySequence ON records(account, owner, zone, sequence);
CREATE TABLE IF NOT EXISTS tombstones(
    account TEXT NOT NULL, owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL,
    type TEXT NOT NULL, sequence INTEGER NOT NULL,
    PRIMARY KEY(account, owner, zone, name));
CREATE INDEX IF NOT EXISTS tombstonesBySequence ON tombstones(account, owner, zone, sequence);
PRAGMA user_version = 1;
)sql";

// One row of zones. Sequence numbers can only be compared within one incarnation; a new
// incarnation makes earlier tokens expire. modifyRecords() also uses its copy as the running
// counter of a batch.
struct ZoneRow {
    QUuid incarnation;
    qint64 sequence = 0;
    bool userDeleted = false;
};

}  // namespace

// Does the work behind the backend's jobs. It has no lock of its own and relies on the pool
// running one job at a time. The private helpers use db_ directly, so a method must call open()
// before them, which happens where it constructs its transaction.
class SqliteCloudBackend::Store {
public:
    explicit Store(QString directory) : directory_(std::move(directory)) {}

    // Reads the file anew on each call, so a sign-in or sign-out takes effect with the next
    // operation. Does not open the database.
    CloudAccount account() const
    {
        return CloudAccount::read(directory_ + QLatin1Char('/') + CloudAccount::fileName());
    }

    // Gives the name that keys every row, or throws a code matching the account's state, so data
    // is not touched without an available account.
    QString requireUser() const
    {
        const CloudAccount current = account();
        switch (current.status) {
        case CloudAccountStatus::available: return current.userRecordName;
        case CloudAccountStatus::restricted:
            throw CloudError(Code::permissionFailure, QStringLiteral("account restricted"));
        case CloudAccountStatus::temporarilyUnavailable:
            throw CloudError(Code::accountTemporarilyUnavailable, QStringLiteral("account temporarily unavailable"));
        case CloudAccountStatus::noAccount:
        // Both leave the switch and end in notAuthenticated; an undetermined state is handled like
        // being signed out.
        case CloudAccountStatus::couldNotDetermine: break;
        }
        throw CloudError(Code::notAuthenticated, QStringLiteral("no account signed in"));
    }

    // Creates a missing zone, revives one the user deleted, and leaves a live one untouched, so
    // saving it again keeps its tokens valid.
    CloudZoneID saveZone(const CloudZoneID& zone)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        // Immediate mode takes the write lock before the row is read. No other process can then
        // create or delete the zone between the check and the write.
        SqliteTransaction transaction(open(), SqliteTransaction::Mode::immediate);
        const auto row = zoneRow(user, zone);
        if (!row) {
            auto insert = db_->statement(
                QStringLiteral("INSERT INTO zones(account, owner, name, incarnation, sequence, userDeleted) "
                               "VALUES(?, ?, ?, ?, 0, 0)"));
            bindZone(*insert, user, zone).bindBlob(4, newIncarnation().toRfc4122()).run();
        } else if (row->userDeleted) {
            // The sequence is not reset. A zone deleted at 7 comes back empty and numbers its next
            // save 8, while the new incarnation expires tokens issued before the deletion.
            auto revive = db_->statement(QStringLiteral("UPDATE zones SET userDeleted = 0, incarnation = ?4 "
                                                        "WHERE account = ?1 AND owner = ?2 AND name = ?3"));
            bindZone(*revive, user, zone).bindBlob(4, newIncarnation().toRfc4122()).run();
        }
        transaction.commit();
        return zone;
    }

    // Only checks that the zone exists and is not user-deleted, then returns the argument. Nothing
    // is written, so there is no commit.
    CloudZoneID fetchZone(const CloudZoneID& zone)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        SqliteTransaction transaction(open(), SqliteTransaction::Mode::deferred);
        requireZone(user, zone);
        return zone;
    }

    // Deleting a zone that is absent or already marked as user-deleted throws from requireZone(),
    // so a repeated delete is an error.
    void deleteZone(const CloudZoneID& zone, bool byUser)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        SqliteTransaction transaction(open(), SqliteTransaction::Mode::immediate);
        requireZone(user, zone);
        bindZone(*db_->statement(QStringLiteral("DELETE FROM records WHERE account = ? AND owner = ? AND zone = ?")),
                 user, zone)
            .run();
        bindZone(*db_->statement(QStringLiteral("DELETE FROM tombstones WHERE account = ? AND owner = ? AND zone = ?")),
                 user, zone)
            .run();
        if (byUser) {
            // Kept as a marker so that later calls learn the user removed it.
            bindZone(*db_->statement(QStringLiteral(
                         "UPDATE zones SET userDeleted = 1 WHERE account = ? AND owner = ? AND name = ?")),
                     user, zone)
                .run();
        } else {
            // Without a marker, later calls get zoneNotFound. If saveZone() creates the zone again
            // its sequence restarts at 0, and only the fresh incarnation tells old tokens from new
            // ones.
            bindZone(*db_->statement(QStringLiteral("DELETE FROM zones WHERE account = ? AND owner = ? AND name = ?")),
                     user, zone)
                .run();
        }
        transaction.commit();
    }

    // Changes the incarnation alone; records, tombstones and the sequence stay. The next
    // fetchZoneChanges() with an older token throws changeTokenExpired, and a fetch without a
    // token still lists everything.
    void expireChangeTokens(const CloudZoneID& zone)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        SqliteTransaction transaction(open(), SqliteTransaction::Mode::immediate);
        requireZone(user, zone);
        auto update = db_->statement(
            QStringLiteral("UPDATE zones SET incarnation = ?4 WHERE account = ?1 AND owner = ?2 AND name = ?3"));
        bindZone(*update, user, zone).bindBlob(4, newIncarnation().toRfc4122()).run();
        transaction.commit();
    }

    // Returns one result per id in the order given, repeated ids included. A missing record
    // becomes an error in its own slot, whereas an invalid id or a missing zone fails the whole
    // call.
    std::vector<CloudRecordResult> fetchRecords(const std::vector<CloudRecordID>& ids)
    {
        for (const auto& id : ids)
            requireValidRecordID(id);
        const QString user = requireUser();
        // One read transaction around the lookups lets them see the same snapshot, even while
        // another process writes.
        SqliteTransaction transaction(open(), SqliteTransaction::Mode::deferred);
        std::set<CloudZoneID> checked;
        for (const auto& id : ids) {
            // insert() reports true only for a zone not met before, so each zone is looked up once
            // however many ids share it.
            if (checked.insert(id.zoneID).second)
                requireZone(user, id.zoneID);
        }
        std::vector<CloudRecordResult> results;
        results.reserve(ids.size());
        for (const auto& id : ids) {
            if (auto stored = storedRecord(user, id)) {
                results.push_back(
                    {id,
                     CloudRecord::stored(stored->type, id, stored->tag, CloudRecord::decodeFields(stored->fields))});
            } else {
                results.push_back({id, CloudError(Code::unknownItem, QStringLiteral("record not found"))});
            }
        }
        return results;
    }

    // Returns what changed after the token, oldest change first, or the zone's current records and
    // tombstones when there is no token. A record changed several times appears once, at its
    // latest sequence.
    CloudZoneChanges fetchZoneChanges(const CloudZoneID& zone, const std::optional<CloudServerChangeToken>& since,
                                      int resultsLimit)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        // Zero or a negative limit selects the default.
        const int limit = resultsLimit > 0 ? resultsLimit : defaultResultsLimit;
        SqliteTransaction transaction(open(), SqliteTransaction::Mode::deferred);
        const ZoneRow row = requireZone(user, zone);
        qint64 after = 0;
        if (since) {
            if (!(since->zoneID() == zone))
                throw CloudError(Code::invalidArguments, QStringLiteral("token of another zone"));
            // A token ahead of the zone's counter does not fit the present data either: continuing
            // from it would skip later changes until the counter caught up.
            if (since->zoneIncarnation() != row.incarnation || since->sequence() > row.sequence)
                throw CloudError(Code::changeTokenExpired, QStringLiteral("change token expired"));
            after = since->sequence();
        }
        // The first column tells a record (0) from a tombstone (1), and the NULLs keep both halves
        // the same width. ORDER BY 6 sorts the combined rows by sequence, counting columns from 1,
        // while the column reads below count from 0.
        auto query = db_->statement(QStringLiteral("SELECT 0, name, type, fields, tag, sequence FROM records "
                                                   "WHERE account = ?1 AND owner = ?2 AND zone = ?3 AND sequence > ?4 "
                                                   "UNION ALL "
                                                   "SELECT 1, name, type, NULL, NULL, sequence FROM tombstones "
                                                   "WHERE account = ?1 AND owner = ?2 AND zone = ?3 AND sequence > ?4 "
                                                   "ORDER BY 6 LIMIT ?5"));
        // One row more than the limit is requested, only to learn whether more exist. With limit 2
        // and changes at 4, 5 and 7, the loop takes 4 and 5, sees the third row and sets
        // moreComing; the token then holds 5, so the next call starts at 7. The cast comes before
        // the addition so that the largest int does not overflow.
        bindZone(*query, user, zone).bindInt(4, after).bindInt(5, qint64(limit) + 1);
        // This token stands when the listing is complete. It uses the zone's counter rather than
        // the last row, which also works when no row matches, as in a revived zone that is still
        // empty.
        CloudZoneChanges changes{{}, {}, {}, CloudServerChangeToken(zone, row.incarnation, row.sequence), false};
        int count = 0;
        qint64 lastSequence = after;
        while (query->step()) {
            if (count == limit) {
                changes.moreComing = true;
                break;
            }
            ++count;
            const CloudRecordID id{query->textColumn(1), zone};
            lastSequence = query->intColumn(5);
            if (query->intColumn(0) == 0) {
                changes.changedRecords.push_back(
                    {id,
                     CloudRecord::stored(query->textColumn(2), id, query->textColumn(4),
                                         CloudRecord::decodeFields(query->blobColumn(3)))});
            } else {
                // These two lists run in parallel: the type at an index belongs to the id at that
                // index.
                changes.deletedRecordIDs.push_back(id);
                changes.deletedRecordTypes.push_back(query->textColumn(2));
            }
        }
        if (changes.moreComing)
            changes.token = CloudServerChangeToken(zone, row.incarnation, lastSequence);
        return changes;
    }

    // Applies a batch in one transaction, saves before deletes. Each record written or removed
    // gets its own sequence number, so fetchZoneChanges() can cut a page between any two of them.
    CloudModifyResult modifyRecords(const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes,
                                    CloudSavePolicy policy)
    {
        const std::set<CloudRecordID> seen = checkedBatch(saves, deletes);
        CloudModifyResult result;
        // An empty batch succeeds without an account and without opening the database.
        if (saves.empty() && deletes.empty())
            return result;

        const QString user = requireUser();
        SqliteTransaction transaction(open(), SqliteTransaction::Mode::immediate);
        // Holds each zone's counter in memory during the batch. From 7, two saves and one
        // effective delete take 8, 9 and 10, and 10 is written back at the end.
        std::map<CloudZoneID, ZoneRow> zones;
        for (const auto& id : seen) {
            if (!zones.count(id.zoneID))
                zones.emplace(id.zoneID, requireZone(user, id.zoneID));
        }

        // Computed before the first write, so the lookup sees the records as they were before this
        // batch. Entry i belongs to saves[i].
        const std::vector<std::map<QString, CloudRecordValue>> newFields
            = fieldsAfterSaves(saves, deletes, policy, [&](const CloudRecordID& id) { return storedRecord(user, id); });

        // Replacing keeps one row per record with its newest sequence: saved at 3 and again at 8,
        // it is listed at 8 only, and a token at 5 still picks it up.
        auto upsert = db_->statement(
            QStringLiteral("INSERT OR REPLACE INTO records(account, owner, zone, name, type, fields, tag, sequence) "
                           "VALUES(?, ?, ?, ?, ?, ?, ?, ?)"));
        auto dropTombstone = db_->statement(
            QStringLiteral("DELETE FROM tombstones WHERE account = ? AND owner = ? AND zone = ? AND name = ?"));
        for (size_t i = 0; i < saves.size(); ++i) {
            const CloudRecord& record = saves[i];
            const CloudRecordID& id = record.recordID();
            const qint64 sequence = ++zones[id.zoneID].sequence;
            const QString tag = newChangeTag();
            bindZone(*upsert, user, id.zoneID)
                .bindText(4, id.recordName)
                .bindText(5, record.recordType())
                .bindBlob(6, CloudRecord::encodeFields(newFields[i]))
                .bindText(7, tag)
                .bindInt(8, sequence)
                .run();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // each reused statement is reset before its next round.
            upsert->reset();
            // Without this, a record saved again after a deletion would be reported both as
            // changed and as deleted.
            bindZone(*dropTombstone, user, id.zoneID).bindText(4, id.recordName).run();
            dropTombstone->reset();
            result.savedRecords.push_back(CloudRecord::stored(record.recordType(), id, tag, std::move(newFields[i])));
        }

        auto removeRecord = db_->statement(
            QStringLiteral("DELETE FROM records WHERE account = ? AND owner = ? AND zone = ? AND name = ?"));
        auto addTombstone = db_->statement(
            QStringLiteral("INSERT OR REPLACE INTO tombstones(account, owner, zone, name, type, sequence) "
                           "VALUES(?, ?, ?, ?, ?, ?)"));
        for (const auto& id : deletes) {
            // A record that is not there takes no sequence number and leaves no new tombstone, yet
            // its id is still reported as deleted, so repeating a delete succeeds. The stored type
            // is read first because the tombstone needs it after the row is gone.
            if (const auto stored = storedRecord(user, id)) {
                bindZone(*removeRecord, user, id.zoneID).bindText(4, id.recordName).run();
                removeRecord->reset();
                bindZone(*addTombstone, user, id.zoneID)
                    .bindText(4, id.recordName)
                    .bindText(5, stored->type)
                    .bindInt(6, ++zones[id.zoneID].sequence)
                    .run();
                addTombstone->reset();
            }
            result.deletedRecordIDs.push_back(id);
        }

        // Must share the transaction with the rows. If the counters stayed behind, the next batch
        // would hand out the same numbers again and readers holding newer tokens would miss its
        // changes.
        auto advance = db_->statement(
            QStringLiteral("UPDATE zones SET sequence = ?4 WHERE account = ?1 AND owner = ?2 AND name = ?3"));
        for (const auto& [zone, row] : zones) {
            bindZone(*advance, user, zone).bindInt(4, row.sequence).run();
            advance->reset();
        }
        transaction.commit();
        return result;
    }

private:
    // Opens the database on first use and returns the same connection afterwards.
    SqliteDatabase& open()
    {
        if (db_)
            return *db_;
        prepareDirectory(directory_);
        SqliteDatabase db = SqliteDatabase::open(directory_ + QLatin1Char('/') + databaseFileName(),
                                                 SqliteOpenMode::readWriteCreate, busyTimeout);
        // Set before the transaction below because SQLite cannot switch to WAL inside one. With
        // WAL, NORMAL syncs less often: a power cut may lose the latest commits but does not
        // corrupt the database.
        db.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        db.execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
        {
            // Immediate mode makes processes that open a new database together create the schema
            // one after another.
            SqliteTransaction transaction(db, SqliteTransaction::Mode::immediate);
            db.executeScript(QString::fromUtf8(schema));
            transaction.commit();
        }
        // Stored only after setup has succeeded; if a step above throws, db_ stays empty and the
        // next call tries again from the start.
        db_.emplace(std::move(db));
        return *db_;
    }

    // Returns user-deleted zones as well, which saveZone() needs to tell reviving from creating.
    // Other callers go through requireZone().
    std::optional<ZoneRow> zoneRow(const QString& user, const CloudZoneID& zone)
    {
        auto query = db_->statement(QStringLiteral("SELECT incarnation, sequence, userDeleted FROM zones "
                                                   "WHERE account = ? AND owner = ? AND name = ?"));
        bindZone(*query, user, zone);
        if (!query->step())
            return std::nullopt;
        return ZoneRow{QUuid::fromRfc4122(query->blobColumn(0)), query->intColumn(1), query->intColumn(2) != 0};
    }

    // Called inside the caller's transaction, so the answer still holds for the reads and writes
    // that follow in it.
    ZoneRow requireZone(const QString& user, const CloudZoneID& zone)
    {
        const auto row = zoneRow(user, zone);
        if (!row)
            throw CloudError(Code::zoneNotFound, QStringLiteral("zone not found"));
        if (row->userDeleted)
            throw CloudError(Code::userDeletedZone, QStringLiteral("zone deleted by the user"));
        return *row;
    }

    // Returns the fields still encoded, so callers that only need the type do not pay for
    // decoding.
    std::optional<StoredRecord> storedRecord(const QString& user, const CloudRecordID& id)
    {
        auto query = db_->statement(QStringLiteral("SELECT type, tag, fields FROM records "
                                                   "WHERE account = ? AND owner = ? AND zone = ? AND name = ?"));
        bindZone(*query, user, id.zoneID).bindText(4, id.recordName);
        if (!query->step())
            return std::nullopt;
        return StoredRecord{query->textColumn(0), query->textColumn(1), query->blobColumn(2)};
    }

    QString directory_;
    std::optional<SqliteDatabase> db_;
};

// Touches no disk. The Store is built from directory_, which works because that member is declared
// before store_.
SqliteCloudBackend::SqliteCloudBackend(QString containerDirectory)
    : directory_(std::move(containerDirectory)), store_(std::make_shared<Store>(directory_))
{
    // A single thread puts calls in submission order and keeps the connection on one thread. The
    // negative expiry stops that thread from being retired when idle and replaced by another.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

SqliteCloudBackend::~SqliteCloudBackend()
{
    // Blocks until queued jobs have finished as well, not just the running one.
    pool_.waitForDone();
}

// The job shares ownership of the Store and owns its work, so neither depends on the caller's
// scope. SQLite errors become CloudError inside the capture; other exceptions reach it unchanged.
template <typename T, typename Work>
QFuture<CloudBackendResult<T>> SqliteCloudBackend::submit(Work work)
{
    return QtConcurrent::run(&pool_, [store = store_, work = std::move(work)]() {
        return captureBackendResult<T>([&] {
            try {
                return work(*store);
            } catch (const SqliteError& error) {
                throw cloudError(error);
            }
        });
    });
}

QFuture<CloudBackendResult<CloudAccount>> SqliteCloudBackend::account(const CloudBackendCall&)
{
    return submit<CloudAccount>([](Store& store) { return store.account(); });
}

std::unique_ptr<QObject> SqliteCloudBackend::watchAccount(std::function<void()> onChange,
                                                          std::chrono::milliseconds pollInterval)
{
    // Runs on the calling thread, not the worker, and does not use the Store. The directory is
    // made first so that there is a place to watch even before an account file exists.
    prepareDirectory(directory_);
    return std::make_unique<CloudAccountFileWatcher>(directory_ + QLatin1Char('/') + CloudAccount::fileName(),
                                                     std::move(onChange), pollInterval);
}

QFuture<CloudBackendResult<CloudZoneID>> SqliteCloudBackend::saveZone(const CloudZoneID& zone, const CloudBackendCall&)
{
    // Captured by value, as in the methods below: the job may run after the caller's reference has
    // ended.
    return submit<CloudZoneID>([zone](Store& store) { return store.saveZone(zone); });
}

QFuture<CloudBackendResult<CloudZoneID>> SqliteCloudBackend::fetchZone(const CloudZoneID& zone, const CloudBackendCall&)
{
    return submit<CloudZoneID>([zone](Store& store) { return store.fetchZone(zone); });
}

QFuture<CloudBackendResult<CloudNoValue>> SqliteCloudBackend::deleteZone(const CloudZoneID& zone, bool byUser,
                                                                         const CloudBackendCall&)
{
    // The Store method returns nothing, so an empty value stands for success in the result.
    return submit<CloudNoValue>([zone, byUser](Store& store) {
        store.deleteZone(zone, byUser);
        return CloudNoValue{};
    });
}

QFuture<CloudBackendResult<CloudNoValue>> SqliteCloudBackend::expireChangeTokens(const CloudZoneID& zone,
                                                                                 const CloudBackendCall&)
{
    return submit<CloudNoValue>([zone](Store& store) {
        store.expireChangeTokens(zone);
        return CloudNoValue{};
    });
}

QFuture<CloudBackendResult<std::vector<CloudRecordResult>>> SqliteCloudBackend::fetchRecords(
    const std::vector<CloudRecordID>& ids, const CloudBackendCall&)
{
    return submit<std::vector<CloudRecordResult>>([ids](Store& store) { return store.fetchRecords(ids); });
}

QFuture<CloudBackendResult<CloudZoneChanges>> SqliteCloudBackend::fetchZoneChanges(
    const CloudZoneID& zone, const std::optional<CloudServerChangeToken>& since, int resultsLimit,
    const CloudBackendCall&)
{
    return submit<CloudZoneChanges>(
        [zone, since, resultsLimit](Store& store) { return store.fetchZoneChanges(zone, since, resultsLimit); });
}

QFuture<CloudBackendResult<CloudModifyResult>> SqliteCloudBackend::modifyRecords(
    const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes, CloudSavePolicy policy,
    const CloudBackendCall&)
{
    // Copies the whole batch, so the caller may change or free its vectors as soon as this
    // returns.
    return submit<CloudModifyResult>(
        [saves, deletes, policy](Store& store) { return store.modifyRecords(saves, deletes, policy); });
}

}  // namespace pellora
