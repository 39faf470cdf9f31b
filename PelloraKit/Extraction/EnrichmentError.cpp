#include "PelloraKit/Extraction/EnrichmentError.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

QString EnrichmentError::caseName() const
{
    return case_ == Case::invalidURL ? QStringLiteral("invalidURL") : QStringLiteral("emptyExtractedText");
}

QString EnrichmentError::errorDescription() const
{
    return KitLocalization::localized(LocalizationValue{QStringLiteral("error.enrichment.") + caseName()});
}

}  // namespace pellora
