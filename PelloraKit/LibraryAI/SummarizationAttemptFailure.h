#pragma once

#include "PelloraKit/Library/LocalizedError.h"
#include "platform/foundation/CaseError.h"

#include <exception>

namespace pellora {

enum class SummarizationAttemptFailureCase { other, inputTooLarge, unsupportedLanguage, refused };
constexpr std::array<RawName<SummarizationAttemptFailureCase>, 4> rawNames(SummarizationAttemptFailureCase)
{
    using Case = SummarizationAttemptFailureCase;
    return {{{Case::other, "other"},
             {Case::inputTooLarge, "inputTooLarge"},
             {Case::unsupportedLanguage, "unsupportedLanguage"},
             {Case::refused, "refused"}}};
}

// How one generation attempt of the retry ladder failed. Equal by case alone: two `other`
// failures are equal whatever they carry.
class SummarizationAttemptFailure final : public CaseError<SummarizationAttemptFailureCase>, public LocalizedError {
public:
    using CaseError::CaseError;
    // Any failure the ladder does not classify.
    static SummarizationAttemptFailure other(std::exception_ptr underlying)
    {
        SummarizationAttemptFailure failure(Case::other);
        failure.underlying_ = std::move(underlying);
        return failure;
    }

    // The error of `other`; null for the other cases.
    const std::exception_ptr& underlying() const { return underlying_; }

    QString typeName() const override { return QStringLiteral("SummarizationAttemptFailure"); }
    // The kit text of "error.summarization.<case>"; for `other`, the underlying error's own.
    QString errorDescription() const override;

private:
    std::exception_ptr underlying_;
};

}  // namespace pellora
