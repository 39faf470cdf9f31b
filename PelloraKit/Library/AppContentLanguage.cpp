/*
 * Maps a user's ordered language preferences to one of five content languages and supplies the
 * texts for each. The choice parses each identifier in turn and stops at the first supported
 * language. Names and header values come from one constant table, while identifiers and locales
 * come from the enum's raw text.
 */
#include "PelloraKit/Library/AppContentLanguage.h"

#include "platform/foundation/Text.h"

namespace pellora {

namespace {

struct LanguageRow {
    AppContentLanguage language;
    const char* englishName;
    const char* acceptLanguage;
};

// Weights fall from left to right, so a Japanese request accepts English as second choice at 0.8.
// A new language needs a row here as well as a raw name.
constexpr std::array<LanguageRow, 5> rows{{
    {AppContentLanguage::en, "English", "en"},
    {AppContentLanguage::ja, "Japanese", "ja,en;q=0.8"},
    {AppContentLanguage::zhHans, "Simplified Chinese", "zh-Hans,zh;q=0.9,en;q=0.8"},
    {AppContentLanguage::zhHant, "Traditional Chinese", "zh-Hant,zh;q=0.9,en;q=0.8"},
    {AppContentLanguage::ko, "Korean", "ko,en;q=0.8"},
}};

// A value without a row gets the first one, English, so that row must stay in front.
const LanguageRow& row(AppContentLanguage value)
{
    for (const LanguageRow& candidate : rows)
        if (candidate.language == value)
            return candidate;
    return rows.front();
}

}  // namespace

namespace ContentLanguage {

AppContentLanguage fromPreferredLanguages(const QStringList& preferredLanguages)
{
    for (const QString& identifier : preferredLanguages) {
        const Locale locale = Locale::fromIdentifier(identifier);
        const std::optional<QString> code = locale.languageCode();
        // An identifier without a language code is passed over, as is an unsupported language:
        // "fr" then "ko" gives ko.
        if (!code)
            continue;
        const QString language = Text::lowercased(*code);
        if (language == QLatin1String("ja"))
            return AppContentLanguage::ja;
        if (language == QLatin1String("ko"))
            return AppContentLanguage::ko;
        if (language == QLatin1String("en"))
            return AppContentLanguage::en;
        if (language == QLatin1String("zh")) {
            // An explicit script wins over the region. Plain "zh-TW" has none, so maximizing
            // yields Hant and zhHant; "zh-CN" yields Hans. Any script other than Hant ends as
            // zhHans.
            const std::optional<QString> script
                = locale.scriptCode() ? locale.scriptCode() : locale.maximized().scriptCode();
            return script == QStringLiteral("Hant") ? AppContentLanguage::zhHant : AppContentLanguage::zhHans;
        }
    }
    return AppContentLanguage::en;
}

QString identifier(AppContentLanguage value)
{
    return toRaw(value);
}
Locale locale(AppContentLanguage value)
{
    return Locale::fromIdentifier(toRaw(value));
}
QString englishName(AppContentLanguage value)
{
    return QLatin1String(row(value).englishName);
}
QString acceptLanguageValue(AppContentLanguage value)
{
    return QLatin1String(row(value).acceptLanguage);
}

}  // namespace ContentLanguage

}  // namespace pellora
