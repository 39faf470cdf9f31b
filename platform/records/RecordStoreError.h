#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QString>

namespace pellora {

class SqliteError;

// A failure of the record store: the store could not be opened, or SQLite refused a statement.
class RecordStoreError final : public Error {
public:
    enum class Case { openFailed, sqlite };
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::openFailed, "openFailed"}, {Case::sqlite, "sqlite"}}};
    }

    RecordStoreError(Case errorCase, int sqliteCode, QString message);
    // The store's form of an SQLite failure: sqlite, with its extended code and text.
    static RecordStoreError sqlite(const SqliteError& error);

    // Named as diagnostics name the platform's store errors.
    QString typeName() const override { return QStringLiteral("SwiftDataError"); }
    QString caseName() const override { return toRaw(case_); }
    QString debugDescription() const override;

    Case errorCase() const { return case_; }
    // SQLite's extended result code.
    int sqliteCode() const { return code_; }
    const QString& message() const { return message_; }

private:
    Case case_;
    int code_;
    QString message_;
};

}  // namespace pellora
