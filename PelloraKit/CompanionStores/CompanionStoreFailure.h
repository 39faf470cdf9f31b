#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// The error of the companion's per-account stores. Carries no values; equal by case.
class CompanionStoreFailure final : public Error {
public:
    enum class Kind {
        commandIDCollision,
        persistenceUnavailable,
        corruptStorage,
        unsupportedVersion,
        invalidAccountScope
    };

    explicit CompanionStoreFailure(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }

    QString typeName() const override { return QStringLiteral("CompanionStoreFailure"); }
    QString caseName() const override;

    friend bool operator==(const CompanionStoreFailure& a, const CompanionStoreFailure& b)
    {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

}  // namespace pellora
