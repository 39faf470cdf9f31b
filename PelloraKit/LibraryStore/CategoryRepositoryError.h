#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// The errors of the category repository and of onboarding; no case carries a value.
class CategoryRepositoryError final : public Error {
public:
    enum class Case {
        emptyName,
        nameTooLong,
        duplicateName,
        invalidSymbol,
        invalidEmoji,
        categoryLimitReached,
        protectedCategory,
        lastCategory,
        invalidReplacement,
        missingCategory,
        invalidBookmarkContext,
    };

    explicit CategoryRepositoryError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("CategoryRepositoryError"); }
    QString caseName() const override;

    friend bool operator==(const CategoryRepositoryError& a, const CategoryRepositoryError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
