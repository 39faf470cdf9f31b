/*
 * Keeps one object per stored row, answers fetches from memory or SQLite, and writes pending
 * changes in a single transaction. Rows are matched against objects_ by key, so a known key yields
 * the same Record again. Changes gather in inserted_, touched_ and deleted_ until save writes them
 * in that order or rollback undoes them. storedRows_ remembers a type's last full fetch and stays
 * usable while the container's commit count and data version are unchanged; save carries it
 * forward. Inside savingOnce a save only records what it would have stored, and the outermost call
 * does the writing.
 */
#include "platform/records/ModelContext.h"

#include "platform/foundation/MainThread.h"
#include "platform/records/FieldStorage.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/Record.h"
#include "platform/records/RecordStoreError.h"
#include "platform/records/TableLayout.h"
#include "platform/sqlite/SqliteCachedStatement.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteTransaction.h"

#include <QSet>
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace pellora {

namespace {

template <class T>
void eraseOne(std::vector<T>& list, const Record* record)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return &*entry == record; });
    if (it != list.end())
        list.erase(it);
}

// Tells which of two forms a to-many link has. If the other side is to-many too, the pairs are
// rows of _links; if it is to-one, each child row carries its owner's key and its place in the
// owner's list.
bool storedInLinkTable(const RecordType& type, int index)
{
    const FieldSpec& fieldSpec = type.field(index);
    return fieldSpec.type == FieldType::toMany
        && type.targetOf(index).field(type.inverseOf(index)).type == FieldType::toMany;
}

// A field value as a hash key, equal as sameFieldValue has it.
struct ValueKey {
    FieldValue value;
    friend bool operator==(const ValueKey& a, const ValueKey& b) { return sameFieldValue(a.value, b.value); }
};

// Must agree with sameFieldValue, or equal keys would land in different buckets and lookups would
// miss them. Doubles and dates are therefore hashed by their bits: 0.0 and -0.0 are different
// keys, and a NaN finds the entry made from the same bits. The variant index is mixed in so that
// false, 0 and 0.0 start from different input.
size_t qHash(const ValueKey& key, size_t seed = 0) noexcept
{
    const auto bits = [](double number) {
        quint64 word = 0;
        std::memcpy(&word, &number, sizeof word);
        return word;
    };
    return std::visit(
        [&](const auto& value) -> size_t {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return ::qHash(key.value.index(), seed);
            else if constexpr (std::is_same_v<T, double>)
                return qHashMulti(seed, key.value.index(), bits(value));
            else if constexpr (std::is_same_v<T, Date>)
                return qHashMulti(seed, key.value.index(), bits(value.secondsSinceReferenceDate));
            else if constexpr (std::is_same_v<T, QStringList>)
                return qHashMulti(seed, key.value.index(), qHashRange(value.begin(), value.end(), seed));
            else
                return qHashMulti(seed, key.value.index(), value);
        },
        key.value);
}

// One stored pair of a link, seen from one side: its row and that side's place.
struct StoredPair {
    qint64 rowid;
    qint64 position;
};

// Stored pairs of one side at consecutive places (no other pair of that side between them) that
// move by the same amount: from `first` to the one at place `last`.
struct PairShift {
    StoredPair first;
    qint64 last = 0;
    qsizetype count = 0;
    // The amount added to each place; negative in the runs downwardShifts returns.
    qint64 by = 0;
};

// How the stored pairs of one side reach the places of `keys` (the other side's keys in list
// order) when each kept pair is stored once and none moves up: the runs that move, in stored
// order, so that each run's range holds only its own pairs when it moves. Pairs sharing a place,
// as a pair the other side stored at the end of this list does with the one it follows, are
// moved one by one by their rows. Absent otherwise, or when a key is listed twice.
std::optional<std::vector<PairShift>> downwardShifts(const QHash<QUuid, QList<StoredPair>>& stored,
                                                     const QList<QUuid>& keys)
{
    struct Kept {
        StoredPair row;
        qint64 to;
    };
    // With A to E stored at 0 to 4 and B taken from the list, A stays at 0 while C, D and E go
    // from 2, 3, 4 to 1, 2, 3. The result is one run: first at 2, last 4, count 3, by -1.
    std::vector<Kept> kept;
    QSet<QUuid> listed;
    for (qsizetype position = 0; position < keys.size(); ++position) {
        if (listed.contains(keys[position]))
            return std::nullopt;
        listed.insert(keys[position]);
        const auto rows = stored.constFind(keys[position]);
        if (rows == stored.constEnd())
            continue;
        // A key stored in several rows, or one whose place would grow, sends writePairs to its
        // row-by-row path. Downward moves made in stored order only enter places whose pairs have
        // already moved or gone, so each later range still holds its own pairs alone.
        if (rows->size() != 1 || position > rows->front().position)
            return std::nullopt;
        kept.push_back({rows->front(), position});
    }
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.row.position < b.row.position; });
    // Pairs at the same place cannot be told apart by a range. Two pairs stored at 2147483647 and
    // wanted at 3 and 4 need different amounts, so each becomes a run of its own and is moved by
    // row id.
    const auto shared = [&kept](std::size_t i) {
        return (i > 0 && kept[i].row.position == kept[i - 1].row.position)
            || (i + 1 < kept.size() && kept[i].row.position == kept[i + 1].row.position);
    };
    std::vector<PairShift> shifts;
    for (std::size_t i = 0; i < kept.size();) {
        const qint64 by = kept[i].to - kept[i].row.position;
        std::size_t end = i + 1;
        if (!shared(i))
            while (end < kept.size() && !shared(end) && kept[end].to - kept[end].row.position == by)
                ++end;
        // A run that stays where it is needs no statement, so a list with correct places that only
        // gained targets at its end yields no shifts.
        if (by != 0)
            shifts.push_back({kept[i].row, kept[end - 1].row.position, qsizetype(end - i), by});
        i = end;
    }
    return shifts;
}

}  // namespace

// The objects of a type's stored rows by what they held when they were indexed, each with its
// place in row order (inserts carried onto the rows come after). An object touched since it was
// indexed may hold something else: those are kept aside and compared one by one. Past a number of
// them the index is made again.
struct ModelContext::RowIndex {
    struct Entry {
        qsizetype ordinal;
        std::shared_ptr<Record> record;
    };
    using Table = QHash<ValueKey, QList<Entry>>;

    // The records the index knows, with their places. dropDeletedRows removes entries here and
    // leaves the tables alone, so a table entry counts only if its ordinal still matches.
    QHash<const Record*, qsizetype> ordinals;
    qsizetype nextOrdinal = 0;
    std::vector<std::shared_ptr<Record>> touchedSince;
    QSet<const Record*> touched;
    // Keyed by what the key is made from: a null pointer and a field index for fetchMatching, or
    // the caller's key id and -1 for fetchWhereKey, so the two kinds cannot collide.
    QHash<std::pair<const void*, int>, Table> tables;
    // The key maker of each table, for the records carried onto the rows later.
    QHash<std::pair<const void*, int>, std::function<FieldValue(const Record&)>> keyMakers;

    // Pending inserts have no ordinal and are ignored here; the fetches compare those separately.
    void noteTouched(Record& record)
    {
        if (ordinals.contains(&record) && !touched.contains(&record)) {
            touched.insert(&record);
            touchedSince.push_back(record.shared_from_this());
        }
    }
    // With 800 rows the limit is 64 + 100, so the 165th touched record makes the next lookUp build
    // a fresh index instead of comparing ever more records one by one.
    bool crowded() const { return qsizetype(touchedSince.size()) > 64 + ordinals.size() / 8; }
};

