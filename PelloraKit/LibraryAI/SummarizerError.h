#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why the summariser produced no summary.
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

private:
    Case case_;
    QString message_;
};

}  // namespace pellora
