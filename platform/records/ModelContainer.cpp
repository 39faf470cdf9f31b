/*
 * Opens the SQLite store and brings its tables up to the schema. open checks the schema, builds
 * one TableLayout per record type, connects, and then runs prepareTables in one write transaction;
 * a SqliteError on the way leaves as RecordStoreError. Afterwards ModelContext works through
 * layout, statement and beginWrite, and judges whether its rows are current from commitCount_
 * together with dataVersion.
 */
#include "platform/records/ModelContainer.h"

#include "platform/foundation/MainThread.h"
#include "platform/records/FieldStorage.h"
#include "platform/records/RecordStoreError.h"
#include "platform/records/RecordType.h"
#include "platform/records/RemoteChangeObserver.h"
#include "platform/records/TableLayout.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteStatement.h"
#include "platform/sqlite/SqliteTransaction.h"

#include <QSet>
#include <sqlite3.h>

namespace pellora {

namespace {

// Matches the form FieldStorage::bind writes for each type. prepareTable only adds columns and
// never alters one, so a change here reaches new columns alone and existing stores keep the old
// declaration.
QString declaredType(FieldType type)
{
    switch (type) {
    case FieldType::text:
    case FieldType::jsonText: return QStringLiteral("TEXT");
    case FieldType::boolean:
    case FieldType::int64:
    case FieldType::toMany: return QStringLiteral("INTEGER");  // to-many: the "_has_" flag
    case FieldType::real:
    case FieldType::date: return QStringLiteral("REAL");
    case FieldType::uuid:
    case FieldType::textList:
    case FieldType::toOne: return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

void validate(const Schema& schema)
{
    QSet<QString> names;
    // Targets are looked up by the address of their RecordType, so a second object with the same
    // name would not pass as the target.
    QSet<const RecordType*> types(schema.types().begin(), schema.types().end());
    for (const RecordType* type : schema.types()) {
        if (names.contains(type->name()))
            qFatal("pellora::ModelContainer: two record types named %s", qPrintable(type->name()));
        names.insert(type->name());
        for (int i = 0; i < type->fields().size(); ++i) {
            if (!type->field(i).isRelationship())
                continue;
            if (!types.contains(&type->targetOf(i)))
                qFatal("pellora::ModelContainer: %s.%s points outside the schema", qPrintable(type->name()),
                       qPrintable(type->field(i).name));
            type->inverseOf(i);  // aborts when the pair does not match
        }
    }
}

}  // namespace

ModelContainer::ModelContainer(Schema schema, ModelConfiguration configuration)
    : schema_(std::move(schema)), configuration_(std::move(configuration))
{}

// Defined here, where SqliteDatabase is a complete type; the header only declares it, and
// unique_ptr needs the whole type to destroy it.
ModelContainer::~ModelContainer() = default;

std::shared_ptr<ModelContainer> ModelContainer::open(Schema schema, ModelConfiguration configuration)
{
    requireMainThread("ModelContainer::open");
    validate(schema);
    // The constructor is private, which rules out make_shared. The shared_ptr is also what later
    // lets observeRemoteChanges call shared_from_this.
    std::shared_ptr<ModelContainer> container(new ModelContainer(std::move(schema), std::move(configuration)));
    // Layouts come before the tables: prepareTable asks layout() for the quoted names, and
    // layout() aborts for a type that has none.
    for (const RecordType* type : container->schema_.types())
        container->layouts_.insert(type, std::make_shared<TableLayout>(*type));
    const QString where
        = container->configuration_.inMemory ? QStringLiteral("in memory") : container->configuration_.filePath;
    try {
        container->openConnection();
        container->prepareTables();
    } catch (const SqliteError& error) {
        throw RecordStoreError(RecordStoreError::Case::openFailed, error.code(),
                               QStringLiteral("cannot open the record store %1: %2").arg(where, error.message()));
    }
    return container;
}

void ModelContainer::openConnection()
{
    // SQLite would take an empty file name as a private temporary database, and the records would
    // vanish on closing.
    if (!configuration_.inMemory && configuration_.filePath.isEmpty())
        throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("no store file given"));
    const QString path = configuration_.inMemory ? QStringLiteral(":memory:") : configuration_.filePath;
    db_ = std::make_unique<SqliteDatabase>(
        SqliteDatabase::open(path, SqliteOpenMode::readWriteCreate, configuration_.busyTimeout));
    // Several connections (containers, processes) share the file: readers never block the writer.
    if (!configuration_.inMemory)
        db_->execute(QStringLiteral("PRAGMA journal_mode=WAL"));
}

void ModelContainer::prepareTables()
{
    // All schema work is one immediate transaction: another process opening the same file waits
    // for the lock, and an error halfway skips the commit, so no half-prepared tables remain.
    SqliteTransaction transaction = beginWrite();
    db_->execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS _links(relationship TEXT NOT NULL, owner BLOB NOT NULL, "
                       "target BLOB NOT NULL, ownerPosition INTEGER NOT NULL, targetPosition INTEGER NOT NULL)"));
    db_->execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS _links_owner ON _links(relationship, owner, ownerPosition)"));
    db_->execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS _links_target ON _links(relationship, target, targetPosition)"));
    for (const RecordType* type : schema_.types())
        prepareTable(*type);
    transaction.commit();
}

void ModelContainer::prepareTable(const RecordType& type)
{
    const TableLayout& l = layout(type);
    db_->execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1(_rowid INTEGER PRIMARY KEY, _key BLOB NOT NULL)").arg(l.table));

    // The names are quoted as the layout quotes them, so that addColumn can compare the two
    // directly.
    QSet<QString> existing;
    {
        SqliteStatement info(*db_, QStringLiteral("PRAGMA table_info(%1)").arg(l.table));
        while (info.step())
            existing.insert(TableLayout::quoted(info.textColumn(1)));
    }
    // The rows present before a column is added are the ones that need its default. The scope ends
    // the statement before ALTER TABLE runs on the same table.
    QList<qint64> rows;
    {
        SqliteStatement select(*db_, QStringLiteral("SELECT _rowid FROM %1").arg(l.table));
        while (select.step())
            rows.append(select.intColumn(0));
    }

    auto addColumn = [&](const QString& column, const QString& declared) {
        if (existing.contains(column))
            return false;
        db_->execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(l.table, column, declared));
        return true;
    };
    for (int i = 0; i < type.fields().size(); ++i) {
        const FieldSpec& fieldSpec = type.field(i);
        const bool added = addColumn(l.columnOf[i], declaredType(fieldSpec.type));
        // The position column is checked on its own, so a table that has the owner column but
        // lacks the position gets it too.
        if (fieldSpec.type == FieldType::toOne)
            addColumn(l.positionColumnOf[i], QStringLiteral("INTEGER"));
        if (!added || rows.isEmpty() || fieldSpec.isRelationship()
            || fieldSpec.defaultValue.kind == FieldDefault::Kind::absent)
            continue;
        // Existing rows get the field's default, generated per row where it is a fresh value.
        const bool perRow = fieldSpec.defaultValue.kind == FieldDefault::Kind::randomUuid;
        SqliteStatement fill(*db_,
                             QStringLiteral("UPDATE %1 SET %2=?%3")
                                 .arg(l.table, l.columnOf[i], perRow ? QStringLiteral(" WHERE _rowid=?") : QString()));
        // With three old rows, a date defaulting to now takes one UPDATE and one shared value,
        // while a random UUID takes three runs with a fresh make() each; sharing one would give
        // all rows the same id.
        if (!perRow) {
            FieldStorage::bind(fill, 1, fieldSpec.defaultValue.make());
            fill.run();
            continue;
        }
        for (qint64 row : rows) {
            FieldStorage::bind(fill, 1, fieldSpec.defaultValue.make());
            fill.bindInt(2, row);
            fill.run();
            fill.reset();
        }
    }
    // A type Tag gets the index _Tag_key on its keys, and each to-one field gets one over owner
    // and position, the order in which loadLink reads children.
    const QString indexPrefix = QLatin1Char('_') + type.name() + QLatin1Char('_');
    db_->execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2(_key)")
                     .arg(TableLayout::quoted(indexPrefix + QStringLiteral("key")), l.table));
    for (int i : l.toOneFields) {
        db_->execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3,%4)")
                         .arg(TableLayout::quoted(indexPrefix + type.field(i).name), l.table, l.columnOf[i],
                              l.positionColumnOf[i]));
    }
}

