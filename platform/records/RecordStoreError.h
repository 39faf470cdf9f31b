#pragma once

#include "platform/foundation/CaseError.h"

#include <QString>

namespace pellora {

class SqliteError;

enum class RecordStoreErrorCase { openFailed, sqlite };
constexpr std::array<RawName<RecordStoreErrorCase>, 2> rawNames(RecordStoreErrorCase)
{
    using Case = RecordStoreErrorCase;
    return {{{Case::openFailed, "openFailed"}, {Case::sqlite, "sqlite"}}};
}

// A failure of the record store: the store could not be opened, or SQLite refused a statement.
class RecordStoreError final : public CaseError<RecordStoreErrorCase> {
public:
    RecordStoreError(Case errorCase, int sqliteCode, QString message);
    // The store's form of an SQLite failure: sqlite, with its extended code and text.
    static RecordStoreError sqlite(const SqliteError& error);

    // Named as diagnostics name the platform's store errors.
    QString typeName() const override { return QStringLiteral("SwiftDataError"); }
    QString debugDescription() const override;

    // SQLite's extended result code.
    int sqliteCode() const { return code_; }
    const QString& message() const { return message_; }

private:
    int code_;
    QString message_;
};

}  // namespace pellora