ModelContext::ModelContext(std::shared_ptr<ModelContainer> container) : container_(std::move(container))
{
    requireMainThread("ModelContext()");
}

ModelContext::~ModelContext()
{
    // Callers may still hold records after the context is gone, so context_ is cleared and none
    // points at a destroyed context. Stored records deleted but not yet saved are still in
    // objects_ and are reached as well.
    for (const auto& record : std::as_const(objects_)) {
        record->type().noteRecordsChanged();
        record->context_ = nullptr;
        record->touched_ = false;
    }
}

// touched_ holds raw pointers, so a listed record must be kept alive elsewhere in the context;
// deleteRecord therefore takes a discarded insert out again. Nothing here checks the flag first,
// and eraseOne removes a single entry, so a record that is already marked must not be passed
// again.
void ModelContext::touch(Record& record)
{
    record.touched_ = true;
    touched_.push_back(&record);
    if (const auto stored = storedRows_.constFind(&record.type()); stored != storedRows_.constEnd() && stored->index)
        stored->index->noteTouched(record);
}

// During savingOnce the snapshot of the last held save stands in for the stored values, so readers
// of saved state see what that save would have left. Otherwise the baseline is the answer.
const QList<FieldValue>& ModelContext::savedValues(const Record& record) const
{
    if (!heldValues_.isEmpty())
        if (const auto held = heldValues_.constFind(&record); held != heldValues_.constEnd())
            return *held;
    return record.baseline_;
}

// Answers an equality lookup from the rows in memory. The index, and the table for this id, are
// built on first use; untouched records are found by hash, touched ones are compared through keyOf
// in the wanted state, and the matches are sorted by ordinal. keyOf must give the same result for
// a record until it is touched, or the table goes stale unnoticed.
template <class KeyOf>
QList<std::shared_ptr<Record>> ModelContext::lookUp(const StoredRows& stored, std::pair<const void*, int> id,
                                                    KeyOf&& keyOf, const FieldValue& wanted, Compared compared) const
{
    if (stored.index && stored.index->crowded())
        stored.index.reset();
    if (!stored.index) {
        auto index = std::make_shared<RowIndex>();
        index->ordinals.reserve(stored.records.size());
        for (const auto& record : stored.records)
            index->ordinals.insert(record.get(), index->nextOrdinal++);
        // Records already touched when the index is made go straight to the touched list, since
        // their current and saved values may differ.
        for (Record* record : touched_)
            index->noteTouched(*record);
        stored.index = std::move(index);
    }
    RowIndex& index = *stored.index;
    auto table = index.tables.find(id);
    if (table == index.tables.end()) {
        RowIndex::Table made;
        made.reserve(stored.records.size());
        qsizetype ordinal = 0;
        for (const auto& record : stored.records)
            made[ValueKey{keyOf(*record, Compared::current)}].append({ordinal++, record});
        table = index.tables.insert(id, std::move(made));
        index.keyMakers.insert(id, [keyOf](const Record& record) { return keyOf(record, Compared::current); });
    }
    // Untouched since indexed, an object's current and saved values are those it was indexed by.
    std::vector<RowIndex::Entry> found;
    const ValueKey key{wanted};
    // An entry is skipped when its record was touched, because the table may show an old key, and
    // when its record was dropped from the rows, because ordinals then gives -1.
    if (const auto entries = table->constFind(key); entries != table->constEnd())
        for (const RowIndex::Entry& entry : *entries)
            if (!index.touched.contains(entry.record.get())
                && index.ordinals.value(entry.record.get(), -1) == entry.ordinal)
                found.push_back(entry);
    for (const auto& record : index.touchedSince)
        if (const qsizetype ordinal = index.ordinals.value(record.get(), -1); ordinal >= 0)
            if (sameFieldValue(keyOf(*record, compared), wanted))
                found.push_back({ordinal, record});
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.ordinal < b.ordinal; });
    QList<std::shared_ptr<Record>> result;
    result.reserve(qsizetype(found.size()));
    for (RowIndex::Entry& entry : found) {
        // Current lookups hide pending deletes. Saved lookups keep them, because the store still
        // has those rows, and hide only deletes that a held save has recorded.
        const Record& record = *entry.record;
        const bool live = compared == Compared::current
            ? !record.deleted_ && record.context_ == this
            : record.context_ == this && record.stored_ && !heldDeletes_.contains(&record);
        if (live)
            result.append(std::move(entry.record));
    }
    return result;
}

// Returns the stored records first and this context's pending inserts after them. A current
// snapshot answers without reading the table; otherwise the rows are read, known untouched objects
// are refreshed, and the records read become the new snapshot.
QList<std::shared_ptr<Record>> ModelContext::fetch(const RecordType& type)
{
    requireMainThread("ModelContext::fetch");
    const TableLayout& layout = container_->layout(type);
    container_->inject(FaultPoint::fetch, &type);

    QList<std::shared_ptr<Record>> result;
    const auto appendInserted = [&] {
        for (const auto& record : inserted_) {
            if (&record->type() == &type)
                result.append(record);
        }
    };
    // Taken before the rows are read. If another connection commits in between, the snapshot
    // carries the older version and the next fetch reads again; taken afterwards, it could pass
    // old rows off as current.
    const qint64 dataVersion = container_->dataVersion();
    if (const StoredRows* stored = currentStoredRows(type, dataVersion)) {
        result.reserve(stored->records.size());
        for (const auto& record : stored->records) {
            if (!record->deleted_ && record->context_ == this)
                result.append(record);
        }
        appendInserted();
        return result;
    }

    // A read of every row may leave out records that another connection deleted.
    type.noteRecordsChanged();
    StoredRows stored{container_->commitCount_, dataVersion, {}, nullptr};
    // Lists and the identity map grown row by row copy themselves over and over into fresh
    // memory; the rows a previous read found, or a count, size them once.
    qsizetype expectedRows = rowCounts_.value(&type, -1);
    if (expectedRows < 0) {
        try {
            auto count = container_->statement(QStringLiteral("SELECT count(*) FROM %1").arg(layout.table));
            expectedRows = count->step() ? qsizetype(count->intColumn(0)) : 0;
        } catch (const SqliteError& error) {
            throw RecordStoreError::sqlite(error);
        }
    }
    result.reserve(expectedRows);
    stored.records.reserve(expectedRows);
    objects_.reserve(objects_.size() + expectedRows);
    // An object with pending changes is not read again, so its stored values may be older than
    // the store: the next fetch must read it once it is untouched.
    bool everyObjectRead = true;
    Refreshed refreshed;
    try {
        auto rows = container_->statement(layout.selectAll);
        const Record* previous = nullptr;
        while (rows->step()) {
            QUuid key = rows->uuidColumn(0);
            const auto existing = objects_.constFind(key);
            if (existing == objects_.constEnd()) {
                result.append(materialiseNew(type, *rows, key, previous));
                stored.records.append(result.back());
                previous = result.back().get();
                continue;
            }
            const std::shared_ptr<Record>& record = *existing;
            if (&record->type() != &type)
                continue;
            // A pending delete stays in the snapshot but not in the result, so that rollback can
            // bring the record back without another read.
            stored.records.append(record);
            if (record->deleted_)
                continue;
            everyObjectRead = everyObjectRead && !record->touched_;
            if (!record->touched_)
                refresh(record, *rows, refreshed);
            result.append(record);
        }
    } catch (const SqliteError& error) {
        throw RecordStoreError::sqlite(error);
    }
    rowCounts_.insert(&type, stored.records.size());
    if (everyObjectRead)
        storedRows_.insert(&type, std::move(stored));
    else
        storedRows_.remove(&type);
    appendInserted();
    // Observers are told last, when the snapshot is in place and the row statement has ended, so a
    // handler that fetches again meets finished state.
    notifyRefreshed(refreshed);
    return result;
}

