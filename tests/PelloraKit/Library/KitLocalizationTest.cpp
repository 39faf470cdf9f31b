/*
 * Checks how a text key becomes display text: language candidates, loading and caching of the
 * string catalog, the fallback from platform lookup to catalog to the key itself, and the filling
 * of format arguments. Most lookups run against small catalogs written to scratch directories; the
 * shipped catalog is read to confirm its keys and a few translations. Lookups without an explicit
 * locale depend on the process-wide locale provider, so tests that need a certain language install
 * one first. The last tests cover the raw texts, ranking and language choice of the enums whose
 * labels come from these catalogs.
 */
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/Extraction/EnrichmentError.h"
#include "PelloraKit/Extraction/ReadabilityExtractionError.h"
#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/Library/BookmarkProcessingPhase.h"
#include "PelloraKit/Library/ProcessingStatus.h"
#include "platform/foundation/RawStringCatalog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <thread>

namespace pellora {
namespace {

// Fixes the locale settings for one test and restores the environment's afterwards.
struct FixedLocale {
    // The current locale and the preferred languages are set separately because the code under
    // test reads them for different purposes. A test can make the two disagree to see which one a
    // lookup used.
    FixedLocale(const QString& current, QStringList preferred)
    {
        KitLocalization::setLocaleProvider(
            std::make_shared<FixedLocaleProvider>(Locale::fromIdentifier(current), std::move(preferred)));
    }
    // This clears the provider and does not bring back an earlier one, so instances do not nest:
    // when an inner one ends, the settings of the outer one are gone too.
    ~FixedLocale() { KitLocalization::setLocaleProvider(nullptr); }
};

// A bundle directory of its own per test (the catalog cache is keyed by path for the process).
struct CatalogBundle {
    // The file is closed when the constructor returns, so the catalog is completely written before
    // a test can hand the path to a reader.
    explicit CatalogBundle(const QByteArray& catalog)
    {
        // The loader looks for this exact file name inside the directory it is given; tests pass
        // the directory, not the file.
        QFile file(directory.file(QStringLiteral("Localizable.xcstrings")));
        // EXPECT is used because the ASSERT macros return from the enclosing function with a void
        // expression, which does not compile in a constructor.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(catalog);
    }
    QString path() const { return directory.path(); }
    test::ScratchDirectory directory;
};

// Each entry stands for one shape the loader has to accept. "greeting" mixes plain texts, a text
// still marked needs_review, a language with plural variations alone and a tag with a region;
// "onlyFrench" has no text in the source language; "bare" has no localizations at all.
const QByteArray sampleCatalog = R"({
  "sourceLanguage": "en",
  "version": "1.0",
  "strings": {
    "greeting": {"comment": "x", "localizations": {
      "en": {"stringUnit": {"state": "translated", "value": "Hello"}},
      "zh-Hant": {"stringUnit": {"state": "needs_review", "value": "你好"}},
      "ja": {"variations": {"plural": {"one": {"stringUnit": {"value": "x"}}}}},
      "ko-KR": {"stringUnit": {"value": "안녕"}}
    }},
    "onlyFrench": {"localizations": {"fr": {"stringUnit": {"value": "Bonjour"}}}},
    "bare": {}
  }
})";

// Returns an optional because the lookups also accept std::nullopt, which means "use the
// configured locale settings" and not a particular language.
std::optional<Locale> locale(const char* identifier)
{
    return Locale::fromIdentifier(QString::fromLatin1(identifier));
}

