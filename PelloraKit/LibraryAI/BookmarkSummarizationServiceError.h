#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why the library's AI step could not choose a category. Its descriptions are English texts.
class BookmarkSummarizationServiceError final : public Error {
public:
    enum class Case { noAvailableCategories, invalidCategorySelection };
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::noAvailableCategories, "noAvailableCategories"},
                 {Case::invalidCategorySelection, "invalidCategorySelection"}}};
    }

    explicit BookmarkSummarizationServiceError(Case kind) : case_(kind) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("BookmarkSummarizationServiceError"); }
    QString caseName() const override { return toRaw(case_); }
    QString errorDescription() const
    {
        return case_ == Case::noAvailableCategories
            ? QStringLiteral("No active categories are available for AI processing.")
            : QStringLiteral("The AI category selection is no longer valid.");
    }

    friend bool operator==(const BookmarkSummarizationServiceError& a, const BookmarkSummarizationServiceError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
