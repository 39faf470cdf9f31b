#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// Why a bookmark could not be summarised again.
class BookmarkResummarizationError final : public Error {
public:
    enum class Case { ineligible, insufficientContent };

    explicit BookmarkResummarizationError(Case kind) : case_(kind) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("BookmarkResummarizationError"); }
    QString caseName() const override;

private:
    Case case_;
};

}  // namespace pellora
