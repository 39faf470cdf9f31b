/*
 * Defines the failures of category operations as one enum, a table of their names and an exception
 * type that wraps a case. Callers tell failures apart by the case, while the type and case names
 * serve as text.
 */
#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

// The values start at 0 and run without gaps because `caseName()` indexes its own table with them.
// A new or moved case must be carried into that table and into `rawNames` below.
enum class CategoryRepositoryErrorCase {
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
// The unnamed parameter only selects the overload by enum type; its value is not used.
constexpr std::array<RawName<CategoryRepositoryErrorCase>, 11> rawNames(CategoryRepositoryErrorCase)
{
    using Case = CategoryRepositoryErrorCase;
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

// The errors of the category repository and of onboarding; no case carries a value.
class CategoryRepositoryError final : public CaseError<CategoryRepositoryErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("CategoryRepositoryError"); }
};

}  // namespace pellora