// Finds records whose current value equals the given one, as sameFieldValue has it. With a current
// snapshot lookUp answers; otherwise SQL picks candidates, and a comparison after reading decides.
QList<std::shared_ptr<Record>> ModelContext::fetchMatching(const RecordType& type, int fieldIndex,
                                                           const FieldValue& value)
{
    requireMainThread("ModelContext::fetchMatching");
    const TableLayout& layout = container_->layout(type);
    const FieldSpec& fieldSpec = type.field(fieldIndex);
    if (fieldSpec.isRelationship())
        qFatal("pellora::ModelContext: fetchMatching compares a value field");
    container_->inject(FaultPoint::fetch, &type);

    QList<std::shared_ptr<Record>> result;
    const auto appendInserted = [&] {
        for (const auto& record : inserted_) {
            if (&record->type() == &type && sameFieldValue(record->values_.at(fieldIndex), value))
                result.append(record);
        }
    };
    // While the last fetch of the type is current, every object it read holds the stored values
    // or its pending changes: the objects alone answer.
    if (const StoredRows* stored = currentStoredRows(type, container_->dataVersion())) {
        result = lookUp(
            *stored, {nullptr, fieldIndex},
            [this, fieldIndex](const Record& record, Compared compared) {
                return compared == Compared::current ? record.values_.at(fieldIndex) : savedValue(record, fieldIndex);
            },
            value, Compared::current);
        appendInserted();
        return result;
    }

    // Touched objects match by what they hold now, which their stored rows need not show. A
    // required field stored empty reads as its default, so those rows are compared once read.
    QList<QUuid> pendingKeys;
    for (const Record* record : touched_) {
        if (&record->type() == &type && record->stored_ && !record->deleted_ && record->context_ == this
            && sameFieldValue(record->values_.at(fieldIndex), value))
            pendingKeys.append(record->key_);
    }
    const QString& column = layout.columnOf[fieldIndex];
    // IS rather than = because an absent value binds NULL, and = NULL matches no row. For a
    // required field such as an Int64 with default 0, a NULL row reads as 0: a search for 0 needs
    // it, and a search for 5 reads it and drops it at the final comparison.
    QString condition = QStringLiteral("%1.%2 IS ?").arg(layout.table, column);
    if (!fieldSpec.optional)
        condition += QStringLiteral(" OR %1.%2 IS NULL").arg(layout.table, column);
    if (!pendingKeys.isEmpty()) {
        QStringList placeholders;
        placeholders.fill(QStringLiteral("?"), pendingKeys.size());
        condition += QStringLiteral(" OR %1._key IN (%2)").arg(layout.table, placeholders.join(QLatin1Char(',')));
    }

    Refreshed refreshed;
    try {
        auto rows = container_->statement(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %2._rowid")
                                              .arg(layout.selectColumns, layout.table, condition));
        // Parameters follow the text of the condition: the value is number 1 and the pending keys
        // start at 2. IS NULL takes none.
        int parameter = 1;
        FieldStorage::bind(*rows, parameter++, value);
        for (const QUuid& key : std::as_const(pendingKeys))
            rows->bindUuid(parameter++, key);
        while (rows->step()) {
            const auto existing = objects_.constFind(rows->uuidColumn(0));
            std::shared_ptr<Record> record;
            if (existing == objects_.constEnd()) {
                record = materialise(type, *rows);
            } else {
                record = *existing;
                if (&record->type() != &type || record->deleted_)
                    continue;
                if (!record->touched_)
                    refresh(record, *rows, refreshed);
            }
            // Decides on the object, not the row: a touched record may have been edited away from
            // the value its row still holds.
            if (sameFieldValue(record->values_.at(fieldIndex), value))
                result.append(std::move(record));
        }
    } catch (const SqliteError& error) {
        throw RecordStoreError::sqlite(error);
    }
    appendInserted();
    notifyRefreshed(refreshed);
    return result;
}

// Walks what the store holds as this context knows it, without reading rows, and returns false if
// the snapshot is missing or not current. Held inserts come after the rows; held deletes are left
// out.
template <class Visit>
bool ModelContext::visitCurrentStored(const RecordType& type, Visit&& visit) const
{
    if (!storedRows_.contains(&type))
        return false;
    const StoredRows* stored = currentStoredRows(type, container_->dataVersion());
    if (!stored)
        return false;
    for (const auto& record : stored->records)
        if (record->context_ == this && record->stored_ && !heldDeletes_.contains(record.get()))
            visit(record, savedValues(*record));
    for (const auto& record : heldInserts_)
        if (&record->type() == &type && record->context_ == this && !heldDeletes_.contains(record.get()))
            visit(record, savedValues(*record));
    return true;
}

std::optional<QList<std::shared_ptr<Record>>> ModelContext::currentStoredRecords(const RecordType& type) const
{
    requireMainThread("ModelContext::currentStoredRecords");
    QList<std::shared_ptr<Record>> records;
    if (!visitCurrentStored(
            type, [&](const std::shared_ptr<Record>& record, const QList<FieldValue>&) { records.append(record); }))
        return std::nullopt;
    return records;
}

// Like fetchMatching but against saved values and without a fallback: nullopt tells the caller
// that memory cannot answer, whereas an empty list means that no stored record matches.
std::optional<QList<std::shared_ptr<Record>>> ModelContext::currentStoredMatching(const RecordType& type,
                                                                                  int fieldIndex,
                                                                                  const FieldValue& value) const
{
    requireMainThread("ModelContext::currentStoredMatching");
    if (!storedRows_.contains(&type))
        return std::nullopt;
    const StoredRows* stored = currentStoredRows(type, container_->dataVersion());
    if (!stored)
        return std::nullopt;
    QList<std::shared_ptr<Record>> records = lookUp(
        *stored, {nullptr, fieldIndex},
        [this, fieldIndex](const Record& record, Compared compared) {
            return compared == Compared::current ? record.values_.at(fieldIndex) : savedValue(record, fieldIndex);
        },
        value, Compared::saved);
    for (const auto& record : heldInserts_)
        if (&record->type() == &type && record->context_ == this && !heldDeletes_.contains(record.get())
            && sameFieldValue(savedValues(*record).at(fieldIndex), value))
            records.append(record);
    return records;
}

