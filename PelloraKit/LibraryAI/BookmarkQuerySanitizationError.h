#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// A model's search draft held no condition at all. Described by the kit's generic text.
class BookmarkQuerySanitizationError final : public Error {
public:
    enum class Case { emptyResult };

    Case errorCase() const { return Case::emptyResult; }

    QString typeName() const override { return QStringLiteral("BookmarkQuerySanitizationError"); }
    QString caseName() const override { return QStringLiteral("emptyResult"); }

    friend bool operator==(const BookmarkQuerySanitizationError&, const BookmarkQuerySanitizationError&)
    {
        return true;
    }
};

}  // namespace pellora
