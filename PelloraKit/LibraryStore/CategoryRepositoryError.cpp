/*
 * Turns a category repository error into its case name by using the enum value as an index.
 */
#include "PelloraKit/LibraryStore/CategoryRepositoryError.h"

#include <array>

namespace pellora {

QString CategoryRepositoryError::caseName() const
{
    // Must list the names in the order of the enum, without gaps.
    static constexpr std::array<const char*, 11> names{
        "emptyName",          "nameTooLong",          "duplicateName",          "invalidSymbol",
        "invalidEmoji",       "categoryLimitReached", "protectedCategory",      "lastCategory",
        "invalidReplacement", "missingCategory",      "invalidBookmarkContext",
    };
    return QLatin1String(names[static_cast<size_t>(case_)]);
}

}  // namespace pellora
