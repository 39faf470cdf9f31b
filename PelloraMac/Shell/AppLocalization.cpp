#include "PelloraMac/Shell/AppLocalization.h"

#include "PelloraMac/Shell/AppEnvironment.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/RawStringCatalog.h"

// The catalog is embedded in this static library; its resources must be registered explicitly.
static void registerAppResources()
{
    Q_INIT_RESOURCE(PelloraMac);
}

namespace pellora::AppLocalization {

const QString& appBundlePath()
{
    static const QString path = [] {
        registerAppResources();
        return AppEnvironment::defaultBundlePath;
    }();
    return path;
}

namespace {

std::optional<qint64> pluralCount(const std::vector<LocalizationValue::Argument>& arguments)
{
    for (const auto& argument : arguments) {
        if (const auto* number = std::get_if<qint64>(&argument))
            return *number;
    }
    return std::nullopt;
}

}  // namespace

QString localized(const LocalizationValue& value, const std::optional<Locale>& locale)
{
    return localized(value, locale, appBundlePath());
}

QString localized(const LocalizationValue& value, const std::optional<Locale>& locale, const QString& bundlePath)
{
    const Locale chosen = locale ? *locale : processLocaleProvider()->currentLocale();
    const auto catalog = RawStringCatalog::catalog(bundlePath);
    if (!catalog)
        return KitLocalization::formatted(value.key, value.arguments, chosen);
    // The locale's own languages first; for no locale, then the catalog's default (the first
    // preferred language), with the source language last either way.
    QStringList languages = catalog->languageCandidates(chosen);
    if (!locale) {
        languages.removeLast();
        languages += catalog->languageCandidates(std::nullopt);
    }
    const QString text = catalog->text(value.key, languages, pluralCount(value.arguments)).value_or(value.key);
    return KitLocalization::formatted(text, value.arguments, chosen);
}

QString localized(const char* key, const std::optional<Locale>& locale)
{
    return localized(LocalizationValue{QString::fromUtf8(key)}, locale);
}

}  // namespace pellora::AppLocalization