// Candidates run from specific to general: the tag as given, language with script, bare language,
// then the catalog's source language. The script is filled in when the identifier has none, so
// zh_TW yields zh-Hant and ja_JP yields ja-Jpan.
TEST(RawStringCatalogTest, LanguageCandidates)
{
    RawStringCatalog catalog;
    catalog.sourceLanguage = QStringLiteral("en");
    EXPECT_EQ(catalog.languageCandidates(locale("zh_TW")), QStringList({"zh-TW", "zh-Hant", "zh", "en"}));
    EXPECT_EQ(catalog.languageCandidates(locale("ja_JP")), QStringList({"ja-JP", "ja-Jpan", "ja", "en"}));
    // Duplicates stay in the list: "en" appears as the tag itself, as the bare language and as the
    // source language. A repeated candidate does not change which text is found first.
    EXPECT_EQ(catalog.languageCandidates(locale("en")), QStringList({"en", "en-Latn", "en", "en"}));
    {
        // Without a locale the first preferred language supplies the candidates. The current
        // locale de_DE contributes nothing, and the final "en" is the source language, as it is in
        // the lists above.
        FixedLocale fixed(QStringLiteral("de_DE"), {QStringLiteral("ko-KR"), QStringLiteral("en")});
        EXPECT_EQ(catalog.languageCandidates(std::nullopt), QStringList({"ko-KR", "ko-Kore", "ko", "en"}));
    }
    // With no preferred languages the result is English; even then the current locale de_DE is not
    // consulted.
    FixedLocale none(QStringLiteral("de_DE"), {});
    EXPECT_EQ(catalog.languageCandidates(std::nullopt), QStringList({"en", "en-Latn", "en", "en"}));
}

TEST(RawStringCatalogTest, LoadsPlainTextsAndSkipsPluralOnlyLanguages)
{
    CatalogBundle bundle(sampleCatalog);
    const auto catalog = RawStringCatalog::catalog(bundle.path());
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->sourceLanguage, QStringLiteral("en"));
    // The candidates are zh-TW, zh-Hant, zh, en; the second one matches. The needs_review state
    // does not keep the text from being served.
    EXPECT_EQ(catalog->localizedString(QStringLiteral("greeting"), locale("zh_TW")), QStringLiteral("你好"));
    // Japanese has only plural variations: the next candidate is the source language.
    EXPECT_EQ(catalog->localizedString(QStringLiteral("greeting"), locale("ja_JP")), QStringLiteral("Hello"));
    // Matches on the first candidate, ko-KR, because the catalog entry carries the same region.
    EXPECT_EQ(catalog->localizedString(QStringLiteral("greeting"), locale("ko_KR")), QStringLiteral("안녕"));
    // The candidates for "ja" end with "en", and the entry has French alone. The result is empty;
    // the lookup does not pick some other available language.
    EXPECT_FALSE(catalog->localizedString(QStringLiteral("onlyFrench"), locale("ja")));
    EXPECT_FALSE(catalog->localizedString(QStringLiteral("bare"), locale("en")));
    // Keys are case-sensitive: "Greeting" does not find "greeting".
    EXPECT_FALSE(catalog->localizedString(QStringLiteral("Greeting"), locale("en")));
}

TEST(RawStringCatalogTest, CatalogIsReadOncePerProcess)
{
    CatalogBundle bundle(sampleCatalog);
    const auto first = RawStringCatalog::catalog(bundle.path());
    // With the file gone, the next catalog() call can succeed only from the cache, and comparing
    // the shared pointers shows that it is the same object. load() goes to the disk and therefore
    // fails.
    QFile::remove(bundle.directory.file(QStringLiteral("Localizable.xcstrings")));
    EXPECT_EQ(RawStringCatalog::catalog(bundle.path()), first);
    EXPECT_FALSE(RawStringCatalog::load(bundle.path()));
}

// Several threads may ask for a path that has not been loaded yet, and all of them must receive
// the same catalog object.
TEST(RawStringCatalogTest, ConcurrentFirstLookupsShareOneLoad)
{
    CatalogBundle bundle(sampleCatalog);
    // Each thread writes its own element and the elements are read after the joins, so the array
    // itself needs no lock.
    std::shared_ptr<const RawStringCatalog> seen[4];
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot, &bundle] { slot = RawStringCatalog::catalog(bundle.path()); });
    for (auto& thread : threads)
        thread.join();
    // Four null pointers would also compare equal, so the first one must be shown to hold a
    // catalog before the comparison means anything.
    ASSERT_TRUE(seen[0]);
    for (const auto& catalog : seen)
        EXPECT_EQ(catalog, seen[0]);
}

