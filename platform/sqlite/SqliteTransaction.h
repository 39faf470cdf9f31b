#pragma once

namespace pellora {

class SqliteDatabase;

// An open transaction of a connection: begun on construction, rolled back on destruction unless
// committed, so every path out of a failed write (an exception included) leaves the database as it
// was. Not nestable; the connection must outlive it.
class SqliteTransaction {
public:
    enum class Mode {
        deferred,   // BEGIN: takes locks as statements need them (reads)
        immediate,  // BEGIN IMMEDIATE: takes the write lock now, waiting up to the busy timeout
    };

    explicit SqliteTransaction(SqliteDatabase& database, Mode mode = Mode::immediate);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // Throws SqliteError; the transaction then stays open and the destructor rolls it back.
    void commit();

private:
    SqliteDatabase& database_;
    bool committed_ = false;
};

}  // namespace pellora
