#include "platform/foundation/RawStringCatalog.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/LocaleProvider.h"

#include <QFile>
#include <mutex>

namespace pellora {

namespace {

struct CatalogCache {
    std::mutex lock;
    QHash<QString, std::shared_ptr<const RawStringCatalog>> byBundlePath;
};

CatalogCache& catalogCache()
{
    static CatalogCache cache;
    return cache;
}

RawStringCatalog decodeCatalog(const JsonReader& in)
{
    RawStringCatalog catalog;
    catalog.sourceLanguage = in.required<QString>("sourceLanguage");
    for (const auto& [key, entryIn] : in.member("strings").members()) {
        RawStringCatalog::StringEntry entry;
        if (auto localizations = entryIn.presentMember("localizations")) {
            for (const auto& [language, localization] : localizations->members()) {
                // Plural and device variations have no string unit: that language counts as missing.
                if (auto unit = localization.presentMember("stringUnit"))
                    entry.localizations.insert(TextKey(language), unit->required<QString>("value"));
            }
        }
        catalog.strings.insert(TextKey(key), std::move(entry));
    }
    return catalog;
}

}  // namespace

std::shared_ptr<const RawStringCatalog> RawStringCatalog::catalog(const QString& bundlePath)
{
    CatalogCache& cache = catalogCache();
    // Held across the load, so concurrent first lookups wait for one read of the file.
    std::lock_guard guard(cache.lock);
    if (auto found = cache.byBundlePath.constFind(bundlePath); found != cache.byBundlePath.constEnd())
        return *found;
    auto loaded = load(bundlePath);
    cache.byBundlePath.insert(bundlePath, loaded);
    return loaded;
}

std::shared_ptr<const RawStringCatalog> RawStringCatalog::load(const QString& bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Localizable.xcstrings"));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return nullptr;
    try {
        const JsonValue document = Json::parse(data);
        const JsonReader reader(document);
        if (!document.is_object())
            reader.failTypeMismatch("Dictionary<String, Any>");
        return std::make_shared<const RawStringCatalog>(decodeCatalog(reader));
    } catch (const Error&) {
        return nullptr;
    }
}

std::optional<QString> RawStringCatalog::text(const QString& key, const QStringList& languages) const
{
    const auto entry = strings.constFind(TextKey(key));
    if (entry == strings.constEnd())
        return std::nullopt;
    for (const QString& language : languages) {
        if (auto found = entry->localizations.constFind(TextKey(language)); found != entry->localizations.constEnd())
            return *found;
    }
    return std::nullopt;
}

std::optional<QString> RawStringCatalog::localizedString(const QString& key, const std::optional<Locale>& locale) const
{
    if (!strings.contains(TextKey(key)))
        return std::nullopt;
    return text(key, languageCandidates(locale));
}

QStringList RawStringCatalog::languageCandidates(const std::optional<Locale>& locale) const
{
    Locale chosen = Locale::fromIdentifier(sourceLanguage);
    if (locale) {
        chosen = *locale;
    } else if (const QStringList preferred = processLocaleProvider()->preferredLanguages(); !preferred.isEmpty()) {
        chosen = Locale::fromIdentifier(preferred.first());
    }
    QStringList candidates{QString(chosen.identifier()).replace(QLatin1Char('_'), QLatin1Char('-'))};
    const QStringList pieces = QString(chosen.maximized().identifier())
                                   .replace(QLatin1Char('_'), QLatin1Char('-'))
                                   .split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.size() >= 2)
        candidates << pieces[0] + QLatin1Char('-') + pieces[1];
    if (auto language = chosen.languageCode())
        candidates << *language;
    candidates << sourceLanguage;
    return candidates;
}

}  // namespace pellora
