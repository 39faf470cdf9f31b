#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// A tag was asked for whose name is empty once normalised.
class RepositoryError final : public Error {
public:
    enum class Case { emptyTagName };

    static RepositoryError emptyTagName() { return RepositoryError(); }
    Case errorCase() const { return Case::emptyTagName; }

    QString typeName() const override { return QStringLiteral("RepositoryError"); }
    QString caseName() const override { return QStringLiteral("emptyTagName"); }

    friend bool operator==(const RepositoryError&, const RepositoryError&) { return true; }
};

}  // namespace pellora