TEST(RawStringCatalogTest, DamagedCatalogIsAbsentAsAWhole)
{
    // In order: a stringUnit without a value beside a sound entry, no source language, an array
    // where "strings" must be an object, a bare string where a localization must be an object, and
    // text that is not JSON. One bad entry rejects the whole catalog; sound entries next to it are
    // not kept.
    const QByteArray damaged[] = {
        R"({"sourceLanguage":"en","strings":{"a":{"localizations":{"en":{"stringUnit":{"state":"new"}}}},"b":{}}})",
        R"({"strings":{}})",
        R"({"sourceLanguage":"en","strings":[]})",
        R"({"sourceLanguage":"en","strings":{"a":{"localizations":{"en":"Hello"}}}})",
        "{not json",
    };
    for (const QByteArray& text : damaged) {
        // A new directory for each text is required: a second text under the same path would be
        // answered from the cache.
        CatalogBundle bundle(text);
        EXPECT_FALSE(RawStringCatalog::catalog(bundle.path())) << text.toStdString();
        // A rejected catalog is no error for the caller of localized(); the lookup ends at its
        // last step and returns the key.
        EXPECT_EQ(KitLocalization::localized(QStringLiteral("a"), locale("en"), bundle.path()), QStringLiteral("a"));
    }
    // A directory without a catalog file gives the same null result as a damaged file.
    test::ScratchDirectory empty;
    EXPECT_FALSE(RawStringCatalog::catalog(empty.path()));
}

TEST(KitLocalizationTest, LookupOrderPlatformThenCatalogThenKey)
{
    CatalogBundle bundle(sampleCatalog);
    // The current locale is French and the preferred language Traditional Chinese, so each result
    // below reveals which of the two settings produced it.
    FixedLocale fixed(QStringLiteral("fr_FR"), {QStringLiteral("zh-Hant-TW")});
    // No French text: the platform lookup returns the key; the catalog serves the first
    // preferred language.
    EXPECT_EQ(KitLocalization::localized(LocalizationValue{QStringLiteral("greeting")}, std::nullopt, bundle.path()),
              QStringLiteral("greeting"));
    // The plain string overload goes on to the catalog after the platform lookup has failed. The
    // LocalizationValue overload above stops at the key.
    EXPECT_EQ(KitLocalization::localized(QStringLiteral("greeting"), std::nullopt, bundle.path()),
              QStringLiteral("你好"));
    // The current locale decides the platform lookup.
    EXPECT_EQ(KitLocalization::localized(QStringLiteral("onlyFrench"), std::nullopt, bundle.path()),
              QStringLiteral("Bonjour"));
    // An explicit locale replaces the current one: French is still current, but neither Korean nor
    // the source language has this entry, so the key comes back.
    EXPECT_EQ(KitLocalization::localized(QStringLiteral("onlyFrench"), locale("ko"), bundle.path()),
              QStringLiteral("onlyFrench"));
    EXPECT_EQ(KitLocalization::localized(QStringLiteral("missing"), locale("en"), bundle.path()),
              QStringLiteral("missing"));
}

