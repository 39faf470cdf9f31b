#pragma once

#include "PelloraKit/Library/ClassifiedProcessingError.h"
#include "PelloraKit/Library/LocalizedError.h"
#include "platform/foundation/CaseError.h"

namespace pellora {

enum class SummarizerErrorCase { generationFailed, unavailable, emptySourceText, safetyPolicyRefused };
constexpr std::array<RawName<SummarizerErrorCase>, 4> rawNames(SummarizerErrorCase)
{
    using Case = SummarizerErrorCase;
    return {{{Case::generationFailed, "generationFailed"},
             {Case::unavailable, "unavailable"},
             {Case::emptySourceText, "emptySourceText"},
             {Case::safetyPolicyRefused, "safetyPolicyRefused"}}};
}

// Why the summariser produced no summary. Equal by case and, for `generationFailed`, message.
class SummarizerError final : public CaseError<SummarizerErrorCase, QString>,
                              public LocalizedError,
                              public ClassifiedProcessingError {
public:
    using CaseError::CaseError;
    static SummarizerError generationFailed(QString message)
    {
        return SummarizerError(Case::generationFailed, std::move(message));
    }

    // The message of `generationFailed`.
    const QString& message() const { return detail(); }

    QString typeName() const override { return QStringLiteral("SummarizerError"); }
    // The kit text of "error.summarizer.<key>" in the current locale; generationFailed's key is
    // "error.summarizer.generationFailed %@", filled with the message.
    QString errorDescription() const override;
    BookmarkProcessingFailure::Kind processingFailureKind() const override;

    friend bool operator==(const SummarizerError& a, const SummarizerError& b)
    {
        return a.errorCase() == b.errorCase()
            && (a.errorCase() != Case::generationFailed || a.message() == b.message());
    }
};

}  // namespace pellora