const TableLayout& ModelContainer::layout(const RecordType& type) const
{
    const auto it = layouts_.find(&type);
    if (it == layouts_.end())
        qFatal("pellora::ModelContainer: record type %s is not in the schema", qPrintable(type.name()));
    return **it;
}

SqliteCachedStatement ModelContainer::statement(const QString& sql)
{
    return db_->statement(sql);
}

SqliteTransaction ModelContainer::beginWrite()
{
    // Taking the write lock at the start means a busy store is waited for here, rather than
    // failing midway when a read turns into a write.
    return SqliteTransaction(*db_, SqliteTransaction::Mode::immediate);
}

void ModelContainer::inject(FaultPoint point, const RecordType* type) const
{
    if (faultInjector_)
        faultInjector_(point, type);
}

qint64 ModelContainer::dataVersion()
{
    // SQLite changes data_version for commits of other connections but not for this one's own,
    // which is why commitCount_ exists beside it.
    try {
        auto version = statement(QStringLiteral("PRAGMA data_version"));
        return version->step() ? version->intColumn(0) : 0;
    } catch (const SqliteError& error) {
        throw RecordStoreError::sqlite(error);
    }
}

std::unique_ptr<RemoteChangeObserver> ModelContainer::observeRemoteChanges(std::chrono::milliseconds interval)
{
    requireMainThread("ModelContainer::observeRemoteChanges");
    return std::unique_ptr<RemoteChangeObserver>(new RemoteChangeObserver(shared_from_this(), interval, nullptr));
}

std::unique_ptr<RemoteChangeObserver> ModelContainer::observeRemoteChanges(NotificationCenter& center,
                                                                           std::chrono::milliseconds interval)
{
    requireMainThread("ModelContainer::observeRemoteChanges");
    return std::unique_ptr<RemoteChangeObserver>(new RemoteChangeObserver(shared_from_this(), interval, &center));
}

}  // namespace pellora
