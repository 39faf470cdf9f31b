#pragma once

#include "platform/records/FieldCodec.h"
#include "platform/records/FieldValue.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellora {

class ModelContainer;
class Record;
class RecordType;
class SqliteStatement;

// A unit of work on a container: its own identity map (one object per stored row) and its own
// pending inserts, changes and deletes. A fresh context sees committed data only. Contexts never
// save by themselves.
class ModelContext : public QObject {
    Q_OBJECT
public:
    explicit ModelContext(std::shared_ptr<ModelContainer> container);
    ~ModelContext() override;

    const std::shared_ptr<ModelContainer>& container() const { return container_; }

    // Every record of the type: stored rows in insertion order, then this context's pending inserts
    // in insertion order, without pending deletes, with pending changes visible. Untouched objects
    // already in the identity map take the stored values (another context may have saved since).
    QList<std::shared_ptr<Record>> fetch(const RecordType& type);
    template <class T>
    QList<std::shared_ptr<T>> fetch()
    {
        QList<std::shared_ptr<Record>> records = fetch(T::recordType());
        QList<std::shared_ptr<T>> typed;
        typed.reserve(records.size());
        for (auto& record : records)
            typed.append(std::static_pointer_cast<T>(std::move(record)));
        return typed;
    }

    // What fetch(type) returns whose value field `fieldIndex` now equals `value` (sameFieldValue),
    // in the same order, reading only the stored rows that match and refreshing only those. Costs
    // one indexless scan in the store instead of a record per row: for looking up a few records.
    // While what the last fetch of the type read is still what the store holds, it reads nothing.
    QList<std::shared_ptr<Record>> fetchMatching(const RecordType& type, int fieldIndex, const FieldValue& value);
    template <class T>
    QList<std::shared_ptr<T>> fetchMatching(int fieldIndex, const FieldValue& value)
    {
        QList<std::shared_ptr<T>> typed;
        for (auto& record : fetchMatching(T::recordType(), fieldIndex, value))
            typed.append(std::static_pointer_cast<T>(std::move(record)));
        return typed;
    }

    // The objects of the stored rows of the type, in row order, pending deletes included and
    // pending inserts left out, while what this context's last fetch of the type read is still what
    // the store holds: their saved values (savedValue) are then the rows a fresh context
    // would read. Otherwise absent. Reads nothing. Inside savingOnce, the rows as the saves it
    // held back would have left them.
    std::optional<QList<std::shared_ptr<Record>>> currentStoredRecords(const RecordType& type) const;
    // Of those, the records whose saved value of the field equals `value` (sameFieldValue): the
    // rows a fresh context's fetchMatching would read.
    std::optional<QList<std::shared_ptr<Record>>> currentStoredMatching(const RecordType& type, int fieldIndex,
                                                                        const FieldValue& value) const;
    // What fetch(type) returns for which `key` gives `wanted`, in the same order. `key` reads only
    // the record's value fields and gives the same text for the same values; `keyId` names it. The
    // keys of the stored rows are made once and kept while those rows stay what the store holds,
    // so a lookup costs about the matches instead of a pass over every record.
    QList<std::shared_ptr<Record>> fetchWhereKey(const RecordType& type, const void* keyId,
                                                 const std::function<QString(const Record&)>& key,
                                                 const QString& wanted);

    // Reads relationship `index` of each of `records` (of one type, in this context) that has not
    // read it yet, as reading it from each record would, in one read of the store when they are
    // many.
    void loadLinks(const QList<std::shared_ptr<Record>>& records, int index);

    // A value field of `record` as the store held it when the record was last read or saved, its
    // pending change aside (inside savingOnce, as of the last save it held back); a transient
    // record's current value.
    const FieldValue& savedValue(const Record& record, int index) const;
    template <class T>
    T readSaved(const Record& record, int index) const
    {
        return FieldCodec<T>::decode(savedValue(record, index));
    }

    // Registers a transient record (and the transient records linked to it).
    void insert(const std::shared_ptr<Record>& record);
    // Applies the delete rules (cascade deletes, nullify unlinks). A pending insert is only
    // unregistered.
    void deleteRecord(const std::shared_ptr<Record>& record);
    bool hasChanges() const;
    // Writes every pending change in one transaction. On failure nothing in memory changes, the
    // context stays dirty and the error passes on unchanged.
    void save();
    // Runs `body` with this context's saves held back, then saves once if `body` asked to save:
    // what it saved is committed in one transaction instead of one each. Meanwhile the context's
    // own view of the stored state (currentStoredRecords, savedValue) is what those saves
    // would have left; a fresh context sees the store. When `body` or that save fails, the
    // context is rolled back to its last commit, so nothing of `body` stays, and the error passes
    // on. Inside another such call, the outer one saves.
    void savingOnce(const std::function<void()>& body);
    // Drops pending inserts and restores pending deletes and every changed field and link to the
    // saved state, notifying observers. Never fails.
    void rollback();

signals:
    void didSave();

private:
    friend class Record;

