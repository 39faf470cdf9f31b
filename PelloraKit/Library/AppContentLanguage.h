#pragma once

#include "platform/foundation/Locale.h"
#include "platform/foundation/RawValue.h"

#include <QStringList>
#include <array>

namespace pellora {

// The language the library prefers its content in (pages, summaries, category names).
enum class AppContentLanguage { en, ja, zhHans, zhHant, ko };

inline constexpr std::array<AppContentLanguage, 5> allAppContentLanguages{
    AppContentLanguage::en, AppContentLanguage::ja, AppContentLanguage::zhHans, AppContentLanguage::zhHant,
    AppContentLanguage::ko};

// "en", "ja", "zh-Hans", "zh-Hant", "ko"; also the language's identifier.
QString toRaw(AppContentLanguage value);
template <>
std::optional<AppContentLanguage> fromRaw<AppContentLanguage>(const QString& raw);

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
