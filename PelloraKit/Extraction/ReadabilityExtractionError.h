#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// The readability engine answered with nothing at all for a page.
class ReadabilityExtractionError final : public Error {
public:
    enum class Case { nullResult };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case) { return {{{Case::nullResult, "nullResult"}}}; }

    explicit ReadabilityExtractionError(Case kind = Case::nullResult) : case_(kind) {}
    Case errorCase() const { return case_; }

    // The kit text of "error.readability.nullResult" in the current locale.
    QString errorDescription() const;

    QString typeName() const override { return QStringLiteral("ReadabilityExtractionError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const ReadabilityExtractionError& a, const ReadabilityExtractionError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
