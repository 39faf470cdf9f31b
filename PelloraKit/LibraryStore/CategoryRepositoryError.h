#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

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
    friend constexpr std::array<RawName<Case>, 11> rawNames(Case)
    {
        return {{{Case::emptyName, "emptyName"},
                 {Case::nameTooLong, "nameTooLong"},
                 {Case::duplicateName, "duplicateName"},
                 {Case::invalidSymbol, "invalidSymbol"},
                 {Case::invalidEmoji, "invalidEmoji"},
                 {Case::categoryLimitReached, "categoryLimitReached"},
                 {Case::protectedCategory, "protectedCategory"},
                 {Case::lastCategory, "lastCategory"},
                 {Case::invalidReplacement, "invalidReplacement"},
                 {Case::missingCategory, "missingCategory"},
                 {Case::invalidBookmarkContext, "invalidBookmarkContext"}}};
    }

    explicit CategoryRepositoryError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("CategoryRepositoryError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const CategoryRepositoryError& a, const CategoryRepositoryError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