// Looks up by a text computed from the record. keyId names the key's table in the index, so one id
// must stand for one function throughout. If fetch leaves no current snapshot, for instance
// because a touched object was not read again, the fetched list is filtered directly.
QList<std::shared_ptr<Record>> ModelContext::fetchWhereKey(const RecordType& type, const void* keyId,
                                                           const std::function<QString(const Record&)>& key,
                                                           const QString& wanted)
{
    requireMainThread("ModelContext::fetchWhereKey");
    const StoredRows* stored = currentStoredRows(type, container_->dataVersion());
    if (!stored) {
        QList<std::shared_ptr<Record>> fetched = fetch(type);
        stored = currentStoredRows(type, container_->dataVersion());
        if (!stored) {
            fetched.removeIf([&](const std::shared_ptr<Record>& record) { return key(*record) != wanted; });
            return fetched;
        }
    }
    container_->inject(FaultPoint::fetch, &type);
    QList<std::shared_ptr<Record>> result = lookUp(
        *stored, {keyId, -1}, [key](const Record& record, Compared) { return FieldValue(key(record)); },
        FieldValue(wanted), Compared::current);
    for (const auto& record : inserted_)
        if (&record->type() == &type && key(*record) == wanted)
            result.append(record);
    return result;
}

// Prefers the held snapshot, then the baseline, and for a record that was never stored its current
// value. The reference points into the record or the held map, so it must not be kept across a
// change to them.
const FieldValue& ModelContext::savedValue(const Record& record, int index) const
{
    requireMainThread("ModelContext::savedValue");
    Q_ASSERT(!record.type().field(index).isRelationship());
    if (const auto held = heldValues_.constFind(&record); held != heldValues_.constEnd())
        return held->at(index);
    return record.stored_ && index < record.baseline_.size() ? record.baseline_[index] : record.values_[index];
}

// Both numbers are needed. A save by a context of this container raises commitCount_ but leaves
// data_version alone, and a commit by another connection does the reverse.
const ModelContext::StoredRows* ModelContext::currentStoredRows(const RecordType& type, qint64 dataVersion) const
{
    const auto stored = storedRows_.constFind(&type);
    if (stored == storedRows_.constEnd() || stored->commitCount != container_->commitCount_
        || stored->dataVersion != dataVersion)
        return nullptr;
    return &*stored;
}

// For untouched records only: it overwrites values and makes them the baseline, which would lose
// pending edits. Changed fields are collected rather than announced at once, so observers run
// after the whole read.
void ModelContext::refresh(const std::shared_ptr<Record>& record, const SqliteStatement& row, Refreshed& refreshed)
{
    // Untouched objects follow what other contexts have saved since they were read.
    QList<int> changed;
    readRow(*record, row, &changed);
    record->acceptAsBaseline();
    if (!changed.isEmpty())
        refreshed.append({record, changed});
}

void ModelContext::notifyRefreshed(const Refreshed& refreshed)
{
    for (const auto& [record, fields] : refreshed) {
        for (int index : fields)
            record->notify(index);
    }
}

// Returns null if the key belongs to a deleted object or to one of another type; callers check for
// that or, like fetchMatching, ask only for keys not in memory.
std::shared_ptr<Record> ModelContext::materialise(const RecordType& type, const SqliteStatement& row,
                                                  const Record* like)
{
    const QUuid key = row.uuidColumn(0);
    if (const auto existing = objects_.constFind(key); existing != objects_.constEnd()) {
        if ((*existing)->deleted_ || &(*existing)->type() != &type)
            return nullptr;
        return *existing;
    }
    return materialiseNew(type, row, key, like);
}

// The key must not be in objects_ yet: the insert would replace the known object, and two records
// would then stand for one row. The baseline shares its list with values_ until one of them is
// written.
std::shared_ptr<Record> ModelContext::materialiseNew(const RecordType& type, const SqliteStatement& row,
                                                     const QUuid& key, const Record* like)
{
    std::shared_ptr<Record> record = type.materialise();
    record->key_ = key;
    record->context_ = this;
    record->stored_ = true;
    readRow(*record, row, nullptr, like);
    record->baseline_ = record->values_;
    objects_.insert(key, record);
    type.noteRecordsChanged();
    return record;
}

// Fills a record from a row with the key at column 0 and the fields after it in schema order. With
// changedFields it is a re-read that writes only the differing values and lists them; without, a
// first read. Links are reset to unloaded in both cases, so their targets have to be read again on
// use.
void ModelContext::readRow(Record& record, const SqliteStatement& row, QList<int>* changedFields, const Record* like)
{
    const RecordType& type = record.type();
    // A record read again most likely holds its texts still; a new one, those of the row before.
    const QList<FieldValue>* likely = changedFields ? &record.values_ : like ? &like->values_ : nullptr;
    for (int i = 0; i < type.fields().size(); ++i) {
        const FieldSpec& fieldSpec = type.field(i);
        const int column = i + 1;
        if (!fieldSpec.isRelationship()) {
            // A new record's values are read in place: there is nothing to compare them with.
            FieldValue readAgain;
            FieldValue& value = changedFields ? readAgain : record.values_[i];
            FieldStorage::readInto(value, row, column, fieldSpec.type, likely ? &likely->at(i) : nullptr);
            if (std::holds_alternative<std::monostate>(value) && !fieldSpec.optional)
                value = fieldSpec.defaultValue.make();  // a row written without this field
            if (changedFields) {
                // An unchanged value is left in place: writing it would copy the list the
                // baseline shares.
                if (sameFieldValue(value, record.values_.at(i)))
                    continue;
                changedFields->append(i);
                type.noteChanged(i);
                record.values_[i] = std::move(value);
            }
            continue;
        }
        // The row of a to-many holds a flag, not its targets, so a re-read cannot tell whether the
        // list changed; on a re-read each link is therefore reported to the type as changed.
        Record::Link& l = record.link(i);
        if (changedFields)
            type.noteChanged(i);
        l.loaded = false;
        l.targets.clear();
        l.baseTargets.clear();
        if (fieldSpec.type == FieldType::toMany) {
            l.present = !row.isNull(column) && row.intColumn(column) != 0;
        } else {
            l.storedTarget = row.uuidColumn(column);
            l.present = !l.storedTarget.isNull();
        }
        l.basePresent = l.present;
    }
}

// Reads a link in one of three ways. A to-one looks up the key kept from its row; a to-many with a
// to-one inverse selects the child rows that name this record; a many-to-many goes through _links.
// Deleted records and repeated targets are left out, and setLoaded makes the result the baseline
// as well.
void ModelContext::loadLink(Record& record, int index)
{
    const RecordType& type = record.type();
    const FieldSpec& fieldSpec = type.field(index);
    const RecordType& targetType = type.targetOf(index);
    const int inverse = type.inverseOf(index);
    const TableLayout& targetLayout = container_->layout(targetType);
    Record::Link& l = record.link(index);

    QList<std::shared_ptr<Record>> found;
    auto keep = [&](const std::shared_ptr<Record>& target) {
        if (target && !found.contains(target))
            found.append(target);
    };
    // Reading a link is a store read like fetch, and fails the same way.
    try {
        if (fieldSpec.type == FieldType::toOne) {
            if (!l.storedTarget.isNull()) {
                if (const auto existing = objects_.constFind(l.storedTarget); existing != objects_.constEnd()) {
                    if (!(*existing)->deleted_)
                        keep(*existing);
                } else {
                    auto row = container_->statement(targetLayout.selectByKey);
                    row->bindUuid(1, l.storedTarget);
                    if (row->step())
                        keep(materialise(targetType, *row));
                }
            }
        } else if (!storedInLinkTable(type, index)) {
            // Places can repeat, and _rowid then settles the order, so that repeated loads give
            // the same list.
            const QString& table = targetLayout.table;
            auto rows
                = container_->statement(QStringLiteral("SELECT %1 FROM %2 WHERE %2.%3=? ORDER BY %2.%4, %2._rowid")
                                            .arg(targetLayout.selectColumns, table, targetLayout.columnOf[inverse],
                                                 targetLayout.positionColumnOf[inverse]));
            rows->bindUuid(1, record.key_);
            while (rows->step()) {
                auto child = materialise(targetType, *rows);
                // A child moved elsewhere in memory no longer belongs here, whatever the store says.
                if (child && child->link(inverse).loaded && child->currentTargets(inverse).value(0).get() != &record)
                    continue;
                keep(child);
            }
        } else {
            // The keys alone: most targets are in memory already, and reading their whole rows
            // through a join cost most of a link read. The others are read by key; a key
            // without a row is left out, as the join would.
            const TableLayout::LinkSide side = TableLayout::linkSide(type, index);
            auto keys = container_->statement(
                QStringLiteral("SELECT %1 FROM _links WHERE relationship=? AND %2=? ORDER BY %3, rowid")
                    .arg(side.other, side.mine, side.myPosition));
            keys->bindText(1, side.relationship);
            keys->bindUuid(2, record.key_);
            while (keys->step())
                keepPaired(keys->uuidColumn(0), targetType, found);
        }
    } catch (const SqliteError& error) {
        throw RecordStoreError::sqlite(error);
    }
    setLoaded(record, index, found);
}