TEST(KitLocalizationTest, ArgumentsFillTheTextInOrderOrByPosition)
{
    using A = std::vector<LocalizationValue::Argument>;
    // Unnumbered specifiers take the arguments in order, and numbered ones count from 1: with (-3,
    // "y"), "%2$@ then %1$lld" gives "y then -3". "%%" uses up no argument, so in "%d%% and %ld"
    // the 6 goes to %ld. A specifier without a matching argument, such as the second %lld, %3$@ or
    // %0$@, stays in the text as written, as do unknown specifiers and a lone "%". Surplus
    // arguments are ignored.
    const std::vector<std::tuple<const char*, A, const char*>> cases{
        {"a %lld b %@", A{qint64(7), QStringLiteral("x")}, "a 7 b x"},
        {"%2$@ then %1$lld", A{qint64(-3), QStringLiteral("y")}, "y then -3"},
        {"%d%% and %ld", A{qint64(5), qint64(6)}, "5% and 6"},
        {"missing %lld %lld", A{qint64(1)}, "missing 1 %lld"},
        {"%3$@ out of range", A{QStringLiteral("a")}, "%3$@ out of range"},
        {"%0$@ zero", A{QStringLiteral("a")}, "%0$@ zero"},
        {"trailing %", A{}, "trailing %"},
        {"%q unknown", A{}, "%q unknown"},
        {"%x hex", A{qint64(255)}, "ff hex"},
        {"no specifiers", A{qint64(1)}, "no specifiers"},
    };
    for (const auto& [format, arguments, expected] : cases)
        EXPECT_EQ(KitLocalization::formatted(QString::fromUtf8(format), arguments), QString::fromUtf8(expected))
            << format;

    // The key is itself a format text with its specifiers included. The translation reverses their
    // order, which works because its specifiers are numbered.
    CatalogBundle bundle(R"({"sourceLanguage": "en", "strings": {
        "count %lld of %@": {"localizations": {"en": {"stringUnit": {"value": "%2$@ has %1$lld"}}}}}})");
    // The text is looked up first and the arguments are filled in afterwards, so 3 and "Inbox"
    // become "Inbox has 3". For Japanese this overload does not use the English source text; it
    // fills the key instead, which gives "count 3 of Inbox".
    const LocalizationValue value{QStringLiteral("count %lld of %@"), {qint64(3), QStringLiteral("Inbox")}};
    EXPECT_EQ(KitLocalization::localized(value, locale("en"), bundle.path()), QStringLiteral("Inbox has 3"));
    // No entry for the locale: the key, filled in.
    EXPECT_EQ(KitLocalization::localized(value, locale("ja"), bundle.path()), QStringLiteral("count 3 of Inbox"));
}

// Collects the keys that the code builds from enum values together with fixed lists, then requires
// a text for each of them in each app language. A new enum case therefore fails here until its
// texts are in the catalog.
TEST(KitLocalizationTest, KitCatalogHasEveryKeyInTheFiveLanguages)
{
    const auto catalog = RawStringCatalog::catalog(KitLocalization::kitBundlePath());
    ASSERT_TRUE(catalog);
    QStringList keys;
    for (ProcessingStatus status : allCases<ProcessingStatus>)
        keys << QStringLiteral("processingStatus.") + toRaw(status);
    // Each phase needs two texts, a label and a longer one under the same key with ".detail"
    // added.
    for (BookmarkProcessingPhase phase :
         {BookmarkProcessingPhase::fetching, BookmarkProcessingPhase::analyzing, BookmarkProcessingPhase::summarizing})
        keys << QStringLiteral("processingPhase.") + toRaw(phase)
             << QStringLiteral("processingPhase.") + toRaw(phase) + QStringLiteral(".detail");
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        keys << BuiltInCategory::localizationKey(category);
    for (const char* group : {"food", "life", "entertainment", "learning", "work", "news", "sports", "travel", "hobby"})
        keys << QStringLiteral("categoryPreset.group.") + QLatin1String(group);
    for (const char* preset : {"diningOut", "parenting", "animeManga", "selfImprovement", "ai", "environment",
                               "hikingOutdoors", "carsBikes", "boardGames"})
        keys << QStringLiteral("categoryPreset.") + QLatin1String(preset);
    // The " %@" belongs to the key, because keys with arguments are stored together with their
    // specifiers.
    for (const char* key :
         {"error.enrichment.invalidURL", "error.enrichment.emptyExtractedText", "error.readability.nullResult",
          "error.summarizer.generationFailed %@", "error.summarizer.unavailable", "error.summarizer.emptySource",
          "error.summarizer.safety", "error.summarization.inputTooLarge", "error.summarization.unsupportedLanguage",
          "error.summarization.refused"})
        keys << QLatin1String(key);
    for (const char* status : {"disabled", "syncEnabled", "cloudSignedOut", "localOnly"})
        keys << QStringLiteral("cloud.status.") + QLatin1String(status)
             << QStringLiteral("cloud.footnote.") + QLatin1String(status);
    // 79 library keys, 18 "diagnostics." labels, 41 "error." texts, 8 "cloud." texts
    EXPECT_EQ(catalog->strings.size(), 146);
    // The total above is exact, so adding or removing a catalog key means changing that number
    // too. The "diagnostics." labels count towards it but are not among the keys checked by name
    // here.
    for (const QString& key : keys) {
        for (AppContentLanguage language : allCases<AppContentLanguage>) {
            // A single candidate is passed, so a missing translation cannot be hidden by the
            // source language, as it would be through localizedString().
            const auto text = catalog->text(key, {toRaw(language)});
            EXPECT_TRUE(text && !text->isEmpty()) << key.toStdString() << " " << toRaw(language).toStdString();
        }
    }
    EXPECT_EQ(BuiltInCategory::localizedName(BookmarkCategory::other, ContentLanguage::locale(AppContentLanguage::ja)),
              QStringLiteral("その他"));
    EXPECT_EQ(
        BuiltInCategory::localizedName(BookmarkCategory::travel, ContentLanguage::locale(AppContentLanguage::zhHant)),
        QStringLiteral("旅遊"));
}

