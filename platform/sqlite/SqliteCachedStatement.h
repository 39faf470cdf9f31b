#pragma once

#include "platform/sqlite/SqliteStatement.h"

#include <memory>

namespace pellora {

// A cached statement of a SqliteDatabase lent out for one use. Giving it back resets it, which
// ends its read snapshot: later reads see other connections' commits.
class SqliteCachedStatement {
public:
    SqliteCachedStatement(SqliteCachedStatement&& other) noexcept = default;
    SqliteCachedStatement& operator=(SqliteCachedStatement&&) = delete;
    ~SqliteCachedStatement();

    SqliteStatement* operator->() const { return statement_.get(); }
    SqliteStatement& operator*() const { return *statement_; }

private:
    friend class SqliteDatabase;
    explicit SqliteCachedStatement(std::shared_ptr<SqliteStatement> statement);

    std::shared_ptr<SqliteStatement> statement_;
};

}  // namespace pellora
