#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// The readability engine answered with nothing at all for a page.
class ReadabilityExtractionError final : public Error {
public:
    enum class Case { nullResult };

    explicit ReadabilityExtractionError(Case kind = Case::nullResult) : case_(kind) {}
    Case errorCase() const { return case_; }

    // The kit text of "error.readability.nullResult" in the current locale.
    QString errorDescription() const;

    QString typeName() const override { return QStringLiteral("ReadabilityExtractionError"); }
    QString caseName() const override { return QStringLiteral("nullResult"); }

    friend bool operator==(const ReadabilityExtractionError& a, const ReadabilityExtractionError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
