#include "platform/sqlite/SqliteTransaction.h"

#include "platform/foundation/WriteFaults.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteError.h"

namespace pellora {

SqliteTransaction::SqliteTransaction(SqliteDatabase& database, Mode mode) : database_(database)
{
    // BEGIN IMMEDIATE takes the write lock, so its step counts as a write; a deferred BEGIN does not.
    database_.statement(mode == Mode::immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"))->run();
}

SqliteTransaction::~SqliteTransaction()
{
    // SQLite rolls back by itself after some failures (a full disk, an I/O error).
    if (committed_ || !database_.inTransaction())
        return;
    try {
        database_.statement(QStringLiteral("ROLLBACK"))->run();
    } catch (const SqliteError&) {}
}

void SqliteTransaction::commit()
{
    // SQLite calls COMMIT read-only, as it changes no page itself; it is the transaction's last write.
    if (WriteFaults::shouldFail(WriteFaults::Write::sqlite))
        throw SqliteError::simulatedWriteFailure();
    database_.statement(QStringLiteral("COMMIT"))->run();
    committed_ = true;
}

}  // namespace pellora
