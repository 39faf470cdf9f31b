/*
 * Looks up the error's text by its key on each call and keeps no copy.
 */
#include "PelloraKit/Extraction/ReadabilityExtractionError.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

QString ReadabilityExtractionError::errorDescription() const
{
    return KitLocalization::localized(LocalizationValue{QStringLiteral("error.readability.nullResult")});
}

}  // namespace pellora
