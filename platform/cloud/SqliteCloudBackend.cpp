#include "platform/cloud/SqliteCloudBackend.h"

#include "platform/cloud/CloudAccountFileWatcher.h"
#include "platform/cloud/CloudArchiveError.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <map>
#include <set>
#include <sqlite3.h>

namespace pellora {

namespace {

using Code = CloudError::Code;

constexpr int busyTimeoutMilliseconds = 5000;
constexpr int defaultResultsLimit = 100;

[[noreturn]] void throwSqlite(sqlite3* db, int rc)
{
    const int primary = rc & 0xff;
    const QString detail = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw CloudError(Code::zoneBusy, QStringLiteral("store busy"), 1.0);
    if (primary == SQLITE_FULL)
        throw CloudError(Code::quotaExceeded, QStringLiteral("store full"));
    throw CloudError(Code::internalError, QStringLiteral("store failure: ") + detail);
}

// One prepared statement; values go in only as bound parameters.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        const int rc = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
        if (rc != SQLITE_OK)
            throwSqlite(db, rc);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        check(sqlite3_bind_text(statement_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, const QByteArray& bytes)
    {
        check(sqlite3_bind_blob(statement_, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, qint64 value)
    {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // Binds account, owner and zone name to 1, 2, 3.
    Statement& bindZone(const QString& account, const CloudZoneID& zone)
    {
        return bind(1, account).bind(2, zone.ownerName).bind(3, zone.zoneName);
    }

    bool step()
    {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throwSqlite(db_, rc);
    }
    void run()
    {
        while (step()) {}
    }

    void reset()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    qint64 int64(int column) const { return sqlite3_column_int64(statement_, column); }
    QString text(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(statement_, column));
    }
    QByteArray blob(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return QByteArray(data, sqlite3_column_bytes(statement_, column));
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throwSqlite(db_, rc);
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

void execute(sqlite3* db, const char* sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
}

class Transaction {
public:
    Transaction(sqlite3* db, bool write) : db_(db) { execute(db, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    ~Transaction()
    {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        execute(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

const char* const schema = R"sql(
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

struct ZoneRow {
    QUuid incarnation;
    qint64 sequence = 0;
    bool userDeleted = false;
};

struct StoredRecord {
    QString type;
    QString tag;
    QByteArray fields;
};

QString newChangeTag()
{
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QString::number(words[0], 36) + QString::number(words[1], 36);
}

QUuid newIncarnation()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return QUuid::fromRfc4122(bytes);
}

}  // namespace

class SqliteCloudBackend::Store {
public:
    explicit Store(QString directory) : directory_(std::move(directory)) {}
    ~Store()
    {
        if (db_)
            sqlite3_close_v2(db_);
    }

    CloudAccount account() const
    {
        return CloudAccount::read(directory_ + QLatin1Char('/') + CloudAccount::fileName());
    }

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
        case CloudAccountStatus::couldNotDetermine: break;
        }
        throw CloudError(Code::notAuthenticated, QStringLiteral("no account signed in"));
    }

    CloudZoneID saveZone(const CloudZoneID& zone)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        Transaction transaction(open(), true);
        const auto row = zoneRow(user, zone);
        if (!row) {
            Statement insert(db_,
                             "INSERT INTO zones(account, owner, name, incarnation, sequence, userDeleted) "
                             "VALUES(?, ?, ?, ?, 0, 0)");
            insert.bindZone(user, zone).bind(4, newIncarnation().toRfc4122()).run();
        } else if (row->userDeleted) {
            Statement revive(db_,
                             "UPDATE zones SET userDeleted = 0, incarnation = ?4 "
                             "WHERE account = ?1 AND owner = ?2 AND name = ?3");
            revive.bindZone(user, zone).bind(4, newIncarnation().toRfc4122()).run();
        }
        transaction.commit();
        return zone;
    }

    CloudZoneID fetchZone(const CloudZoneID& zone)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        Transaction transaction(open(), false);
        requireZone(user, zone);
        return zone;
    }

    void deleteZone(const CloudZoneID& zone, bool byUser)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        Transaction transaction(open(), true);
        requireZone(user, zone);
        Statement(db_, "DELETE FROM records WHERE account = ? AND owner = ? AND zone = ?").bindZone(user, zone).run();
        Statement(db_, "DELETE FROM tombstones WHERE account = ? AND owner = ? AND zone = ?")
            .bindZone(user, zone)
            .run();
        if (byUser) {
            // Kept as a marker so that later calls learn the user removed it.
            Statement(db_, "UPDATE zones SET userDeleted = 1 WHERE account = ? AND owner = ? AND name = ?")
                .bindZone(user, zone)
                .run();
        } else {
            Statement(db_, "DELETE FROM zones WHERE account = ? AND owner = ? AND name = ?").bindZone(user, zone).run();
        }
        transaction.commit();
    }

    void expireChangeTokens(const CloudZoneID& zone)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        Transaction transaction(open(), true);
        requireZone(user, zone);
        Statement update(db_, "UPDATE zones SET incarnation = ?4 WHERE account = ?1 AND owner = ?2 AND name = ?3");
        update.bindZone(user, zone).bind(4, newIncarnation().toRfc4122()).run();
        transaction.commit();
    }

    std::vector<CloudRecordResult> fetchRecords(const std::vector<CloudRecordID>& ids)
    {
        for (const auto& id : ids)
            requireValidRecordID(id);
        const QString user = requireUser();
        Transaction transaction(open(), false);
        std::set<CloudZoneID> checked;
        for (const auto& id : ids) {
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

    CloudZoneChanges fetchZoneChanges(const CloudZoneID& zone, const std::optional<CloudServerChangeToken>& since,
                                      int resultsLimit)
    {
        requireValidZone(zone);
        const QString user = requireUser();
        const int limit = resultsLimit > 0 ? resultsLimit : defaultResultsLimit;
        Transaction transaction(open(), false);
        const ZoneRow row = requireZone(user, zone);
        qint64 after = 0;
        if (since) {
            if (!(since->zoneID() == zone))
                throw CloudError(Code::invalidArguments, QStringLiteral("token of another zone"));
            if (since->zoneIncarnation() != row.incarnation || since->sequence() > row.sequence)
                throw CloudError(Code::changeTokenExpired, QStringLiteral("change token expired"));
            after = since->sequence();
        }
        Statement query(db_,
                        "SELECT 0, name, type, fields, tag, sequence FROM records "
                        "WHERE account = ?1 AND owner = ?2 AND zone = ?3 AND sequence > ?4 "
                        "UNION ALL "
                        "SELECT 1, name, type, NULL, NULL, sequence FROM tombstones "
                        "WHERE account = ?1 AND owner = ?2 AND zone = ?3 AND sequence > ?4 "
                        "ORDER BY 6 LIMIT ?5");
        query.bindZone(user, zone).bind(4, after).bind(5, qint64(limit) + 1);
        CloudZoneChanges changes{{}, {}, {}, CloudServerChangeToken(zone, row.incarnation, row.sequence), false};
        int count = 0;
        qint64 lastSequence = after;
        while (query.step()) {
            if (count == limit) {
                changes.moreComing = true;
                break;
            }
            ++count;
            const CloudRecordID id{query.text(1), zone};
            lastSequence = query.int64(5);
            if (query.int64(0) == 0) {
                changes.changedRecords.push_back(
                    {id,
                     CloudRecord::stored(query.text(2), id, query.text(4), CloudRecord::decodeFields(query.blob(3)))});
            } else {
                changes.deletedRecordIDs.push_back(id);
                changes.deletedRecordTypes.push_back(query.text(2));
            }
        }
        if (changes.moreComing)
            changes.token = CloudServerChangeToken(zone, row.incarnation, lastSequence);
        return changes;
    }

    CloudModifyResult modifyRecords(const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes,
                                    CloudSavePolicy policy)
    {
        std::set<CloudRecordID> seen;
        for (const auto& record : saves) {
            requireValidRecordID(record.recordID());
            if (record.recordType().isEmpty())
                throw CloudError(Code::invalidArguments, QStringLiteral("record without a type"));
            if (!seen.insert(record.recordID()).second)
                throw CloudError(Code::invalidArguments, QStringLiteral("record id twice in one batch"));
        }
        for (const auto& id : deletes) {
            requireValidRecordID(id);
            if (!seen.insert(id).second)
                throw CloudError(Code::invalidArguments, QStringLiteral("record id twice in one batch"));
        }
        CloudModifyResult result;
        if (saves.empty() && deletes.empty())
            return result;

        const QString user = requireUser();
        Transaction transaction(open(), true);
        std::map<CloudZoneID, ZoneRow> zones;
        for (const auto& id : seen) {
            if (!zones.count(id.zoneID))
                zones.emplace(id.zoneID, requireZone(user, id.zoneID));
        }

        std::vector<std::map<QString, CloudRecordValue>> newFields(saves.size());
        std::map<CloudRecordID, CloudError> failures;
        for (size_t i = 0; i < saves.size(); ++i) {
            const CloudRecord& record = saves[i];
            const auto stored = storedRecord(user, record.recordID());
            if (policy == CloudSavePolicy::ifServerRecordUnchanged) {
                if (auto failure = conflict(record, stored)) {
                    failures.emplace(record.recordID(), *failure);
                    continue;
                }
            }
            if (policy == CloudSavePolicy::allKeys || !stored) {
                newFields[i] = record.fields();
            } else {
                // The tag matched, so the stored fields are what the caller saw: apply its changes.
                newFields[i] = CloudRecord::decodeFields(stored->fields);
                for (const QString& key : record.changedKeys()) {
                    if (auto value = record.field(key))
                        newFields[i][key] = *value;
                    else
                        newFields[i].erase(key);
                }
            }
        }
        if (!failures.empty())
            throwBatchFailure(saves, deletes, failures);

        Statement upsert(db_,
                         "INSERT OR REPLACE INTO records(account, owner, zone, name, type, fields, tag, sequence) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        Statement dropTombstone(db_,
                                "DELETE FROM tombstones WHERE account = ? AND owner = ? AND zone = ? AND name = ?");
        for (size_t i = 0; i < saves.size(); ++i) {
            const CloudRecord& record = saves[i];
            const CloudRecordID& id = record.recordID();
            const qint64 sequence = ++zones[id.zoneID].sequence;
            const QString tag = newChangeTag();
            upsert.bindZone(user, id.zoneID)
                .bind(4, id.recordName)
                .bind(5, record.recordType())
                .bind(6, CloudRecord::encodeFields(newFields[i]))
                .bind(7, tag)
                .bind(8, sequence)
                .run();
            upsert.reset();
            dropTombstone.bindZone(user, id.zoneID).bind(4, id.recordName).run();
            dropTombstone.reset();
            result.savedRecords.push_back(CloudRecord::stored(record.recordType(), id, tag, std::move(newFields[i])));
        }

        Statement removeRecord(db_, "DELETE FROM records WHERE account = ? AND owner = ? AND zone = ? AND name = ?");
        Statement addTombstone(db_,
                               "INSERT OR REPLACE INTO tombstones(account, owner, zone, name, type, sequence) "
                               "VALUES(?, ?, ?, ?, ?, ?)");
        for (const auto& id : deletes) {
            if (const auto stored = storedRecord(user, id)) {
                removeRecord.bindZone(user, id.zoneID).bind(4, id.recordName).run();
                removeRecord.reset();
                addTombstone.bindZone(user, id.zoneID)
                    .bind(4, id.recordName)
                    .bind(5, stored->type)
                    .bind(6, ++zones[id.zoneID].sequence)
                    .run();
                addTombstone.reset();
            }
            result.deletedRecordIDs.push_back(id);
        }

        Statement advance(db_, "UPDATE zones SET sequence = ?4 WHERE account = ?1 AND owner = ?2 AND name = ?3");
        for (const auto& [zone, row] : zones) {
            advance.bindZone(user, zone).bind(4, row.sequence).run();
            advance.reset();
        }
        transaction.commit();
        return result;
    }

private:
    static void requireValidZone(const CloudZoneID& zone)
    {
        if (zone.zoneName.isEmpty() || zone.ownerName.isEmpty())
            throw CloudError(Code::invalidArguments, QStringLiteral("zone without a name or owner"));
    }

    static void requireValidRecordID(const CloudRecordID& id)
    {
        requireValidZone(id.zoneID);
        if (id.recordName.isEmpty())
            throw CloudError(Code::invalidArguments, QStringLiteral("record without a name"));
    }

    static std::optional<CloudError> conflict(const CloudRecord& record, const std::optional<StoredRecord>& stored)
    {
        if (record.recordChangeTag().isEmpty()) {
            if (stored)
                return CloudError(Code::serverRecordChanged, QStringLiteral("record already exists"));
            return std::nullopt;
        }
        if (!stored)
            return CloudError(Code::unknownItem, QStringLiteral("record no longer exists"));
        if (stored->tag != record.recordChangeTag())
            return CloudError(Code::serverRecordChanged, QStringLiteral("record changed on the server"));
        if (stored->type != record.recordType())
            return CloudError(Code::invalidArguments, QStringLiteral("record type differs from the stored one"));
        return std::nullopt;
    }

    [[noreturn]] static void throwBatchFailure(const std::vector<CloudRecord>& saves,
                                               const std::vector<CloudRecordID>& deletes,
                                               const std::map<CloudRecordID, CloudError>& failures)
    {
        std::vector<CloudItemError> items;
        auto add = [&](const CloudRecordID& id) {
            auto failure = failures.find(id);
            items.push_back({id,
                             failure != failures.end()
                                 ? failure->second
                                 : CloudError(Code::batchRequestFailed, QStringLiteral("atomic batch failed"))});
        };
        for (const auto& record : saves)
            add(record.recordID());
        for (const auto& id : deletes)
            add(id);
        throw CloudError(Code::partialFailure, QStringLiteral("atomic batch failed"), std::nullopt, std::move(items));
    }

    sqlite3* open()
    {
        if (db_)
            return db_;
        QDir().mkpath(directory_);
        QFile::setPermissions(directory_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray path = (directory_ + QLatin1Char('/') + databaseFileName()).toUtf8();
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close_v2(db);
            throwSqlite(nullptr, rc);
        }
        try {
            sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
            execute(db, "PRAGMA journal_mode = WAL");
            execute(db, "PRAGMA synchronous = NORMAL");
            execute(db, "BEGIN IMMEDIATE");
            const int err = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
            if (err != SQLITE_OK) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throwSqlite(db, err);
            }
            execute(db, "COMMIT");
        } catch (...) {
            sqlite3_close_v2(db);
            throw;
        }
        db_ = db;
        return db_;
    }

    std::optional<ZoneRow> zoneRow(const QString& user, const CloudZoneID& zone)
    {
        Statement query(db_,
                        "SELECT incarnation, sequence, userDeleted FROM zones "
                        "WHERE account = ? AND owner = ? AND name = ?");
        query.bindZone(user, zone);
        if (!query.step())
            return std::nullopt;
        return ZoneRow{QUuid::fromRfc4122(query.blob(0)), query.int64(1), query.int64(2) != 0};
    }

    ZoneRow requireZone(const QString& user, const CloudZoneID& zone)
    {
        const auto row = zoneRow(user, zone);
        if (!row)
            throw CloudError(Code::zoneNotFound, QStringLiteral("zone not found"));
        if (row->userDeleted)
            throw CloudError(Code::userDeletedZone, QStringLiteral("zone deleted by the user"));
        return *row;
    }

    std::optional<StoredRecord> storedRecord(const QString& user, const CloudRecordID& id)
    {
        Statement query(db_,
                        "SELECT type, tag, fields FROM records "
                        "WHERE account = ? AND owner = ? AND zone = ? AND name = ?");
        query.bindZone(user, id.zoneID).bind(4, id.recordName);
        if (!query.step())
            return std::nullopt;
        return StoredRecord{query.text(0), query.text(1), query.blob(2)};
    }

    QString directory_;
    sqlite3* db_ = nullptr;
};

SqliteCloudBackend::SqliteCloudBackend(QString containerDirectory)
    : directory_(std::move(containerDirectory)), store_(std::make_shared<Store>(directory_))
{
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

SqliteCloudBackend::~SqliteCloudBackend()
{
    pool_.waitForDone();
}

template <typename T, typename Work>
QFuture<CloudBackendResult<T>> SqliteCloudBackend::submit(Work work)
{
    return QtConcurrent::run(&pool_, [store = store_, work = std::move(work)]() {
        CloudBackendResult<T> result;
        try {
            result.value.emplace(work(*store));
        } catch (const CloudArchiveError&) {
            result.error = std::make_exception_ptr(
                CloudError(CloudError::Code::internalError, QStringLiteral("stored record damaged")));
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
}

QFuture<CloudBackendResult<CloudAccount>> SqliteCloudBackend::account()
{
    return submit<CloudAccount>([](Store& store) { return store.account(); });
}

std::unique_ptr<QObject> SqliteCloudBackend::watchAccount(std::function<void()> onChange,
                                                          std::chrono::milliseconds pollInterval)
{
    QDir().mkpath(directory_);
    QFile::setPermissions(directory_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return std::make_unique<CloudAccountFileWatcher>(directory_ + QLatin1Char('/') + CloudAccount::fileName(),
                                                     std::move(onChange), pollInterval);
}

QFuture<CloudBackendResult<CloudZoneID>> SqliteCloudBackend::saveZone(const CloudZoneID& zone)
{
    return submit<CloudZoneID>([zone](Store& store) { return store.saveZone(zone); });
}

QFuture<CloudBackendResult<CloudZoneID>> SqliteCloudBackend::fetchZone(const CloudZoneID& zone)
{
    return submit<CloudZoneID>([zone](Store& store) { return store.fetchZone(zone); });
}

QFuture<CloudBackendResult<CloudNoValue>> SqliteCloudBackend::deleteZone(const CloudZoneID& zone, bool byUser)
{
    return submit<CloudNoValue>([zone, byUser](Store& store) {
        store.deleteZone(zone, byUser);
        return CloudNoValue{};
    });
}

QFuture<CloudBackendResult<CloudNoValue>> SqliteCloudBackend::expireChangeTokens(const CloudZoneID& zone)
{
    return submit<CloudNoValue>([zone](Store& store) {
        store.expireChangeTokens(zone);
        return CloudNoValue{};
    });
}

QFuture<CloudBackendResult<std::vector<CloudRecordResult>>> SqliteCloudBackend::fetchRecords(
    const std::vector<CloudRecordID>& ids)
{
    return submit<std::vector<CloudRecordResult>>([ids](Store& store) { return store.fetchRecords(ids); });
}

QFuture<CloudBackendResult<CloudZoneChanges>> SqliteCloudBackend::fetchZoneChanges(
    const CloudZoneID& zone, const std::optional<CloudServerChangeToken>& since, int resultsLimit)
{
    return submit<CloudZoneChanges>(
        [zone, since, resultsLimit](Store& store) { return store.fetchZoneChanges(zone, since, resultsLimit); });
}

QFuture<CloudBackendResult<CloudModifyResult>> SqliteCloudBackend::modifyRecords(
    const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes, CloudSavePolicy policy)
{
    return submit<CloudModifyResult>(
        [saves, deletes, policy](Store& store) { return store.modifyRecords(saves, deletes, policy); });
}

}  // namespace pellora