// Shared by loadLink and loadLinks, so both drop the same pairs: deleted targets, targets of
// another type, and keys without a row.
void ModelContext::keepPaired(const QUuid& key, const RecordType& targetType, QList<std::shared_ptr<Record>>& found)
{
    std::shared_ptr<Record> target;
    if (const auto existing = objects_.constFind(key); existing != objects_.constEnd()) {
        if ((*existing)->deleted_ || &(*existing)->type() != &targetType)
            return;
        target = *existing;
    } else {
        auto row = container_->statement(container_->layout(targetType).selectByKey);
        row->bindUuid(1, key);
        if (!row->step())
            return;
        target = materialise(targetType, *row);
    }
    if (target && !found.contains(target))
        found.append(target);
}

void ModelContext::setLoaded(Record& record, int index, const QList<std::shared_ptr<Record>>& found)
{
    Record::Link& l = record.link(index);
    l.targets.clear();
    for (const auto& target : found)
        l.targets.append(target);
    l.loaded = true;
    // To-one presence is simply whether a target was found. A to-many keeps its stored flag as
    // well, so an empty list stays distinct from an absent one.
    l.present
        = record.type().field(index).type == FieldType::toOne ? !found.isEmpty() : (l.present || !found.isEmpty());
    l.baseTargets = l.targets;
    l.basePresent = l.present;
}

void ModelContext::loadLinks(const QList<std::shared_ptr<Record>>& records, int index)
{
    requireMainThread("ModelContext::loadLinks");
    // Keyed by record key, so a record passed twice is loaded once; null records, other contexts'
    // records and loaded links drop out here.
    QHash<QUuid, Record*> pending;
    for (const auto& record : records)
        if (record && record->context_ == this && !record->link(index).loaded)
            pending.insert(record->key_, record.get());
    if (pending.isEmpty())
        return;
    const RecordType& type = pending.begin().value()->type();
    const bool oneType
        = std::all_of(pending.begin(), pending.end(), [&](const Record* r) { return &r->type() == &type; });
    // For a few records, or links their children carry, one read per record costs less. So it
    // does for a small part of many records: the one read takes every pair of the relationship,
    // about as many as the rows of the type hold, while each record's own read finds its pairs
    // through the index.
    constexpr qsizetype fewRecords = 16;
    constexpr qsizetype smallPart = 8;
    // With 1000 rows known, 100 pending records give 800 < 1000 and are read singly, while 125
    // give 1000 and can take the one big read. An uncounted type has 0 rows here, so this test
    // never holds for it.
    const bool fewOfMany = pending.size() * smallPart < rowCounts_.value(&type, 0);
    if (!oneType || pending.size() < fewRecords || fewOfMany || !storedInLinkTable(type, index)) {
        for (Record* record : std::as_const(pending))
            record->ensureLoaded(index);
        return;
    }
    // One read of the relationship's pairs, ordered per record as loadLink orders them.
    struct Pair {
        qint64 position;
        qint64 rowid;
        QUuid target;
    };
    const RecordType& targetType = type.targetOf(index);
    const TableLayout::LinkSide side = TableLayout::linkSide(type, index);
    QHash<QUuid, QList<Pair>> pairs;
    try {
        auto rows = container_->statement(QStringLiteral("SELECT %1, %2, %3, rowid FROM _links WHERE relationship=?")
                                              .arg(side.mine, side.other, side.myPosition));
        rows->bindText(1, side.relationship);
        while (rows->step()) {
            const QUuid mine = rows->uuidColumn(0);
            if (pending.contains(mine))
                pairs[mine].append({rows->intColumn(2), rows->intColumn(3), rows->uuidColumn(1)});
        }
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            // A record without pairs gets an empty list here and is still marked loaded; otherwise
            // its link would have to be queried again.
            QList<Pair>& listed = pairs[it.key()];
            std::sort(listed.begin(), listed.end(), [](const Pair& a, const Pair& b) {
                return a.position != b.position ? a.position < b.position : a.rowid < b.rowid;
            });
            QList<std::shared_ptr<Record>> found;
            for (const Pair& pair : std::as_const(listed))
                keepPaired(pair.target, targetType, found);
            setLoaded(*it.value(), index, found);
        }
    } catch (const SqliteError& error) {
        throw RecordStoreError::sqlite(error);
    }
}

// Registers the record and pulls in linked records that have no context yet. context_ is set
// before the recursion, so two records that link to each other end it.
void ModelContext::insert(const std::shared_ptr<Record>& record)
{
    requireMainThread("ModelContext::insert");
    if (!record || record->context_ == this)
        return;
    if (record->context_)
        qFatal("pellora::ModelContext: the record belongs to another context");
    if (record->stored_ && !record->deleted_)
        qFatal("pellora::ModelContext: a stored record whose context is gone cannot be inserted");
    container_->layout(record->type());  // aborts for a type outside the schema
    // A record that was deleted earlier starts over as a new row: with stored_ false the next save
    // uses INSERT.
    record->deleted_ = false;
    record->stored_ = false;
    record->context_ = this;
    record->type().noteRecordsChanged();
    objects_.insert(record->key_, record);
    inserted_.push_back(record);
    for (const Record::Link& l : std::as_const(record->links_)) {
        for (const auto& weak : l.targets) {
            if (auto target = weak.lock(); target && !target->context_)
                insert(target);
        }
    }
}

// Marks the record first, so that cascades running in a circle stop at a record already deleted.
// The cascade targets must be collected before detachAllLinks cuts the links, and their own
// deletion comes last.
void ModelContext::deleteRecord(const std::shared_ptr<Record>& record)
{
    requireMainThread("ModelContext::deleteRecord");
    if (!record || !record->context_)
        return;
    if (record->context_ != this)
        qFatal("pellora::ModelContext: the record belongs to another context");
    if (record->deleted_)
        return;
    record->deleted_ = true;
    const RecordType& type = record->type();
    type.noteRecordsChanged();
    QList<std::shared_ptr<Record>> cascaded;
    for (int i = 0; i < type.fields().size(); ++i) {
        if (type.field(i).isRelationship() && type.field(i).deleteRule == DeleteRule::cascade)
            cascaded += record->currentTargets(i);
    }
    record->detachAllLinks();
    // Stored records stay in objects_ until save, which still needs them for the DELETE, and so
    // that rollback can restore them.
    if (record->stored_) {
        deleted_.push_back(record);
    } else {
        // A pending insert never reached the store: it just leaves the context.
        objects_.remove(record->key_);
        eraseOne(inserted_, record.get());
        eraseOne(touched_, record.get());
        record->touched_ = false;
        record->context_ = nullptr;
    }
    for (const auto& child : cascaded)
        deleteRecord(child);
}

