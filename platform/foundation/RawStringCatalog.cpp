/*
 * Loads a bundle's string catalog into tables of plain and plural texts per key and looks texts up
 * by language. catalog() caches the results of load(), which parses the JSON and passes it to
 * decodeCatalog(). localizedString() turns a locale into a list of candidate languages and hands
 * it to text(), which settles on the first language with a usable text. For lookups with a count,
 * ICU's plural rules choose the form.
 */
#include "platform/foundation/RawStringCatalog.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/LocaleProvider.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unicode/uenum.h>
#include <unicode/upluralrules.h>

namespace pellora {

namespace {

// Keyed by the path exactly as given, so two spellings of one directory are loaded separately. A
// null value records a load that failed.
struct CatalogCache {
    std::mutex lock;
    QHash<QString, std::shared_ptr<const RawStringCatalog>> byBundlePath;
};

CatalogCache& catalogCache()
{
    static CatalogCache cache;
    return cache;
}

// The category names a catalog may use; decodePlural() passes over any other key.
constexpr std::array<std::string_view, 6> pluralCategoryNames{"zero", "one", "two", "few", "many", "other"};

// "variations" → "plural" → category → "stringUnit" → "value". Unknown categories and forms without
// a string unit (device variations inside a plural) are skipped; without "other" there is no text.
std::optional<RawStringCatalog::PluralForms> decodePlural(const JsonReader& plural)
{
    RawStringCatalog::PluralForms forms;
    for (const auto& [category, form] : plural.members()) {
        const std::string name = category.toStdString();
        if (std::find(pluralCategoryNames.begin(), pluralCategoryNames.end(), name) == pluralCategoryNames.end())
            continue;
        if (auto unit = form.presentMember("stringUnit"))
            forms.insert(category, unit->required<QString>("value"));
    }
    if (!forms.contains(QStringLiteral("other")))
        return std::nullopt;
    return forms;
}

struct PluralRulesCloser {
    void operator()(UPluralRules* rules) const { uplrules_close(rules); }
};
using PluralRules = std::unique_ptr<UPluralRules, PluralRulesCloser>;

// Lets a unique_ptr release the ICU enumeration on each way out of pluralCategories().
struct EnumerationCloser {
    void operator()(UEnumeration* enumeration) const { uenum_close(enumeration); }
};

// Null when ICU reports a failure, which callers answer with "other". ICU's warnings, such as a
// fallback to another locale, still count as success.
PluralRules pluralRules(const QString& language)
{
    UErrorCode status = U_ZERO_ERROR;
    PluralRules rules(uplrules_open(Locale::fromIdentifier(language).identifier().toUtf8().constData(), &status));
    return U_SUCCESS(status) ? std::move(rules) : nullptr;
}

// An Error thrown for any entry reaches load(), so one malformed entry makes the whole catalog
// absent.
RawStringCatalog decodeCatalog(const JsonReader& in)
{
    RawStringCatalog catalog;
    catalog.sourceLanguage = in.required<QString>("sourceLanguage");
    for (const auto& [key, entryIn] : in.member("strings").members()) {
        RawStringCatalog::StringEntry entry;
        if (auto localizations = entryIn.presentMember("localizations")) {
            for (const auto& [language, localization] : localizations->members()) {
                // Device variations have no text here: that language counts as missing.
                if (auto unit = localization.presentMember("stringUnit")) {
                    // A plain text wins over variations, so a language goes into one of the two
                    // tables, not both.
                    entry.localizations.insert(TextKey(language), unit->required<QString>("value"));
                } else if (auto variations = localization.presentMember("variations")) {
                    if (auto plural = variations->presentMember("plural")) {
                        if (auto forms = decodePlural(*plural))
                            entry.plurals.insert(TextKey(language), std::move(*forms));
                    }
                }
            }
        }
        // A key without localizations is stored too: the catalog then contains the key, but text()
        // finds nothing for it.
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
    // The test is on the iterator, not the pointer, so a cached null is returned as well and a
    // failed load is not tried again.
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
    // readAll() reports no failure of its own and may return partial data, so the file's error
    // state is checked before parsing.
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

std::optional<QString> RawStringCatalog::text(const QString& key, const QStringList& languages,
                                              std::optional<qint64> count) const
{
    const auto entry = strings.constFind(TextKey(key));
    if (entry == strings.constEnd())
        return std::nullopt;
    // The order of the languages decides before the kind of text does. For "de", "en" and a count,
    // a plural text in "de" is taken even when "en" has a plain one.
    for (const QString& language : languages) {
        const TextKey languageKey(language);
        if (auto found = entry->localizations.constFind(languageKey); found != entry->localizations.constEnd())
            return *found;
        // Without a count a language that only varies by count has no text: the next one is tried.
        const auto plural = entry->plurals.constFind(languageKey);
        if (!count || plural == entry->plurals.constEnd())
            continue;
        // An explicit zero form is the catalog's choice even where the language's rules have no
        // zero category ("No items" in English).
        if (*count == 0) {
            if (auto zero = plural->constFind(QStringLiteral("zero")); zero != plural->constEnd())
                return *zero;
        }
        // In Polish a count of 3 selects "few"; if the catalog has no such form, the text falls
        // through to "other".
        if (auto form = plural->constFind(pluralCategory(language, *count)); form != plural->constEnd())
            return *form;
        // decodePlural() drops any set without "other", so a decoded catalog has a text here.
        return plural->value(QStringLiteral("other"));
    }
    return std::nullopt;
}

// The rules are opened anew on each call and closed on return; unknown rules or a failed selection
// give "other".
QString RawStringCatalog::pluralCategory(const QString& language, qint64 count)
{
    const PluralRules rules = pluralRules(language);
    if (!rules)
        return QStringLiteral("other");
    UChar keyword[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uplrules_select(rules.get(), double(count), keyword, int32_t(std::size(keyword)), &status);
    if (U_FAILURE(status) || length <= 0)
        return QStringLiteral("other");
    // UChar and QChar are both 16-bit UTF-16 units, so the buffer can be read in place. The length
    // is passed explicitly, so no terminator is needed.
    return QString(reinterpret_cast<const QChar*>(keyword), length);
}

QStringList RawStringCatalog::pluralCategories(const QString& language)
{
    QStringList categories;
    const PluralRules rules = pluralRules(language);
    if (!rules)
        return {QStringLiteral("other")};
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UEnumeration, EnumerationCloser> keywords(uplrules_getKeywords(rules.get(), &status));
    if (U_FAILURE(status) || !keywords)
        return {QStringLiteral("other")};
    int32_t length = 0;
    // ICU returns null at the end of the list, which ends the loop; `length` is set anew for each
    // keyword.
    while (const char* keyword = uenum_next(keywords.get(), &length, &status)) {
        if (U_FAILURE(status))
            break;
        categories << QString::fromLatin1(keyword, length);
    }
    // Keeps the promise that "other" is in the result, even when the enumeration stopped early.
    if (!categories.contains(QStringLiteral("other")))
        categories << QStringLiteral("other");
    return categories;
}

std::optional<QString> RawStringCatalog::localizedString(const QString& key, const std::optional<Locale>& locale) const
{
    // An unknown key returns before the candidate list is built, which spares the locale work.
    if (!strings.contains(TextKey(key)))
        return std::nullopt;
    // No count is passed, so languages that have only plural forms are skipped here.
    return text(key, languageCandidates(locale));
}

QStringList RawStringCatalog::languageCandidates(const std::optional<Locale>& locale) const
{
    // The source language is the starting choice and stays in place when there is neither a locale
    // nor a preferred language.
    Locale chosen = Locale::fromIdentifier(sourceLanguage);
    if (locale) {
        chosen = *locale;
    } else if (const QStringList preferred = processLocaleProvider()->preferredLanguages(); !preferred.isEmpty()) {
        chosen = Locale::fromIdentifier(preferred.first());
    }
    // Catalog keys join subtags with hyphens, so underscores are replaced first. For "pt_BR" from
    // a source language "en" the list becomes "pt-BR", "pt-Latn", "pt", "en".
    QStringList candidates{QString(chosen.identifier()).replace(QLatin1Char('_'), QLatin1Char('-'))};
    const QStringList pieces = QString(chosen.maximized().identifier())
                                   .replace(QLatin1Char('_'), QLatin1Char('-'))
                                   .split(QLatin1Char('-'), Qt::SkipEmptyParts);
    // The maximized identifier has the likely script as its second piece; with a single piece
    // there is no script to add.
    if (pieces.size() >= 2)
        candidates << pieces[0] + QLatin1Char('-') + pieces[1];
    if (auto language = chosen.languageCode())
        candidates << *language;
    // Comes last as the final fallback. It may repeat an earlier candidate, which only costs
    // text() a second lookup.
    candidates << sourceLanguage;
    return candidates;
}

}  // namespace pellora
