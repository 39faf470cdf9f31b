/*
 * Builds the store's error from a case, an SQLite code and a text, and renders all three as one
 * diagnostic line.
 */
#include "platform/records/RecordStoreError.h"

#include "platform/sqlite/SqliteError.h"

namespace pellora {

RecordStoreError::RecordStoreError(Case errorCase, int sqliteCode, QString message)
    : CaseError(errorCase), code_(sqliteCode), message_(std::move(message))
{}

RecordStoreError RecordStoreError::sqlite(const SqliteError& error)
{
    return RecordStoreError(Case::sqlite, error.code(), error.message());
}

QString RecordStoreError::debugDescription() const
{
    // The message goes in last, so percent markers inside it stay untouched.
    return QStringLiteral("RecordStoreError.%1(%2): %3").arg(caseName()).arg(code_).arg(message_);
}

}  // namespace pellora
