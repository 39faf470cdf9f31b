/*
 * Looks up the user text by a key made of a fixed prefix and the case name.
 */
#include "PelloraKit/Extraction/EnrichmentError.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

QString EnrichmentError::errorDescription() const
{
    return KitLocalization::localized(LocalizationValue{QStringLiteral("error.enrichment.") + caseName()});
}

}  // namespace pellora
