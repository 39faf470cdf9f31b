#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QString>

namespace pellora {

// A generation that cannot run or cannot go on.
class GenerationError final : public Error {
public:
    enum class Case {
        emptyPrompt,      // the rendered prompt encodes to no tokens
        invalidToken,     // a token id outside the model's vocabulary
        tokenizerFailed,  // rendering or encoding the prompt failed
    };
    friend constexpr std::array<RawName<Case>, 3> rawNames(Case)
    {
        return {{{Case::emptyPrompt, "emptyPrompt"},
                 {Case::invalidToken, "invalidToken"},
                 {Case::tokenizerFailed, "tokenizerFailed"}}};
    }

    GenerationError(Case errorCase, QString detail);
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("GenerationError"); }
    QString caseName() const override { return toRaw(case_); }
    QString debugDescription() const override;

private:
    Case case_;
    QString detail_;
};

}  // namespace pellora