    void touch(Record& record);
    void loadLink(Record& record, int index);
    // Appends the live object of type `targetType` with store key `key` unless `found` holds it;
    // reads it when it is not in memory, and leaves it out when there is no such row.
    void keepPaired(const QUuid& key, const RecordType& targetType, QList<std::shared_ptr<Record>>& found);
    void setLoaded(Record& record, int index, const QList<std::shared_ptr<Record>>& found);
    // Objects read again, with the fields that changed; observers hear of them once a read is done.
    using Refreshed = QList<std::pair<std::shared_ptr<Record>, QList<int>>>;
    void refresh(const std::shared_ptr<Record>& record, const SqliteStatement& row, Refreshed& refreshed);
    static void notifyRefreshed(const Refreshed& refreshed);
    // `like`, a record of the same type read just before, lends the texts this row repeats.
    std::shared_ptr<Record> materialise(const RecordType& type, const SqliteStatement& row,
                                        const Record* like = nullptr);
    // The object of a row whose key `key` (its first column) no object in memory has.
    std::shared_ptr<Record> materialiseNew(const RecordType& type, const SqliteStatement& row, const QUuid& key,
                                           const Record* like);
    void readRow(Record& record, const SqliteStatement& row, QList<int>* changedFields, const Record* like = nullptr);
    // After this context's commit `previousCommit` + 1, the reads of types that stay what the store
    // holds: those made since commit `previousCommit` with no commit of another connection since,
    // now with this commit's inserts and without its deletes. The others are dropped.
    void carryStoredRows(qint64 previousCommit);
    void writeInsert(Record& record);
    void writeUpdate(Record& record);
    void writeLinks(Record& record, int index);
    void writePairs(Record& record, int index, const QList<std::shared_ptr<Record>>& targets);
    void writeDelete(Record& record);
    qint64 positionInOwner(Record& child, int index);

    // The stored rows a fetch of a type read, in row order, and the state of the store then: while
    // nothing has been committed since, by this container or any other connection, the rows and
    // every object's stored values are still those, and a fetch need not read them again. This
    // context's own commits write what its objects hold, so they carry the rows forward.
    struct RowIndex;
    struct StoredRows {
        qint64 commitCount = 0;
        qint64 dataVersion = 0;
        QList<std::shared_ptr<Record>> records;
        // Made on the first lookup by value, kept with these rows.
        mutable std::shared_ptr<RowIndex> index;
    };
    // How a lookup compares: by the values the objects hold now (fetch), or by their saved ones
    // (currentStoredRecords).
    enum class Compared { current, saved };
    // The records of `stored` (current) whose key equals `wanted`, in row order; `keyOf(record,
    // compared)` makes a record's key from its current or its saved values, `id` names it.
    template <class KeyOf>
    QList<std::shared_ptr<Record>> lookUp(const StoredRows& stored, std::pair<const void*, int> id, KeyOf&& keyOf,
                                          const FieldValue& wanted, Compared compared) const;
    const QList<FieldValue>& savedValues(const Record& record) const;

    // The rows the last fetch of `type` read, while the store still holds them (`dataVersion` is
    // the container's now); otherwise null.
    const StoredRows* currentStoredRows(const RecordType& type, qint64 dataVersion) const;
    // Takes a commit's deletes of the rows' type out of the rows (and their index).
    void dropDeletedRows(StoredRows& rows, const QList<const Record*>& deleted) const;

    std::shared_ptr<ModelContainer> container_;
    QHash<const RecordType*, StoredRows> storedRows_;
    QHash<const RecordType*, qsizetype> rowCounts_;  // rows the last full read of each type found
    QHash<QUuid, std::shared_ptr<Record>> objects_;
    std::vector<std::shared_ptr<Record>> inserted_;
    std::vector<std::shared_ptr<Record>> deleted_;
    std::vector<Record*> touched_;
    void holdSave();
    void releaseHeld();
    // The stored rows of the type while current (currentStoredRecords), each with its saved values.
    template <class Visit>
    bool visitCurrentStored(const RecordType& type, Visit&& visit) const;

    int heldSaves_ = 0;       // depth of savingOnce calls
    bool saveAsked_ = false;  // a save held back by them
    // The values a held save took as stored, by record (kept alive in heldRecords_), the inserts
    // it took as stored rows, in order, and the deletes it took as gone.
    QHash<const Record*, QList<FieldValue>> heldValues_;
    std::vector<std::shared_ptr<Record>> heldRecords_;
    std::vector<std::shared_ptr<Record>> heldInserts_;
    QSet<const Record*> heldDeletes_;
};

}  // namespace pellora
