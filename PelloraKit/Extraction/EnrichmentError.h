#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// Why article enrichment could not give a bookmark its text.
class EnrichmentError final : public Error {
public:
    enum class Case { invalidURL, emptyExtractedText };

    explicit EnrichmentError(Case kind) : case_(kind) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("EnrichmentError"); }
    QString caseName() const override;

private:
    Case case_;
};

}  // namespace pellora
