/*
 * Defines the enrichment failures as an enum with raw names, and an error class that gives each
 * case a localized text and a failure kind.
 */
#pragma once

#include "PelloraKit/Library/ClassifiedProcessingError.h"
#include "PelloraKit/Library/LocalizedError.h"
#include "platform/foundation/CaseError.h"

namespace pellora {

enum class EnrichmentErrorCase { invalidURL, emptyExtractedText };
// A new case needs an entry here and a larger array size.
constexpr std::array<RawName<EnrichmentErrorCase>, 2> rawNames(EnrichmentErrorCase)
{
    using Case = EnrichmentErrorCase;
    return {{{Case::invalidURL, "invalidURL"}, {Case::emptyExtractedText, "emptyExtractedText"}}};
}

// Why article enrichment could not give a bookmark its text.
class EnrichmentError final : public CaseError<EnrichmentErrorCase>,
                              public LocalizedError,
                              public ClassifiedProcessingError {
public:
    using CaseError::CaseError;

    // The kit text of "error.enrichment.<case>" in the current locale.
    QString errorDescription() const override;
    // Only missing text is reported as insufficient content; invalidURL, like a case added later
    // without its own branch, comes out as unknown.
    BookmarkProcessingFailure::Kind processingFailureKind() const override
    {
        return errorCase() == Case::emptyExtractedText ? BookmarkProcessingFailure::Kind::insufficientContent
                                                       : BookmarkProcessingFailure::Kind::unknown;
    }

    QString typeName() const override { return QStringLiteral("EnrichmentError"); }
};

}  // namespace pellora