TEST(KitLocalizationTest, StatusAndPhaseLabelsFollowTheCurrentLocale)
{
    {
        // The inner block ends the Japanese settings before the English ones begin. Labels are
        // looked up at the time of the call, so the same process can return Japanese and then
        // English.
        FixedLocale japanese(QStringLiteral("ja_JP"), {QStringLiteral("ja-JP")});
        EXPECT_EQ(localizedName(ProcessingStatus::failed), QStringLiteral("失敗"));
        EXPECT_EQ(localizedDetail(BookmarkProcessingPhase::summarizing),
                  KitLocalization::localized(LocalizationValue{QStringLiteral("processingPhase.summarizing.detail")}));
    }
    FixedLocale english(QStringLiteral("en_US"), {QStringLiteral("en-US")});
    EXPECT_EQ(localizedName(ProcessingStatus::ready), QStringLiteral("Ready"));
    EXPECT_EQ(localizedName(BookmarkProcessingPhase::fetching), QStringLiteral("Fetching"));
}

TEST(KitLocalizationTest, ExtractionErrorsHaveTheirOwnTexts)
{
    FixedLocale japanese(QStringLiteral("ja_JP"), {QStringLiteral("ja-JP")});
    EXPECT_EQ(KitLocalization::localizedDescription(EnrichmentError(EnrichmentError::Case::invalidURL)),
              QStringLiteral("このブックマークのアドレスが正しくありません。"));
    EXPECT_EQ(KitLocalization::localizedDescription(EnrichmentError(EnrichmentError::Case::emptyExtractedText)),
              QStringLiteral("このページから本文を取得できませんでした。"));
    EXPECT_EQ(KitLocalization::localizedDescription(ReadabilityExtractionError()),
              QStringLiteral("このページの記事を読み取れませんでした。"));
    // Equality depends on the case: separately built errors of the same case are equal, and those
    // of different cases are not.
    EXPECT_EQ(EnrichmentError(EnrichmentError::Case::invalidURL), EnrichmentError(EnrichmentError::Case::invalidURL));
    EXPECT_FALSE(EnrichmentError(EnrichmentError::Case::invalidURL)
                 == EnrichmentError(EnrichmentError::Case::emptyExtractedText));
}

