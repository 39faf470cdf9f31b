/*
 * Gives a processing status its sort position and its localised label; the ranks are spelled out
 * because they differ from declaration order, where ready comes second but ranks last.
 */
#include "PelloraKit/Library/ProcessingStatus.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

qint64 sortRank(ProcessingStatus value)
{
    switch (value) {
    case ProcessingStatus::pending: return 0;
    case ProcessingStatus::failed: return 1;
    case ProcessingStatus::insufficient: return 2;
    case ProcessingStatus::ready: return 3;
    }
    return 0;
}

QString localizedName(ProcessingStatus value)
{
    return KitLocalization::localized(LocalizationValue{QStringLiteral("processingStatus.") + toRaw(value)});
}

}  // namespace pellora
