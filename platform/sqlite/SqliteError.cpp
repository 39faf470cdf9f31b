/*
 * Turns SQLite result codes into SqliteError values, preferring the connection's more detailed
 * code and message when they describe the same failure.
 */
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace pellora {

SqliteError::SqliteError(int code, QString message) : code_(code), message_(std::move(message)) {}

SqliteError SqliteError::fromConnection(sqlite3* db, int resultCode)
{
    if (!db)
        return SqliteError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)));
    // For example, result 5 (SQLITE_BUSY) with extended code 517 (SQLITE_BUSY_SNAPSHOT) agrees, as
    // 517 & 0xff is 5, so 517 and its message are kept. A leftover 19 (SQLITE_CONSTRAINT) would
    // not match, and the generic text for 5 is used.
    const int extended = sqlite3_extended_errcode(db);
    // The connection's last error belongs to this call only when the two agree.
    if (extended == SQLITE_OK || (extended & 0xff) != (resultCode & 0xff))
        return SqliteError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)));
    return SqliteError(extended, QString::fromUtf8(sqlite3_errmsg(db)));
}

void SqliteError::raise(sqlite3* db, int resultCode)
{
    throw fromConnection(db, resultCode);
}

SqliteError SqliteError::simulatedWriteFailure()
{
    return SqliteError(SQLITE_IOERR_WRITE, QStringLiteral("disk I/O error (simulated)"));
}

bool SqliteError::isBusy() const
{
    return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED;
}

QString SqliteError::debugDescription() const
{
    return QStringLiteral("SqliteError(%1): %2").arg(code_).arg(message_);
}

}  // namespace pellora
