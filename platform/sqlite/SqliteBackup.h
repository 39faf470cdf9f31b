#pragma once

namespace pellora {

class SqliteDatabase;

// SQLite's online backup: a consistent copy of a database that other connections may be using,
// committed changes still only in the write-ahead log included.
class SqliteBackup {
public:
    // Copies every page of `source`'s "main" database into `destination`'s in one step, replacing
    // what `destination` held. Throws SqliteError: the destination's error when the backup cannot
    // start, else the step's code when it does not finish, else the finish's code.
    static void copy(SqliteDatabase& source, SqliteDatabase& destination);
};

}  // namespace pellora
