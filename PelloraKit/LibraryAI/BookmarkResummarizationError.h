#pragma once

#include "PelloraKit/Library/ClassifiedProcessingError.h"
#include "platform/foundation/CaseError.h"

namespace pellora {

enum class BookmarkResummarizationErrorCase { ineligible, insufficientContent };
constexpr std::array<RawName<BookmarkResummarizationErrorCase>, 2> rawNames(BookmarkResummarizationErrorCase)
{
    using Case = BookmarkResummarizationErrorCase;
    return {{{Case::ineligible, "ineligible"}, {Case::insufficientContent, "insufficientContent"}}};
}

// Why a bookmark could not be summarised again.
class BookmarkResummarizationError final : public CaseError<BookmarkResummarizationErrorCase>,
                                           public ClassifiedProcessingError {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("BookmarkResummarizationError"); }
    BookmarkProcessingFailure::Kind processingFailureKind() const override
    {
        return errorCase() == Case::insufficientContent ? BookmarkProcessingFailure::Kind::insufficientContent
                                                        : BookmarkProcessingFailure::Kind::unknown;
    }
};

}  // namespace pellora
