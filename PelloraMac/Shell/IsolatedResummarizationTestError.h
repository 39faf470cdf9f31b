#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// A re-summarisation test run handed the summariser something other than the seeded bookmark's
// title with the re-summarisation extractor's text.
class IsolatedResummarizationTestError final : public Error {
public:
    enum class Case { unexpectedTitle, unexpectedSourceText };
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::unexpectedTitle, "unexpectedTitle"}, {Case::unexpectedSourceText, "unexpectedSourceText"}}};
    }

    explicit IsolatedResummarizationTestError(Case kind) : case_(kind) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("IsolatedResummarizationTestError"); }
    QString caseName() const override { return toRaw(case_); }

private:
    Case case_;
};

}  // namespace pellora
