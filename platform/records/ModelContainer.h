#pragma once

#include "platform/records/Schema.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace pellora {

class NotificationCenter;
class RecordType;
class RemoteChangeObserver;
class SqliteCachedStatement;
class SqliteDatabase;
class SqliteTransaction;
struct TableLayout;

// Where a container keeps its store.
struct ModelConfiguration {
    QString filePath;  // the one SQLite database file (plus its "-wal" and "-shm" side files)
    bool inMemory = false;
    // How long a write waits for another connection's write lock before failing.
    std::chrono::milliseconds busyTimeout{5000};

    static ModelConfiguration file(QString path) { return {std::move(path), false}; }
    static ModelConfiguration memory() { return {QString(), true}; }
};

// Points where tests can make an operation fail: the injected function throws the error to report.
enum class FaultPoint { fetch, saveBeforeCommit };
using FaultInjector = std::function<void(FaultPoint point, const RecordType* type)>;

// The store: one SQLite connection on a file (WAL, busy timeout; other containers and processes may
// open the same file) or in memory (private to this container). Opening adds missing tables and
// columns, fills the new columns of existing rows with their defaults, and drops nothing.
// Contexts made on it share its connection, so a context's save is "own" for every context of this
// container and "remote" for every other container.
class ModelContainer : public QObject, public std::enable_shared_from_this<ModelContainer> {
    Q_OBJECT
public:
    // Throws RecordStoreError (openFailed) with SQLite's description when the store cannot be opened.
    static std::shared_ptr<ModelContainer> open(Schema schema, ModelConfiguration configuration);
    ~ModelContainer() override;

    const Schema& schema() const { return schema_; }
    const ModelConfiguration& configuration() const { return configuration_; }
    // The database file, for backups and pragmas run on it from outside; empty in memory.
    QString filePath() const { return configuration_.inMemory ? QString() : configuration_.filePath; }

    // Starts watching for commits by other connections to the file; polls while the observer lives.
    std::unique_ptr<RemoteChangeObserver> observeRemoteChanges(std::chrono::milliseconds interval
                                                               = std::chrono::milliseconds(1000));
    // The same, also posting each change on `center` (which must outlive the observer) under
    // RemoteChangeObserver::notificationName(), with this container as object.
    std::unique_ptr<RemoteChangeObserver> observeRemoteChanges(NotificationCenter& center,
                                                               std::chrono::milliseconds interval
                                                               = std::chrono::milliseconds(1000));

    void setFaultInjector(FaultInjector injector) { faultInjector_ = std::move(injector); }

signals:
    // A context of this container saved changes.
    void storeChanged();

private:
    friend class ModelContext;
    friend class RemoteChangeObserver;

    ModelContainer(Schema schema, ModelConfiguration configuration);
    void openConnection();
    void prepareTables();
    void prepareTable(const RecordType& type);
    const TableLayout& layout(const RecordType& type) const;
    SqliteCachedStatement statement(const QString& sql);
    // A write transaction on the connection (BEGIN IMMEDIATE).
    SqliteTransaction beginWrite();
    void inject(FaultPoint point, const RecordType* type) const;
    qint64 dataVersion();
    // Saves committed by the contexts of this container (commits by other connections show in
    // dataVersion instead).
    qint64 commitCount_ = 0;

    Schema schema_;
    ModelConfiguration configuration_;
    std::unique_ptr<SqliteDatabase> db_;
    QHash<const RecordType*, std::shared_ptr<TableLayout>> layouts_;
    FaultInjector faultInjector_;
};

}  // namespace pellora
