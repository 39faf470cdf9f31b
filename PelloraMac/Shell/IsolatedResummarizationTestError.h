#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class IsolatedResummarizationTestErrorCase { unexpectedTitle, unexpectedSourceText };
constexpr std::array<RawName<IsolatedResummarizationTestErrorCase>, 2> rawNames(IsolatedResummarizationTestErrorCase)
{
    using Case = IsolatedResummarizationTestErrorCase;
    return {{{Case::unexpectedTitle, "unexpectedTitle"}, {Case::unexpectedSourceText, "unexpectedSourceText"}}};
}

// A re-summarisation test run handed the summariser something other than the seeded bookmark's
// title with the re-summarisation extractor's text.
class IsolatedResummarizationTestError final : public CaseError<IsolatedResummarizationTestErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("IsolatedResummarizationTestError"); }
};

}  // namespace pellora
