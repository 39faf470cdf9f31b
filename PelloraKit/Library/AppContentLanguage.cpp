#include "PelloraKit/Library/AppContentLanguage.h"

#include "platform/foundation/Text.h"

namespace pellora {

namespace {

struct LanguageRow {
    const char* raw;
    const char* englishName;
    const char* acceptLanguage;
};

constexpr std::array<LanguageRow, 5> rows{{
    {"en", "English", "en"},
    {"ja", "Japanese", "ja,en;q=0.8"},
    {"zh-Hans", "Simplified Chinese", "zh-Hans,zh;q=0.9,en;q=0.8"},
    {"zh-Hant", "Traditional Chinese", "zh-Hant,zh;q=0.9,en;q=0.8"},
    {"ko", "Korean", "ko,en;q=0.8"},
}};

const LanguageRow& row(AppContentLanguage value)
{
    return rows[size_t(value)];
}

}  // namespace

QString toRaw(AppContentLanguage value)
{
    return QLatin1String(row(value).raw);
}
template <>
std::optional<AppContentLanguage> fromRaw<AppContentLanguage>(const QString& raw)
{
    const QString composed = Text::nfc(raw);
    for (AppContentLanguage language : allAppContentLanguages)
        if (composed == QLatin1String(row(language).raw))
            return language;
    return std::nullopt;
}

namespace ContentLanguage {

AppContentLanguage fromPreferredLanguages(const QStringList& preferredLanguages)
{
    for (const QString& identifier : preferredLanguages) {
        const Locale locale = Locale::fromIdentifier(identifier);
        const std::optional<QString> code = locale.languageCode();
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
