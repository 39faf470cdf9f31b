#pragma once

#include "PelloraKit/Library/LocalizedError.h"
#include "platform/foundation/CaseError.h"

namespace pellora {

enum class ReadabilityExtractionErrorCase { nullResult };
constexpr std::array<RawName<ReadabilityExtractionErrorCase>, 1> rawNames(ReadabilityExtractionErrorCase)
{
    using Case = ReadabilityExtractionErrorCase;
    return {{{Case::nullResult, "nullResult"}}};
}

// The readability engine answered with nothing at all for a page.
class ReadabilityExtractionError final : public CaseError<ReadabilityExtractionErrorCase>, public LocalizedError {
public:
    explicit ReadabilityExtractionError(Case kind = Case::nullResult) : CaseError(kind) {}

    // The kit text of "error.readability.nullResult" in the current locale.
    QString errorDescription() const override;

    QString typeName() const override { return QStringLiteral("ReadabilityExtractionError"); }
};

}  // namespace pellora
