#pragma once

#include "platform/foundation/Error.h"

#include <QString>

struct sqlite3;

namespace pellora {

// A failed SQLite call: its extended result code and SQLite's description. The one error of
// platform/sqlite; each store turns it into its own error where its public operations end.
class SqliteError final : public Error {
public:
    SqliteError(int code, QString message);
    // The error a call on `db` reported with `resultCode`: the connection's extended code and
    // message, or the code's own text without a connection.
    static SqliteError fromConnection(sqlite3* db, int resultCode);
    [[noreturn]] static void raise(sqlite3* db, int resultCode);
    // What a write failed by WriteFaults reports: SQLITE_IOERR_WRITE.
    static SqliteError simulatedWriteFailure();

    // SQLite's extended result code (SQLITE_IOERR_WRITE, SQLITE_BUSY_SNAPSHOT, ...).
    int code() const { return code_; }
    // Its primary code (the low byte: SQLITE_IOERR, SQLITE_BUSY, ...).
    int primaryCode() const { return code_ & 0xff; }
    // Another connection holds the lock (SQLITE_BUSY or SQLITE_LOCKED).
    bool isBusy() const;
    const QString& message() const { return message_; }

    QString typeName() const override { return QStringLiteral("SqliteError"); }
    QString caseName() const override { return QStringLiteral("sqlite"); }
    QString debugDescription() const override;

private:
    int code_;
    QString message_;
};

}  // namespace pellora
