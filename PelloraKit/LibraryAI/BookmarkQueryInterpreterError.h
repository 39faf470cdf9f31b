#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why the system model gave no search filter.
class BookmarkQueryInterpreterError final : public Error {
public:
    enum class Case { generationFailed, unavailable };
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::generationFailed, "generationFailed"}, {Case::unavailable, "unavailable"}}};
    }

    explicit BookmarkQueryInterpreterError(Case kind, QString message = {}) : case_(kind), message_(std::move(message))
    {}
    static BookmarkQueryInterpreterError generationFailed(QString message)
    {
        return BookmarkQueryInterpreterError(Case::generationFailed, std::move(message));
    }

    Case errorCase() const { return case_; }
    // The message of `generationFailed`: the underlying error's description.
    const QString& message() const { return message_; }

    QString typeName() const override { return QStringLiteral("BookmarkQueryInterpreterError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const BookmarkQueryInterpreterError& a, const BookmarkQueryInterpreterError& b)
    {
        return a.case_ == b.case_ && a.message_ == b.message_;
    }

private:
    Case case_;
    QString message_;
};

}  // namespace pellora
