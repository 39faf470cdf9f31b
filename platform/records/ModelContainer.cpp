#include "platform/records/ModelContainer.h"

#include "platform/records/MainThread.h"
#include "platform/records/RecordStoreError.h"
#include "platform/records/RecordType.h"
#include "platform/records/RemoteChangeObserver.h"
#include "platform/records/SqliteStatement.h"
#include "platform/records/TableLayout.h"

#include <QSet>
#include <sqlite3.h>

namespace pellora {

namespace {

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

ModelContainer::~ModelContainer()
{
    statements_.clear();
    sqlite3_close_v2(db_);
}

std::shared_ptr<ModelContainer> ModelContainer::open(Schema schema, ModelConfiguration configuration)
{
    records::requireMainThread("ModelContainer::open");
    validate(schema);
    std::shared_ptr<ModelContainer> container(new ModelContainer(std::move(schema), std::move(configuration)));
    for (const RecordType* type : container->schema_.types())
        container->layouts_.insert(type, std::make_shared<TableLayout>(*type));
    const QString where
        = container->configuration_.inMemory ? QStringLiteral("in memory") : container->configuration_.filePath;
    try {
        container->openConnection();
        container->prepareTables();
    } catch (const RecordStoreError& error) {
        throw RecordStoreError(RecordStoreError::Case::openFailed, error.sqliteCode(),
                               QStringLiteral("cannot open the record store %1: %2").arg(where, error.message()));
    }
    return container;
}

void ModelContainer::openConnection()
{
    const QByteArray path = configuration_.inMemory ? QByteArray(":memory:") : configuration_.filePath.toUtf8();
    if (!configuration_.inMemory && configuration_.filePath.isEmpty())
        throw RecordStoreError(RecordStoreError::Case::openFailed, SQLITE_CANTOPEN,
                               QStringLiteral("no store file given"));
    const int code = sqlite3_open_v2(path.constData(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK)
        SqliteStatement::fail(db_, code);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, int(configuration_.busyTimeout.count()));
    if (!configuration_.inMemory) {
        // Several connections (containers, processes) share the file: readers never block the writer.
        SqliteStatement mode(db_, QStringLiteral("PRAGMA journal_mode=WAL"));
        mode.run();
    }
}

void ModelContainer::prepareTables()
{
    SqliteStatement::execute(db_, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        SqliteStatement::execute(
            db_,
            QStringLiteral("CREATE TABLE IF NOT EXISTS _links(relationship TEXT NOT NULL, owner BLOB NOT NULL, "
                           "target BLOB NOT NULL, ownerPosition INTEGER NOT NULL, targetPosition INTEGER NOT NULL)"));
        SqliteStatement::execute(
            db_,
            QStringLiteral("CREATE INDEX IF NOT EXISTS _links_owner ON _links(relationship, owner, ownerPosition)"));
        SqliteStatement::execute(
            db_,
            QStringLiteral("CREATE INDEX IF NOT EXISTS _links_target ON _links(relationship, target, targetPosition)"));
        for (const RecordType* type : schema_.types())
            prepareTable(*type);
        SqliteStatement::execute(db_, QStringLiteral("COMMIT"));
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void ModelContainer::prepareTable(const RecordType& type)
{
    const TableLayout& l = layout(type);
    SqliteStatement::execute(
        db_,
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1(_rowid INTEGER PRIMARY KEY, _key BLOB NOT NULL)").arg(l.table));

    QSet<QString> existing;
    {
        SqliteStatement info(db_, QStringLiteral("PRAGMA table_info(%1)").arg(l.table));
        while (info.step())
            existing.insert(TableLayout::quoted(std::get<QString>(info.valueColumn(1, FieldType::text))));
    }
    QList<qint64> rows;
    {
        SqliteStatement select(db_, QStringLiteral("SELECT _rowid FROM %1").arg(l.table));
        while (select.step())
            rows.append(select.intColumn(0));
    }

    auto addColumn = [&](const QString& column, const QString& declared) {
        if (existing.contains(column))
            return false;
        SqliteStatement::execute(db_, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(l.table, column, declared));
        return true;
    };
    for (int i = 0; i < type.fields().size(); ++i) {
        const FieldSpec& fieldSpec = type.field(i);
        const bool added = addColumn(l.columnOf[i], declaredType(fieldSpec.type));
        if (fieldSpec.type == FieldType::toOne)
            addColumn(l.positionColumnOf[i], QStringLiteral("INTEGER"));
        if (!added || rows.isEmpty() || fieldSpec.isRelationship()
            || fieldSpec.defaultValue.kind == FieldDefault::Kind::absent)
            continue;
        // Existing rows get the field's default, generated per row where it is a fresh value.
        const bool perRow = fieldSpec.defaultValue.kind == FieldDefault::Kind::randomUuid;
        SqliteStatement fill(db_,
                             QStringLiteral("UPDATE %1 SET %2=?%3")
                                 .arg(l.table, l.columnOf[i], perRow ? QStringLiteral(" WHERE _rowid=?") : QString()));
        if (!perRow) {
            fill.bindValue(1, fieldSpec.defaultValue.make());
            fill.run();
            continue;
        }
        for (qint64 row : rows) {
            fill.bindValue(1, fieldSpec.defaultValue.make());
            fill.bindInt(2, row);
            fill.run();
            fill.reset();
        }
    }
    const QString indexPrefix = QLatin1Char('_') + type.name() + QLatin1Char('_');
    SqliteStatement::execute(db_,
                             QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2(_key)")
                                 .arg(TableLayout::quoted(indexPrefix + QStringLiteral("key")), l.table));
    for (int i : l.toOneFields) {
        SqliteStatement::execute(db_,
                                 QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3,%4)")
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

SqliteStatementUse ModelContainer::statement(const QString& sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.insert(sql, std::make_shared<SqliteStatement>(db_, sql));
    if ((*it)->inUse)  // a nested use of the same query gets a statement of its own
        return SqliteStatementUse(std::make_shared<SqliteStatement>(db_, sql));
    return SqliteStatementUse(*it);
}

void ModelContainer::inject(FaultPoint point, const RecordType* type) const
{
    if (faultInjector_)
        faultInjector_(point, type);
}

qint64 ModelContainer::dataVersion()
{
    auto version = statement(QStringLiteral("PRAGMA data_version"));
    return version->step() ? version->intColumn(0) : 0;
}

std::unique_ptr<RemoteChangeObserver> ModelContainer::observeRemoteChanges(std::chrono::milliseconds interval)
{
    records::requireMainThread("ModelContainer::observeRemoteChanges");
    return std::unique_ptr<RemoteChangeObserver>(new RemoteChangeObserver(shared_from_this(), interval));
}

}  // namespace pellora
