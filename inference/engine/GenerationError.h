#pragma once

#include "platform/foundation/CaseError.h"

#include <QString>

namespace pellora {

enum class GenerationErrorCase {
    emptyPrompt,      // the rendered prompt encodes to no tokens
    invalidToken,     // a token id outside the model's vocabulary
    tokenizerFailed,  // rendering or encoding the prompt failed
};
constexpr std::array<RawName<GenerationErrorCase>, 3> rawNames(GenerationErrorCase)
{
    using Case = GenerationErrorCase;
    return {{{Case::emptyPrompt, "emptyPrompt"},
             {Case::invalidToken, "invalidToken"},
             {Case::tokenizerFailed, "tokenizerFailed"}}};
}

// A generation that cannot run or cannot go on.
class GenerationError final : public CaseError<GenerationErrorCase, QString> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("GenerationError"); }
    QString debugDescription() const override { return describedWithDetail(); }
};

}  // namespace pellora
