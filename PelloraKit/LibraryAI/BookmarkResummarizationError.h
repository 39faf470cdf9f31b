#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why a bookmark could not be summarised again.
class BookmarkResummarizationError final : public Error {
public:
    enum class Case { ineligible, insufficientContent };
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::ineligible, "ineligible"}, {Case::insufficientContent, "insufficientContent"}}};
    }

    explicit BookmarkResummarizationError(Case kind) : case_(kind) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("BookmarkResummarizationError"); }
    QString caseName() const override { return toRaw(case_); }

private:
    Case case_;
};

}  // namespace pellora
