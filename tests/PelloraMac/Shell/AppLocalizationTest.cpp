/*
 * Checks the app's string catalog and the lookup that turns a key, arguments and a locale into
 * text. The catalog tests load the shipped file and compare each language with English by the
 * arguments its formats take, using placeholders(), which has a test of its own. The counted-text
 * test writes a small catalog to a scratch bundle instead, so that plural choice, language
 * fallback and number grouping can be checked against known wording. The remaining tests use the
 * app's own texts and the attention badge.
 */
#include "PelloraMac/Shell/AppLocalization.h"

#include "PelloraMac/PelloraMacApp.h"
#include "platform/foundation/RawStringCatalog.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>

namespace pellora {
namespace {

// The languages the catalog has to cover; both catalog tests loop over this list, so a language
// added here is demanded of every key.
const char* const appLanguages[] = {"en", "ja", "zh-Hans", "zh-Hant", "ko"};

TEST(AppLocalizationTest, EveryKeyOfTheAppCatalogHasFiveLanguages)
{
    const auto catalog = RawStringCatalog::load(AppLocalization::appBundlePath());
    ASSERT_TRUE(catalog);
    ASSERT_FALSE(catalog->strings.isEmpty());
    for (auto it = catalog->strings.begin(); it != catalog->strings.end(); ++it) {
        for (const char* language : appLanguages) {
            const TextKey languageKey(QString::fromLatin1(language));
            // A key may hold a plain text or a set of plural forms for a language; either one
            // counts as present.
            EXPECT_TRUE(it.value().localizations.contains(languageKey) || it.value().plurals.contains(languageKey))
                << qPrintable(it.key().text()) << " lacks " << language;
        }
    }
}

// Argument number → kind ("@" for a text, "d" for an integer) of every specifier of a format,
// numbered as the formatter takes them.
QMap<int, QChar> placeholders(const QString& format)
{
    // The first alternative consumes "%%" whole, so its second percent sign cannot start a
    // specifier. Group 1 is the explicit position, group 2 the conversion letter; length modifiers
    // such as "ll" are matched but not captured.
    static const QRegularExpression specifier(QStringLiteral("%(?:%|(?:(\\d+)\\$)?[hlqztjL]*([@sdiuxXoc]))"));
    QMap<int, QChar> found;
    int next = 0;
    for (auto match = specifier.globalMatch(format); match.hasNext();) {
        const auto m = match.next();
        if (m.captured(2).isEmpty())
            continue;  // "%%"
        // Only specifiers without a position advance the counter. "Code %lld (0x%1$llx)" therefore
        // gives argument 1 twice, and the map keeps a single entry {1: d}.
        const int index = m.captured(1).isEmpty() ? ++next : m.captured(1).toInt();
        const QChar conversion = m.captured(2).front();
        // Integer conversions fall together as "d", so a translation may print the same argument
        // in decimal or hexadecimal without counting as different.
        found.insert(index, conversion == u'@' || conversion == u's' ? QChar(u'@') : QChar(u'd'));
    }
    return found;
}

// Every language must take the arguments English takes (a translation may reorder them), and vary
// by count wherever English does, with every form its own plural rules can ask for.
TEST(AppLocalizationTest, EveryLanguageTakesEnglishArgumentsAndPluralForms)
{
    const auto catalog = RawStringCatalog::load(AppLocalization::appBundlePath());
    ASSERT_TRUE(catalog);
    const TextKey english(QStringLiteral("en"));
    for (auto it = catalog->strings.begin(); it != catalog->strings.end(); ++it) {
        const QString key = it.key().text();
        const auto& entry = it.value();
        const bool englishVaries = entry.plurals.contains(english);
        // The "other" form stands for English when it varies by count, since forms such as "one"
        // may leave the number out.
        const QString englishFormat = englishVaries ? entry.plurals.value(english).value(QStringLiteral("other"))
                                                    : entry.localizations.value(english);
        const auto expected = placeholders(englishFormat);
        for (const char* name : appLanguages) {
            const QString language = QString::fromLatin1(name);
            const TextKey languageKey(language);
            if (englishVaries) {
                // A fatal check: the loops below would have no forms to look at, so the whole test
                // stops here.
                ASSERT_TRUE(entry.plurals.contains(languageKey))
                    << qPrintable(key) << ": " << name << " lacks plural forms";
                const auto& forms = entry.plurals.value(languageKey);
                // The categories come from the language's own rules, so a language is not asked
                // for a "one" form it never uses.
                for (const QString& category : RawStringCatalog::pluralCategories(language)) {
                    EXPECT_TRUE(forms.contains(category))
                        << qPrintable(key) << ": " << name << " lacks " << qPrintable(category);
                }
                for (auto form = forms.begin(); form != forms.end(); ++form) {
                    // "One item" may leave the count out; no form may take what English does not.
                    const auto taken = placeholders(form.value());
                    if (form.key() == QStringLiteral("other")) {
                        EXPECT_EQ(taken, expected) << qPrintable(key) << ": " << name << " other";
                    }
                    for (auto arg = taken.begin(); arg != taken.end(); ++arg) {
                        // QMap::value() gives a null QChar for an argument English lacks, which
                        // equals neither "@" nor "d", so an extra argument fails. With English at
                        // {1: @, 2: d}, a "one" form "%1$@: one request" takes {1: @} and passes.
                        EXPECT_EQ(expected.value(arg.key()), arg.value())
                            << qPrintable(key) << ": " << name << " " << qPrintable(form.key());
                    }
                }
            } else if (entry.localizations.contains(languageKey)) {
                // Without plural forms in English the argument maps must match exactly. A language
                // missing altogether is reported by the test above.
                EXPECT_EQ(placeholders(entry.localizations.value(languageKey)), expected)
                    << qPrintable(key) << ": " << name;
            }
        }
    }
}

TEST(AppLocalizationTest, PlaceholdersAreNumberedAsTheFormatterTakesThem)
{
    // Explicit positions decide the numbering, not the order in the text, and "100%%" adds
    // nothing. In the last check "%2$@ %1$lld" and "%lld %@" both come to {1: d, 2: @}, while
    // swapping unnumbered specifiers changes the map.
    EXPECT_EQ(placeholders(QStringLiteral("%2$lld of %1$@, 100%%")), (QMap<int, QChar>{{1, u'@'}, {2, u'd'}}));
    EXPECT_NE(placeholders(QStringLiteral("%lld %@")), placeholders(QStringLiteral("%@ %lld")));
    EXPECT_EQ(placeholders(QStringLiteral("%2$@ %1$lld")), placeholders(QStringLiteral("%lld %@")));
}

// A bundle directory holding one catalog.
struct CatalogBundle {
    // The file is local to the constructor, so it is flushed and closed before anyone can load the
    // catalog.
    explicit CatalogBundle(const QByteArray& catalog)
    {
        QFile file(directory.file(QStringLiteral("Localizable.xcstrings")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(catalog);
    }
    // Owns the scratch directory, so the bundle must stay in scope as long as its path is used.
    test::ScratchDirectory directory;
};

// The gaps are deliberate: Japanese has only the "other" form, as its plural rules need no more,
// and two keys exist in English alone. The "one" form of the device text skips its count, and the
// code text prints one argument twice.
const QByteArray countedCatalog = R"json({
  "sourceLanguage": "en",
  "strings": {
    "mac.test.requests %lld": {"localizations": {
      "en": {"variations": {"plural": {
        "one": {"stringUnit": {"value": "%lld request"}},
        "other": {"stringUnit": {"value": "%lld requests"}}}}},
      "ja": {"variations": {"plural": {"other": {"stringUnit": {"value": "リクエスト %lld 件"}}}}}
    }},
    "mac.test.device %@ %lld": {"localizations": {
      "en": {"variations": {"plural": {
        "one": {"stringUnit": {"value": "%1$@: one request"}},
        "other": {"stringUnit": {"value": "%1$@: %2$lld requests"}}}}}
    }},
    "mac.test.code %lld": {"localizations": {"en": {"stringUnit": {"value": "Code %lld (0x%1$llx)"
}
}
}
}
}
})json";

TEST(AppLocalizationTest, CountedTextsTakeTheFormOfTheirCountAndGroupIt)
{
    CatalogBundle bundle(countedCatalog);
    struct Case {
        const char* key;
        std::vector<LocalizationValue::Argument> arguments;
        const char* locale;
        const char* expected;
    };
    // The language picks the wording and the locale picks the digits' grouping, each on its own.
    // For de_DE and 12345 the lookup falls back to the English "other" form, "%lld requests", yet
    // writes the number as "12.345". Zero takes "other" in English, hence "0 requests".
    const Case cases[] = {
        {"mac.test.requests %lld", {qint64(1)}, "en_US", "1 request"},
        {"mac.test.requests %lld", {qint64(0)}, "en_US", "0 requests"},
        {"mac.test.requests %lld", {qint64(1234)}, "en_US", "1,234 requests"},
        {"mac.test.requests %lld", {qint64(1)}, "ja_JP", "リクエスト 1 件"},
        // No German: English forms, German grouping.
        {"mac.test.requests %lld", {qint64(1)}, "de_DE", "1 request"},
        {"mac.test.requests %lld", {qint64(12345)}, "de_DE", "12.345 requests"},
        // The count is the first integer, wherever it stands among the arguments.
        {"mac.test.device %@ %lld", {QStringLiteral("Pixel"), qint64(1)}, "en_US", "Pixel: one request"},
        {"mac.test.device %@ %lld", {QStringLiteral("Pixel"), qint64(3)}, "en_US", "Pixel: 3 requests"},
        // Plain texts group too; hexadecimal stays plain.
        {"mac.test.code %lld", {qint64(4096)}, "en_US", "Code 4,096 (0x1000)"},
        // An unknown key is its own format.
        {"mac.test.missing %lld", {qint64(5000)}, "en_US", "mac.test.missing 5,000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppLocalization::localized(LocalizationValue{QString::fromLatin1(c.key), c.arguments},
                                             Locale::fromIdentifier(QString::fromLatin1(c.locale)),
                                             bundle.directory.path()),
                  QString::fromUtf8(c.expected))
            << c.key << " " << c.locale;
    }
}

TEST(AppLocalizationTest, TheLocaleChoosesTheLanguageAndUnknownKeysComeBackAsThemselves)
{
    struct Case {
        const char* locale;
        const char* expected;
    };
    // zh_TW and zh_CN name a region but no script, and still have to reach the Traditional and
    // Simplified texts; en_GB has to reach plain English.
    for (const Case& c : {Case{"ja_JP", "Pellora を終了"}, Case{"zh_TW", "結束 Pellora"}, Case{"zh_CN", "退出 Pellora"},
                          Case{"ko", "Pellora 종료"}, Case{"en_GB", "Quit Pellora"}}) {
        EXPECT_EQ(
            AppLocalization::localized("mac.companion.quit", Locale::fromIdentifier(QString::fromLatin1(c.locale))),
            QString::fromUtf8(c.expected))
            << c.locale;
    }
    // Japanese is known to work from the loop above, so getting the key back is down to the key
    // and not the locale.
    EXPECT_EQ(AppLocalization::localized("mac.companion.noSuchKey", Locale::fromIdentifier(QStringLiteral("ja_JP"))),
              QStringLiteral("mac.companion.noSuchKey"));
}

TEST(AppLocalizationTest, TheAttentionBadgeUsesTheLocaleIntegerFormat)
{
    // Zero gives no text at all instead of "0". QString compares null and empty as equal, so this
    // holds for either.
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(0, Locale::fromIdentifier(QStringLiteral("en_US"))), QString());
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(1, Locale::fromIdentifier(QStringLiteral("en_US"))),
              QStringLiteral("1"));
    // Four digits are the least that show grouping: the same count has a comma in en_US and a
    // point in de_DE.
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(1234, Locale::fromIdentifier(QStringLiteral("en_US"))),
              QStringLiteral("1,234"));
    EXPECT_EQ(PelloraMacApp::attentionBadgeText(1234, Locale::fromIdentifier(QStringLiteral("de_DE"))),
              QStringLiteral("1.234"));
}

}  // namespace
}  // namespace pellora
