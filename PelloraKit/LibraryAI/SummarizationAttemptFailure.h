#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <exception>

namespace pellora {

// How one generation attempt of the retry ladder failed. Equal by case alone: two `other`
// failures are equal whatever they carry.
class SummarizationAttemptFailure final : public Error {
public:
    enum class Case { other, inputTooLarge, unsupportedLanguage, refused };
    friend constexpr std::array<RawName<Case>, 4> rawNames(Case)
    {
        return {{{Case::other, "other"},
                 {Case::inputTooLarge, "inputTooLarge"},
                 {Case::unsupportedLanguage, "unsupportedLanguage"},
                 {Case::refused, "refused"}}};
    }

    explicit SummarizationAttemptFailure(Case kind) : case_(kind) {}
    // Any failure the ladder does not classify.
    static SummarizationAttemptFailure other(std::exception_ptr underlying)
    {
        SummarizationAttemptFailure failure(Case::other);
        failure.underlying_ = std::move(underlying);
        return failure;
    }

    Case errorCase() const { return case_; }
    // The error of `other`; null for the other cases.
    const std::exception_ptr& underlying() const { return underlying_; }

    QString typeName() const override { return QStringLiteral("SummarizationAttemptFailure"); }
    QString caseName() const override { return toRaw(case_); }
    // The kit text of "error.summarization.<case>"; for `other`, the underlying error's own.
    QString errorDescription() const;

    friend bool operator==(const SummarizationAttemptFailure& a, const SummarizationAttemptFailure& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
    std::exception_ptr underlying_;
};

}  // namespace pellora
