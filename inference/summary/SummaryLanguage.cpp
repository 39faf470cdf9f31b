/*
 * Walks the preferred identifiers in order and stops at the first with a supported prefix, so an
 * unsupported one such as "fr-FR" is passed over and a later "ko-KR" still decides.
 */
#include "inference/summary/SummaryLanguage.h"

#include "platform/foundation/Text.h"

namespace pellora {

SummaryLanguage preferredSummaryLanguage(const QStringList& preferredLanguages)
{
    for (const QString& identifier : preferredLanguages) {
        const QString lower = Text::lowercased(identifier);
        if (lower.startsWith(u"ja"))
            return SummaryLanguage::japanese;
        if (lower.startsWith(u"en"))
            return SummaryLanguage::english;
        if (lower.startsWith(u"ko"))
            return SummaryLanguage::korean;
        if (lower.startsWith(u"zh")) {
            // The identifier is already lower-cased, so "zh-HK" is tested as "zh-hk" and matches
            // "-hk".
            const bool traditional
                = lower.contains(u"hant") || lower.contains(u"-tw") || lower.contains(u"-hk") || lower.contains(u"-mo");
            return traditional ? SummaryLanguage::traditionalChinese : SummaryLanguage::simplifiedChinese;
        }
    }
    return SummaryLanguage::japanese;
}

}  // namespace pellora
