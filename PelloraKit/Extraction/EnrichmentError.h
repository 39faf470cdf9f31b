#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why article enrichment could not give a bookmark its text.
class EnrichmentError final : public Error {
public:
    enum class Case { invalidURL, emptyExtractedText };
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::invalidURL, "invalidURL"}, {Case::emptyExtractedText, "emptyExtractedText"}}};
    }

    explicit EnrichmentError(Case kind) : case_(kind) {}
    Case errorCase() const { return case_; }

    // The kit text of "error.enrichment.<case>" in the current locale.
    QString errorDescription() const;

    QString typeName() const override { return QStringLiteral("EnrichmentError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const EnrichmentError& a, const EnrichmentError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

}  // namespace pellora