bool ModelContext::hasChanges() const
{
    requireMainThread("ModelContext::hasChanges");
    if (!inserted_.empty() || !deleted_.empty())
        return true;
    return std::any_of(touched_.begin(), touched_.end(), [](const Record* record) {
        return record->stored_ && !record->deleted_ && record->hasPendingChanges();
    });
}

// Writes everything pending in one transaction and updates the pending state only after commit has
// returned. If a write fails, the pending lists are as before, so the caller can save again or
// roll back.
void ModelContext::save()
{
    requireMainThread("ModelContext::save");
    if (heldSaves_ > 0) {
        holdSave();
        return;
    }
    if (!hasChanges())
        return;
    try {
        SqliteTransaction transaction = container_->beginWrite();
        // Inserts go first so that rows exist when links are written to them: an update may set
        // the owner column of a child that is new in this save, and an UPDATE on a missing row
        // would silently do nothing.
        for (const auto& record : inserted_)
            writeInsert(*record);
        for (Record* record : touched_) {
            if (record->stored_ && !record->deleted_)
                writeUpdate(*record);
        }
        for (const auto& record : deleted_)
            writeDelete(*record);
        container_->inject(FaultPoint::saveBeforeCommit, nullptr);
        transaction.commit();
    } catch (const SqliteError& error) {
        throw RecordStoreError::sqlite(error);
    }
    // If the count was 7, previousCommit is 7 and the container moves to 8; carryStoredRows
    // accepts snapshots taken at 7 and stamps them 8.
    const qint64 previousCommit = container_->commitCount_++;

    for (const auto& record : inserted_)
        record->stored_ = true;
    for (Record* record : touched_)
        record->touched_ = false;
    for (const auto& record : inserted_)
        record->acceptAsBaseline();
    for (Record* record : touched_) {
        if (!record->deleted_)
            record->acceptAsBaseline();
    }
    for (const auto& record : deleted_) {
        objects_.remove(record->key_);
        record->context_ = nullptr;
    }
    // The place matters: it still needs inserted_ and deleted_, and it can recognise deleted
    // records by the context_ cleared just above.
    carryStoredRows(previousCommit);
    inserted_.clear();
    deleted_.clear();
    touched_.clear();
    // Signals come last, with nothing pending any more, so a slot may fetch or save again without
    // seeing half-finished state.
    emit didSave();
    emit container_->storeChanged();
}

// Copies the pending values instead of writing them. A later held save overwrites the copies, so
// the latest one counts; heldRecords_ keeps the records alive because the map is keyed by address.
void ModelContext::holdSave()
{
    saveAsked_ = true;
    const auto hold = [this](const std::shared_ptr<Record>& record) {
        if (!heldValues_.contains(record.get()))
            heldRecords_.push_back(record);
        heldValues_.insert(record.get(), record->values_);
    };
    for (const auto& record : inserted_) {
        // Asked before hold(), which adds the record to heldValues_; afterwards the test would
        // always find it and heldInserts_ would stay empty.
        if (!heldValues_.contains(record.get()))
            heldInserts_.push_back(record);
        hold(record);
    }
    for (Record* record : touched_)
        if (record->stored_ && !record->deleted_)
            hold(record->shared_from_this());
    for (const auto& record : deleted_)
        heldDeletes_.insert(record.get());
}

void ModelContext::releaseHeld()
{
    heldValues_.clear();
    heldRecords_.clear();
    heldInserts_.clear();
    heldDeletes_.clear();
    saveAsked_ = false;
}

// Runs body with its saves merged into one at the end. Calls nest: only the outermost one saves or
// rolls back, and an inner failure just passes on. If body never asked for a save, its changes
// stay pending.
void ModelContext::savingOnce(const std::function<void()>& body)
{
    requireMainThread("ModelContext::savingOnce");
    ++heldSaves_;
    try {
        body();
    } catch (...) {
        if (--heldSaves_ == 0) {
            releaseHeld();
            rollback();
        }
        throw;
    }
    if (--heldSaves_ > 0)
        return;
    // Copied because releaseHeld clears saveAsked_. The held state goes before save, so that
    // readers called from its signals do not get old copies.
    const bool asked = saveAsked_;
    releaseHeld();
    if (!asked)
        return;
    try {
        save();
    } catch (...) {
        // A failed final save undoes body's changes together with whatever was pending before it.
        rollback();
        throw;
    }
}

// Lets snapshots survive this context's own save, so the next fetch need not read the table again.
// Only one taken at the commit just before this one, with no commit by another connection since,
// is known to differ by this save's inserts and deletes alone; others are dropped.
void ModelContext::carryStoredRows(qint64 previousCommit)
{
    if (storedRows_.isEmpty())
        return;
    qint64 dataVersion = 0;
    try {
        dataVersion = container_->dataVersion();
    } catch (const RecordStoreError&) {
        // The save is already committed, so a failure here must not surface as a failed save;
        // losing the snapshots only costs a new read.
        storedRows_.clear();
        return;
    }
    // The commit wrote every object it changed, links on both sides included: a deleted owner's
    // children were all read and unlinked in memory before it went, so the store's unlinking of
    // them by the owner's key changes no row that an object shows otherwise.
    QHash<const RecordType*, QList<const Record*>> deletedByType;
    for (const auto& record : deleted_)
        deletedByType[&record->type()].append(record.get());
    for (auto it = storedRows_.begin(); it != storedRows_.end();) {
        StoredRows& rows = *it;
        if (rows.commitCount != previousCommit || rows.dataVersion != dataVersion) {
            it = storedRows_.erase(it);
            continue;
        }
        rows.commitCount = container_->commitCount_;
        RowIndex* index = rows.index.get();
        if (const auto gone = deletedByType.constFind(it.key()); gone != deletedByType.constEnd())
            dropDeletedRows(rows, *gone);
        const qsizetype carried = rows.records.size();
        for (const auto& record : inserted_)
            if (&record->type() == it.key())
                rows.records.append(record);
        const qsizetype added = rows.records.size() - carried;
        if (index && added > 0) {
            // A first save can insert an event per bookmark: room for them all is made at once,
            // and each table's key maker is looked up once.
            const qsizetype firstOrdinal = index->nextOrdinal;
            // With nextOrdinal at 10 and three new rows, these get 10, 11 and 12, and 13 is next.
            // Numbers are not used twice, so a record deleted and later inserted again no longer
            // matches its old table entry.
            index->nextOrdinal += added;
            index->ordinals.reserve(index->ordinals.size() + added);
            for (qsizetype i = 0; i < added; ++i)
                index->ordinals.insert(rows.records.at(carried + i).get(), firstOrdinal + i);
            for (auto table = index->tables.begin(); table != index->tables.end(); ++table) {
                const auto makeKey = index->keyMakers.value(table.key());
                table->reserve(table->size() + added);
                for (qsizetype i = 0; i < added; ++i) {
                    const std::shared_ptr<Record>& record = rows.records.at(carried + i);
                    (*table)[ValueKey{makeKey(*record)}].append({firstOrdinal + i, record});
                }
            }
        }
        ++it;
    }
}

