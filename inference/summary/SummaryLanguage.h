#pragma once

#include "platform/foundation/RawValue.h"

#include <QStringList>
#include <array>

namespace pellora {

// The language a summary and its tags are written in. The raw text is the stored and exchanged
// form (settings, requests, prompt revisions); it is matched exactly and case-sensitively. The
// type carries no display text: the settings UI labels the cases itself.
enum class SummaryLanguage {
    article,  // whatever language the article is written in
    japanese,
    english,
    simplifiedChinese,
    traditionalChinese,
    korean,
};

constexpr std::array<RawName<SummaryLanguage>, 6> rawNames(SummaryLanguage)
{
    return {{{SummaryLanguage::article, "auto"},
             {SummaryLanguage::japanese, "ja"},
             {SummaryLanguage::english, "en"},
             {SummaryLanguage::simplifiedChinese, "zh-Hans"},
             {SummaryLanguage::traditionalChinese, "zh-Hant"},
             {SummaryLanguage::korean, "ko"}}};
}

// The summary language for the user's preferred languages (BCP-47 identifiers, most preferred
// first, as LocaleProvider::preferredLanguages gives them); never `article`. The first identifier
// that starts with "ja", "en", "ko" or "zh" (in any letter case) decides; a Chinese one is
// traditional when it contains "hant", "-tw", "-hk" or "-mo", else simplified. Without a match
// the result is Japanese. A POSIX name such as "zh_TW" reads as simplified: pass BCP-47.
SummaryLanguage preferredSummaryLanguage(const QStringList& preferredLanguages);

}  // namespace pellora
