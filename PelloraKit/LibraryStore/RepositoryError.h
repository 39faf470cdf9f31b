/*
 * Defines the error for a tag name that normalises to nothing; it has a single case and carries no
 * data.
 */
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// A tag was asked for whose name is empty once normalised.
class RepositoryError final : public Error {
public:
    enum class Case { emptyTagName };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case) { return {{{Case::emptyTagName, "emptyTagName"}}}; }

    static RepositoryError emptyTagName() { return RepositoryError(); }
    Case errorCase() const { return Case::emptyTagName; }

    QString typeName() const override { return QStringLiteral("RepositoryError"); }
    QString caseName() const override { return toRaw(errorCase()); }

    // With one case and no data, two errors of this type have nothing to differ in.
    friend bool operator==(const RepositoryError&, const RepositoryError&) { return true; }
};

}  // namespace pellora
