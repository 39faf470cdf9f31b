/*
 * Pairs an enum of two failures with a table of their raw names and an error class that holds the
 * case alone and words it as a sentence.
 */
#pragma once

#include "PelloraKit/Library/LocalizedError.h"
#include "platform/foundation/CaseError.h"

namespace pellora {

enum class BookmarkSummarizationServiceErrorCase { noAvailableCategories, invalidCategorySelection };
// Only the parameter's type matters, to select this overload; the value passed is ignored.
constexpr std::array<RawName<BookmarkSummarizationServiceErrorCase>, 2> rawNames(BookmarkSummarizationServiceErrorCase)
{
    using Case = BookmarkSummarizationServiceErrorCase;
    return {{{Case::noAvailableCategories, "noAvailableCategories"},
             {Case::invalidCategorySelection, "invalidCategorySelection"}}};
}

// Why the library's AI step could not choose a category. Its descriptions are English texts.
class BookmarkSummarizationServiceError final : public CaseError<BookmarkSummarizationServiceErrorCase>,
                                                public LocalizedError {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("BookmarkSummarizationServiceError"); }
    QString errorDescription() const override
    {
        // Any case other than noAvailableCategories takes the second sentence, so a case added to
        // the enum needs its own branch here.
        return errorCase() == Case::noAvailableCategories
            ? QStringLiteral("No active categories are available for AI processing.")
            : QStringLiteral("The AI category selection is no longer valid.");
    }
};

}  // namespace pellora