TEST(ProcessingStatusTest, RawTextsOrderAndRank)
{
    // Raw texts must match exactly; neither letter case nor a trailing space is forgiven.
    EXPECT_FALSE(fromRaw<ProcessingStatus>(QStringLiteral("Ready")));
    EXPECT_FALSE(fromRaw<ProcessingStatus>(QStringLiteral("ready ")));
    EXPECT_EQ(fromRaw<ProcessingStatus>(QStringLiteral("insufficient")), ProcessingStatus::insufficient);
    std::vector<ProcessingStatus> byRank(allCases<ProcessingStatus>.begin(), allCases<ProcessingStatus>.end());
    // std::sort does not keep the order of equal elements, so the expected sequence relies on each
    // status having a rank of its own.
    std::sort(byRank.begin(), byRank.end(), [](auto a, auto b) { return sortRank(a) < sortRank(b); });
    EXPECT_EQ(byRank,
              (std::vector{ProcessingStatus::pending, ProcessingStatus::failed, ProcessingStatus::insufficient,
                           ProcessingStatus::ready}));
    // Declaration order and rank are separate: ready is second among the cases but last by rank.
    EXPECT_EQ(allCases<ProcessingStatus>[1], ProcessingStatus::ready);
    EXPECT_FALSE(fromRaw<BookmarkProcessingPhase>(QStringLiteral("Fetching")));
}

TEST(AppContentLanguageTest, ChoiceFromPreferredLanguages)
{
    // The first supported language wins, so fr-FR is passed over for ko-KR, and English is the
    // answer when nothing matches. Chinese without a script is decided by region: TW and HK give
    // Traditional, bare "zh" gives Simplified. Underscores, capitals and empty entries are
    // tolerated.
    const struct {
        QStringList preferred;
        AppContentLanguage expected;
    } cases[] = {
        {{"ja-JP", "en-US"}, AppContentLanguage::ja},
        {{"fr-FR", "ko-KR"}, AppContentLanguage::ko},
        {{"de-DE", "fr-FR"}, AppContentLanguage::en},
        {{}, AppContentLanguage::en},
        {{"zh-Hant-TW"}, AppContentLanguage::zhHant},
        {{"zh-TW"}, AppContentLanguage::zhHant},
        {{"zh_TW"}, AppContentLanguage::zhHant},
        {{"zh-HK"}, AppContentLanguage::zhHant},
        {{"zh-Hans-CN"}, AppContentLanguage::zhHans},
        {{"zh"}, AppContentLanguage::zhHans},
        {{"JA"}, AppContentLanguage::ja},
        {{"", "ko"}, AppContentLanguage::ko},
        {{"en-GB", "ja"}, AppContentLanguage::en},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentLanguage::fromPreferredLanguages(c.preferred), c.expected)
            << c.preferred.join(',').toStdString();
}

TEST(AppContentLanguageTest, Table)
{
    EXPECT_EQ(fromRaw<AppContentLanguage>(QStringLiteral("zh-Hant")), AppContentLanguage::zhHant);
    // Stored raw values are case-sensitive, unlike the matching of preferred languages, where "JA"
    // is accepted.
    EXPECT_FALSE(fromRaw<AppContentLanguage>(QStringLiteral("zh-hant")));
    EXPECT_EQ(ContentLanguage::identifier(AppContentLanguage::zhHans), QStringLiteral("zh-Hans"));
    EXPECT_EQ(ContentLanguage::englishName(AppContentLanguage::zhHant), QStringLiteral("Traditional Chinese"));
    // An entry without q has weight 1, so the chosen language leads and English follows at 0.8.
    // Simplified Chinese adds plain "zh" at 0.9 between the two, for servers that do not know the
    // script tag.
    EXPECT_EQ(ContentLanguage::acceptLanguageValue(AppContentLanguage::ja), QStringLiteral("ja,en;q=0.8"));
    EXPECT_EQ(ContentLanguage::acceptLanguageValue(AppContentLanguage::zhHans),
              QStringLiteral("zh-Hans,zh;q=0.9,en;q=0.8"));
    EXPECT_EQ(ContentLanguage::locale(AppContentLanguage::ko).languageCode(), QStringLiteral("ko"));
}

}  // namespace
}  // namespace pellora
