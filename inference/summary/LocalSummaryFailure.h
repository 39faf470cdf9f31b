#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class LocalSummaryFailureCase {
    modelUnavailable,  // model files missing or not loadable, no model loaded, system model unavailable
    emptyInput,        // the article text is empty once trimmed and cleaned
    invalidOutput,     // the reply was unusable (rejected on the last attempt, or past the reply cap)
    generationFailed,  // any other failure while generating
    busy,              // the engine is already loading or generating
};
constexpr std::array<RawName<LocalSummaryFailureCase>, 5> rawNames(LocalSummaryFailureCase)
{
    using Case = LocalSummaryFailureCase;
    return {{{Case::modelUnavailable, "modelUnavailable"},
             {Case::emptyInput, "emptyInput"},
             {Case::invalidOutput, "invalidOutput"},
             {Case::generationFailed, "generationFailed"},
             {Case::busy, "busy"}}};
}

// The only failures an engine reports to its caller, besides CancellationError. Errors of the
// runtimes underneath never pass: a failed load becomes `modelUnavailable`, a failed generation
// `generationFailed`.
class LocalSummaryFailure final : public CaseError<LocalSummaryFailureCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("LocalSummaryFailure"); }
};

}  // namespace pellora
