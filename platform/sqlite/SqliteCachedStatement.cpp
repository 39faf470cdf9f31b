/*
 * Marks a statement as lent while a handle holds it, and resets it on return.
 */
#include "platform/sqlite/SqliteCachedStatement.h"

namespace pellora {

SqliteCachedStatement::SqliteCachedStatement(std::shared_ptr<SqliteStatement> statement)
    : statement_(std::move(statement))
{
    statement_->lent_ = true;
}

SqliteCachedStatement::~SqliteCachedStatement()
{
    // A moved-from handle holds null and gives nothing back.
    if (statement_) {
        statement_->reset();
        statement_->lent_ = false;
    }
}

}  // namespace pellora
