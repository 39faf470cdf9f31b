#pragma once

#include "platform/foundation/Locale.h"
#include "platform/foundation/RawValue.h"

#include <QStringList>
#include <array>

namespace pellora {

// The language the library prefers its content in (pages, summaries, category names).
enum class AppContentLanguage { en, ja, zhHans, zhHant, ko };

// The raw text is also the language's identifier.
constexpr std::array<RawName<AppContentLanguage>, 5> rawNames(AppContentLanguage)
{
    return {{{AppContentLanguage::en, "en"},
             {AppContentLanguage::ja, "ja"},
             {AppContentLanguage::zhHans, "zh-Hans"},
             {AppContentLanguage::zhHant, "zh-Hant"},
             {AppContentLanguage::ko, "ko"}}};
}

namespace ContentLanguage {

// The first identifier whose language is one of the five decides; `en` when none does. Chinese
// without an explicit script takes the region's likely script (zh-TW is Traditional).
AppContentLanguage fromPreferredLanguages(const QStringList& preferredLanguages);
QString identifier(AppContentLanguage value);
Locale locale(AppContentLanguage value);
QString englishName(AppContentLanguage value);
QString acceptLanguageValue(AppContentLanguage value);

}  // namespace ContentLanguage

}  // namespace pellora
