#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why the summariser produced no summary. Equal by case and, for `generationFailed`, message.
class SummarizerError final : public Error {
public:
    enum class Case { generationFailed, unavailable, emptySourceText, safetyPolicyRefused };
    friend constexpr std::array<RawName<Case>, 4> rawNames(Case)
    {
        return {{{Case::generationFailed, "generationFailed"},
                 {Case::unavailable, "unavailable"},
                 {Case::emptySourceText, "emptySourceText"},
                 {Case::safetyPolicyRefused, "safetyPolicyRefused"}}};
    }

    explicit SummarizerError(Case kind, QString message = {}) : case_(kind), message_(std::move(message)) {}
    static SummarizerError generationFailed(QString message)
    {
        return SummarizerError(Case::generationFailed, std::move(message));
    }

    Case errorCase() const { return case_; }
    // The message of `generationFailed`.
    const QString& message() const { return message_; }

    QString typeName() const override { return QStringLiteral("SummarizerError"); }
    QString caseName() const override { return toRaw(case_); }
    // The kit text of "error.summarizer.<key>" in the current locale; generationFailed's key is
    // "error.summarizer.generationFailed %@", filled with the message.
    QString errorDescription() const;

    friend bool operator==(const SummarizerError& a, const SummarizerError& b)
    {
        return a.case_ == b.case_ && (a.case_ != Case::generationFailed || a.message_ == b.message_);
    }

private:
    Case case_;
    QString message_;
};

}  // namespace pellora