void ModelContext::dropDeletedRows(StoredRows& rows, const QList<const Record*>& deleted) const
{
    RowIndex* index = rows.index.get();
    // The hash tables keep their entries for the record; without an ordinal lookUp passes them
    // over.
    const auto forget = [index](const Record* record) {
        if (index)
            index->ordinals.remove(record);
    };
    // The commit's deletes are the only objects among the rows that left this context. A few of
    // them are found by address, which reads no object; testing every row's object costs a
    // memory read per row, most of them far apart.
    constexpr qsizetype fewDeletes = 32;
    if (deleted.size() > fewDeletes) {
        rows.records.removeIf([this, &forget](const std::shared_ptr<Record>& record) {
            if (record->context_ == this)
                return false;
            forget(record.get());
            return true;
        });
        return;
    }
    for (const Record* record : deleted) {
        const auto at = std::find_if(rows.records.cbegin(), rows.records.cend(),
                                     [record](const std::shared_ptr<Record>& row) { return row.get() == record; });
        if (at == rows.records.cend())
            continue;
        forget(record);
        rows.records.erase(at);
    }
}

// Undoes pending work in memory without reading the store. The lists are moved out first, so that
// code run by the steps below starts from empty lists; clear() is there because a moved-from
// vector has no promised content.
void ModelContext::rollback()
{
    requireMainThread("ModelContext::rollback");
    const auto dropped = std::move(inserted_);
    const auto restored = std::move(deleted_);
    const auto touched = std::move(touched_);
    inserted_.clear();
    deleted_.clear();
    touched_.clear();
    for (const auto& record : dropped) {
        objects_.remove(record->key_);
        record->context_ = nullptr;
        record->type().noteRecordsChanged();
    }
    for (const auto& record : restored) {
        record->deleted_ = false;
        record->type().noteRecordsChanged();
    }
    for (Record* record : touched) {
        record->touched_ = false;
        // A pending insert has no baseline to return to; it keeps its values and merely leaves the
        // context.
        if (record->stored_)
            record->restoreBaseline();
    }
    // Dropped inserts keep their links among themselves but not to records that stay registered.
    for (const auto& record : dropped)
        record->dropLinksOutside(nullptr);
}

// Gives the child's place in its owner's list, or 0 without an owner. If the list does not contain
// the child, the list's length puts it behind the others: with two targets it gets 2.
qint64 ModelContext::positionInOwner(Record& child, int index)
{
    const auto owners = child.currentTargets(index);
    if (owners.isEmpty())
        return 0;
    const Record::Link& list = owners.first()->link(child.type().inverseOf(index));
    for (qsizetype i = 0; i < list.targets.size(); ++i) {
        if (list.targets[i].lock().get() == &child)
            return i;
    }
    return list.targets.size();
}

void ModelContext::writeInsert(Record& record)
{
    const RecordType& type = record.type();
    const TableLayout& layout = container_->layout(type);
    {
        auto insert = container_->statement(layout.insert);
        // The key is parameter 1, the fields follow in schema order, and the to-one positions come
        // last. With three fields that is 1, then 2 to 4, then 5 onwards; layout.insert has to
        // list its columns in the same order.
        int column = 1;
        insert->bindUuid(column++, record.key_);
        for (int i = 0; i < type.fields().size(); ++i, ++column) {
            const FieldSpec& fieldSpec = type.field(i);
            if (!fieldSpec.isRelationship()) {
                FieldStorage::bind(*insert, column, record.values_[i]);
            } else if (fieldSpec.type == FieldType::toMany) {
                insert->bindInt(column, record.link(i).present ? 1 : 0);
            } else if (auto owner = record.currentTargets(i).value(0)) {
                insert->bindUuid(column, owner->key_);
            } else {
                insert->bindNull(column);
            }
        }
        for (int i : layout.toOneFields)
            insert->bindInt(column++, positionInOwner(record, i));
        insert->run();
    }
    // Only many-to-many pairs are written here. Where the children carry the link, the owner's key
    // sits in the child's row and goes in with the child.
    for (int i = 0; i < type.fields().size(); ++i) {
        if (storedInLinkTable(type, i))
            writeLinks(record, i);
    }
}

void ModelContext::writeUpdate(Record& record)
{
    const RecordType& type = record.type();
    const TableLayout& layout = container_->layout(type);
    QStringList assignments;
    QList<int> changed;
    for (int i = 0; i < type.fields().size(); ++i) {
        if (type.field(i).isRelationship()) {
            if (record.linkChanged(i))
                writeLinks(record, i);
        } else if (record.valueChanged(i)) {
            assignments.append(layout.columnOf[i] + QStringLiteral("=?"));
            changed.append(i);
        }
    }
    // Links are already written at this point, so a record with only link changes is done; an
    // UPDATE with an empty SET list would not parse.
    if (changed.isEmpty())
        return;
    auto update = container_->statement(
        QStringLiteral("UPDATE %1 SET %2 WHERE _key=?").arg(layout.table, assignments.join(QLatin1Char(','))));
    int column = 1;
    for (int i : changed)
        FieldStorage::bind(*update, column++, record.values_[i]);
    update->bindUuid(column, record.key_);
    update->run();
}

void ModelContext::writeLinks(Record& record, int index)
{
    const RecordType& type = record.type();
    const TableLayout& layout = container_->layout(type);
    const QList<std::shared_ptr<Record>> targets = record.currentTargets(index);
    // A to-one is two columns of this record's own row, the owner's key and the place in the
    // owner's list; they go in together because loadLink selects by the first and sorts by the
    // second.
    if (type.field(index).type == FieldType::toOne) {
        auto update
            = container_->statement(QStringLiteral("UPDATE %1 SET %2=?,%3=? WHERE _key=?")
                                        .arg(layout.table, layout.columnOf[index], layout.positionColumnOf[index]));
        if (targets.isEmpty())
            update->bindNull(1);
        else
            update->bindUuid(1, targets.first()->key_);
        update->bindInt(2, positionInOwner(record, index));
        update->bindUuid(3, record.key_);
        update->run();
        return;
    }
    {
        // The flag records that the list is present even when it has no targets, which the links
        // alone could not show.
        auto flag = container_->statement(
            QStringLiteral("UPDATE %1 SET %2=? WHERE _key=?").arg(layout.table, layout.columnOf[index]));
        flag->bindInt(1, record.link(index).present ? 1 : 0);
        flag->bindUuid(2, record.key_);
        flag->run();
    }
    if (storedInLinkTable(type, index)) {
        writePairs(record, index, targets);
        return;
    }
    // The children carry the link: their owner key and their place in this list.
    const int inverse = type.inverseOf(index);
    const TableLayout& childLayout = container_->layout(type.targetOf(index));
    auto update = container_->statement(
        QStringLiteral("UPDATE %1 SET %2=?,%3=? WHERE _key=?")
            .arg(childLayout.table, childLayout.columnOf[inverse], childLayout.positionColumnOf[inverse]));
    // Each child now in the list is written, since one insertion in front moves all places after
    // it. reset() readies the statement for the next child.
    for (qsizetype position = 0; position < targets.size(); ++position) {
        update->bindUuid(1, record.key_);
        update->bindInt(2, position);
        update->bindUuid(3, targets[position]->key_);
        update->run();
        update->reset();
    }
}

