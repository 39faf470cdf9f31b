/*
 * Copies one open database over another through SQLite's backup calls, reporting errors from the
 * destination connection.
 */
#include "platform/sqlite/SqliteBackup.h"

#include "platform/foundation/WriteFaults.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace pellora {

void SqliteBackup::copy(SqliteDatabase& source, SqliteDatabase& destination)
{
    if (WriteFaults::shouldFail(WriteFaults::Write::sqlite))
        throw SqliteError::simulatedWriteFailure();
    sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
    if (!backup)
        SqliteError::raise(destination.handle(), sqlite3_errcode(destination.handle()));
    const int step = sqlite3_backup_step(backup, -1);
    // Finishing comes before either code is examined, because it releases the backup object on
    // failure too. A busy or locked step is not repeated in the finish's code, so both are
    // checked.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        SqliteError::raise(destination.handle(), step);
    if (finish != SQLITE_OK)
        SqliteError::raise(destination.handle(), finish);
}

}  // namespace pellora
