/*
 * Builds a catalog key from a phase's raw text and looks it up in the current locale, so analyzing
 * is described by "processingPhase.analyzing" and "processingPhase.analyzing.detail".
 */
#include "PelloraKit/Library/BookmarkProcessingPhase.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

QString localizedName(BookmarkProcessingPhase value)
{
    return KitLocalization::localized(LocalizationValue{QStringLiteral("processingPhase.") + toRaw(value)});
}

QString localizedDetail(BookmarkProcessingPhase value)
{
    return KitLocalization::localized(
        LocalizationValue{QStringLiteral("processingPhase.") + toRaw(value) + QStringLiteral(".detail")});
}

}  // namespace pellora