// Brings the _links rows of one side in line with its list: pairs that left are deleted, kept
// pairs are moved, new ones are inserted. A pair is one row shared by both sides, so when two new
// records link to each other the first writes it and the second finds it stored.
void ModelContext::writePairs(Record& record, int index, const QList<std::shared_ptr<Record>>& targets)
{
    const TableLayout::LinkSide side = TableLayout::linkSide(record.type(), index);
    const int inverse = record.type().inverseOf(index);
    // The stored pairs of this side, by the other side's key: their rows and this side's place.
    // Only the rows that change are written, each by its row id: a list that gains or loses one
    // target leaves most of its rows as they are.
    QHash<QUuid, QList<StoredPair>> stored;
    {
        auto select
            = container_->statement(QStringLiteral("SELECT %1, rowid, %3 FROM _links WHERE relationship=? AND %2=?")
                                        .arg(side.other, side.mine, side.myPosition));
        select->bindText(1, side.relationship);
        select->bindUuid(2, record.key_);
        while (select->step())
            stored[select->uuidColumn(0)].append({select->intColumn(1), select->intColumn(2)});
    }
    QSet<QUuid> wanted;
    for (const auto& target : targets)
        wanted.insert(target->key_);
    // Deleting first clears the ranges used below. With A, B, C at 5, 6, 7 and the list now X, A,
    // Y, C, both A and C move by -4 as one run over 5 to 7, and B's row would be swept along.
    for (auto pair = stored.cbegin(); pair != stored.cend(); ++pair) {
        if (wanted.contains(pair.key()))
            continue;
        auto remove = container_->statement(QStringLiteral("DELETE FROM _links WHERE rowid=?"));
        for (const StoredPair& row : *pair) {
            remove->bindInt(1, row.rowid);
            remove->run();
            remove->reset();
        }
    }
    const auto moveRow = [&](const StoredPair& row, qint64 position) {
        auto update
            = container_->statement(QStringLiteral("UPDATE _links SET %1=? WHERE rowid=?").arg(side.myPosition));
        update->bindInt(1, position);
        update->bindInt(2, row.rowid);
        update->run();
    };
    // The pair is new: the other side's position is its place in that side's list, or the end
    // when that list is not in memory.
    const auto insertPair = [&](Record& target, qint64 position) {
        // Several pairs may come to share this place, 2147483647; loadLink then orders them by
        // rowid.
        qint64 theirPosition = std::numeric_limits<qint32>::max();
        const Record::Link& theirs = target.link(inverse);
        if (theirs.loaded) {
            for (qsizetype i = 0; i < theirs.targets.size(); ++i) {
                if (theirs.targets[i].lock().get() == &record)
                    theirPosition = i;
            }
        }
        auto insert
            = container_->statement(QStringLiteral("INSERT INTO _links(relationship, %1, %2, %3, %4) VALUES(?,?,?,?,?)")
                                        .arg(side.mine, side.other, side.myPosition, side.otherPosition));
        insert->bindText(1, side.relationship);
        insert->bindUuid(2, record.key_);
        insert->bindUuid(3, target.key_);
        insert->bindInt(4, position);
        insert->bindInt(5, theirPosition);
        insert->run();
    };
    QList<QUuid> keys;
    keys.reserve(targets.size());
    for (const auto& target : targets)
        keys.append(target->key_);
    // A list that only lost targets or gained them at its end, as unlinking a deleted record and
    // appending leave it, moves runs of its rows down by one amount each: one statement per run
    // instead of one per row.
    if (const auto shifts = downwardShifts(stored, keys)) {
        for (const PairShift& shift : *shifts) {
            if (shift.count == 1) {
                moveRow(shift.first, shift.first.position + shift.by);
                continue;
            }
            auto update = container_->statement(
                QStringLiteral("UPDATE _links SET %1=%1+? WHERE relationship=? AND %2=? AND %1 BETWEEN ? AND ?")
                    .arg(side.myPosition, side.mine));
            // For C, D and E at 2, 3 and 4 this binds -1 with the bounds 2 and 4, and one
            // statement sets 1, 2 and 3.
            update->bindInt(1, shift.by);
            update->bindText(2, side.relationship);
            update->bindUuid(3, record.key_);
            update->bindInt(4, shift.first.position);
            update->bindInt(5, shift.last);
            update->run();
        }
        // New pairs must wait for the moves. With A, B, C, D at 0 to 3, B removed and E added, C
        // and D move as the range 2 to 3; an E already inserted at 3 would be moved to 2.
        for (qsizetype position = 0; position < targets.size(); ++position)
            if (!stored.contains(keys[position]))
                insertPair(*targets[position], position);
        return;
    }

    // Reached, for example, by a reorder: with A, B, C stored at 0, 1, 2 and the list now C, A, B,
    // A would go up from 0 to 1, so places are compared row by row and all three rows are written.
    QSet<QUuid> inserted;
    for (qsizetype position = 0; position < targets.size(); ++position) {
        Record& target = *targets[position];
        if (inserted.contains(target.key_)) {
            // Listed twice, a target is paired once, at its last place.
            auto update
                = container_->statement(QStringLiteral("UPDATE _links SET %1=? WHERE relationship=? AND %2=? AND %3=?")
                                            .arg(side.myPosition, side.mine, side.other));
            update->bindInt(1, position);
            update->bindText(2, side.relationship);
            update->bindUuid(3, record.key_);
            update->bindUuid(4, target.key_);
            update->run();
            continue;
        }
        if (const auto rows = stored.constFind(target.key_); rows != stored.constEnd()) {
            for (const StoredPair& row : *rows)
                if (row.position != position)
                    moveRow(row, position);
            continue;
        }
        insertPair(target, position);
        inserted.insert(target.key_);
    }
}

// Works by key in the store, so children and pairs that are not in memory are reached too. This
// record's own to-one columns go with its row.
void ModelContext::writeDelete(Record& record)
{
    const RecordType& type = record.type();
    const TableLayout& layout = container_->layout(type);
    {
        auto remove = container_->statement(layout.deleteByKey);
        remove->bindUuid(1, record.key_);
        remove->run();
    }
    for (int i = 0; i < type.fields().size(); ++i) {
        if (type.field(i).type != FieldType::toMany)
            continue;
        if (storedInLinkTable(type, i)) {
            // Pairs the delete rules already cut in memory, and any another writer left behind.
            const TableLayout::LinkSide side = TableLayout::linkSide(type, i);
            auto links = container_->statement(
                QStringLiteral("DELETE FROM _links WHERE relationship=? AND %1=?").arg(side.mine));
            links->bindText(1, side.relationship);
            links->bindUuid(2, record.key_);
            links->run();
            continue;
        }
        const int inverse = type.inverseOf(i);
        const TableLayout& childLayout = container_->layout(type.targetOf(i));
        // The children's rows stay and only the owner key is cleared. The position is left, since
        // the list read selects by owner and no longer finds these rows.
        auto orphans = container_->statement(
            QStringLiteral("UPDATE %1 SET %2=NULL WHERE %2=?").arg(childLayout.table, childLayout.columnOf[inverse]));
        orphans->bindUuid(1, record.key_);
        orphans->run();
    }
}

}  // namespace pellora
