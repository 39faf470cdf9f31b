#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// The only failures an engine reports to its caller, besides CancellationError. Errors of the
// runtimes underneath never pass: a failed load becomes `modelUnavailable`, a failed generation
// `generationFailed`.
class LocalSummaryFailure final : public Error {
public:
    enum class Case {
        modelUnavailable,  // model files missing or not loadable, no model loaded, system model unavailable
        emptyInput,        // the article text is empty once trimmed and cleaned
        invalidOutput,     // the reply was unusable (rejected on the last attempt, or past the reply cap)
        generationFailed,  // any other failure while generating
        busy,              // the engine is already loading or generating
    };

    explicit LocalSummaryFailure(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("LocalSummaryFailure"); }
    QString caseName() const override;

    friend bool operator==(const LocalSummaryFailure& a, const LocalSummaryFailure& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

constexpr std::array<RawName<LocalSummaryFailure::Case>, 5> rawNames(LocalSummaryFailure::Case)
{
    using Case = LocalSummaryFailure::Case;
    return {{{Case::modelUnavailable, "modelUnavailable"},
             {Case::emptyInput, "emptyInput"},
             {Case::invalidOutput, "invalidOutput"},
             {Case::generationFailed, "generationFailed"},
             {Case::busy, "busy"}}};
}

}  // namespace pellora
