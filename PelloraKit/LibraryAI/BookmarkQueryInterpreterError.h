#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class BookmarkQueryInterpreterErrorCase { generationFailed, unavailable };
constexpr std::array<RawName<BookmarkQueryInterpreterErrorCase>, 2> rawNames(BookmarkQueryInterpreterErrorCase)
{
    using Case = BookmarkQueryInterpreterErrorCase;
    return {{{Case::generationFailed, "generationFailed"}, {Case::unavailable, "unavailable"}}};
}

// Why the system model gave no search filter.
class BookmarkQueryInterpreterError final : public CaseError<BookmarkQueryInterpreterErrorCase, QString> {
public:
    using CaseError::CaseError;
    static BookmarkQueryInterpreterError generationFailed(QString message)
    {
        return BookmarkQueryInterpreterError(Case::generationFailed, std::move(message));
    }

    // The message of `generationFailed`: the underlying error's description.
    const QString& message() const { return detail(); }

    QString typeName() const override { return QStringLiteral("BookmarkQueryInterpreterError"); }
};

}  // namespace pellora
