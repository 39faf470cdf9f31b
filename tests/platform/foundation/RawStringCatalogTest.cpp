#include "platform/foundation/RawStringCatalog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

namespace pellora {
namespace {

std::shared_ptr<const RawStringCatalog> loadCatalog(const test::ScratchDirectory& directory, const QByteArray& text)
{
    QFile file(directory.file(QStringLiteral("Localizable.xcstrings")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    return RawStringCatalog::load(directory.path());
}

// English with an explicit zero form, Russian with its three counted forms, Japanese with "other"
// only, Korean without "other" (so no text), French beside a plain text of another language.
const QByteArray pluralCatalog = R"({
  "sourceLanguage": "en",
  "version": "1.0",
  "strings": {
    "items %lld": {"localizations": {
      "en": {"variations": {"plural": {
        "zero": {"stringUnit": {"state": "translated", "value": "No items"}},
        "one": {"stringUnit": {"state": "translated", "value": "%lld item"}},
        "other": {"stringUnit": {"state": "translated", "value": "%lld items"}}}}},
      "ru": {"variations": {"plural": {
        "one": {"stringUnit": {"value": "%lld статья"}},
        "few": {"stringUnit": {"value": "%lld статьи"}},
        "many": {"stringUnit": {"value": "%lld статей"}},
        "other": {"stringUnit": {"value": "%lld статьи*"}},
        "several": {"stringUnit": {"value": "ignored"}}}}},
      "ja": {"variations": {"plural": {"other": {"stringUnit": {"value": "%lld 件"}}}}},
      "ko": {"variations": {"plural": {"one": {"stringUnit": {"value": "%lld 개"}}}}},
      "fr": {"variations": {"plural": {
        "one": {"variations": {"device": {"mac": {"stringUnit": {"value": "device"}}}}},
        "other": {"stringUnit": {"value": "%lld articles"}}}}},
      "de": {"stringUnit": {"value": "%lld Artikel"}}
    }},
    "devices": {"localizations": {
      "en": {"variations": {"device": {"mac": {"stringUnit": {"value": "Mac"}}}}}
    }}
  }
})";

TEST(RawStringCatalogTest, PluralFormsFollowTheLanguageRules)
{
    test::ScratchDirectory directory;
    const auto catalog = loadCatalog(directory, pluralCatalog);
    ASSERT_TRUE(catalog);
    const QString key = QStringLiteral("items %lld");
    struct Case {
        const char* language;
        std::optional<qint64> count;
        const char* expected;
    };
    const Case cases[] = {
        {"en", 0, "No items"},
        {"en", 1, "%lld item"},
        {"en", 2, "%lld items"},
        {"en", -1, "%lld item"},
        {"ru", 1, "%lld статья"},
        {"ru", 21, "%lld статья"},
        {"ru", 3, "%lld статьи"},
        {"ru", 5, "%lld статей"},
        {"ru", 11, "%lld статей"},
        // No zero form in Russian: the rules give "many" for 0.
        {"ru", 0, "%lld статей"},
        {"ja", 1, "%lld 件"},
        // A form without a text of its own falls back to "other".
        {"fr", 1, "%lld articles"},
        {"de", 1, "%lld Artikel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog->text(key, {QString::fromLatin1(c.language)}, c.count), QString::fromUtf8(c.expected))
            << c.language << " " << c.count.value_or(-99);
    }
    // Korean has no "other": it has no text, and the next language answers.
    EXPECT_EQ(catalog->text(key, {QStringLiteral("ko"), QStringLiteral("en")}, 1), QStringLiteral("%lld item"));
    EXPECT_FALSE(catalog->text(key, {QStringLiteral("ko")}, 1));
    EXPECT_FALSE(catalog->text(QStringLiteral("devices"), {QStringLiteral("en")}));
}

TEST(RawStringCatalogTest, WithoutACountALanguageWithOnlyCountedFormsIsMissing)
{
    test::ScratchDirectory directory;
    const auto catalog = loadCatalog(directory, pluralCatalog);
    ASSERT_TRUE(catalog);
    const QString key = QStringLiteral("items %lld");
    struct Case {
        QStringList languages;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{QStringLiteral("en")}, std::nullopt},
        {{QStringLiteral("ja"), QStringLiteral("de")}, QStringLiteral("%lld Artikel")},
        {{QStringLiteral("fr"), QStringLiteral("ru"), QStringLiteral("de"), QStringLiteral("en")},
         QStringLiteral("%lld Artikel")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalog->text(key, c.languages), c.expected) << c.languages.join(u',').toStdString();
    // The locale lookup gives no count: every candidate of ja_JP (ja-JP, ja-Jpan, ja, en) is missing,
    // while de_DE reaches its plain text.
    EXPECT_EQ(catalog->localizedString(key, Locale::fromIdentifier(QStringLiteral("ja_JP"))), std::nullopt);
    EXPECT_EQ(catalog->localizedString(key, Locale::fromIdentifier(QStringLiteral("de_DE"))),
              QStringLiteral("%lld Artikel"));
    // With a count the same languages keep their counted forms.
    EXPECT_EQ(catalog->text(key, {QStringLiteral("ja"), QStringLiteral("de")}, 3), QString::fromUtf8("%lld 件"));
}

TEST(RawStringCatalogTest, DamagedPluralFormMakesTheCatalogAbsent)
{
    const QByteArray damaged[] = {
        R"({"sourceLanguage":"en","strings":{"a":{"localizations":{"en":{"variations":{"plural":{"other":{"stringUnit":{"value":7}}}}}}}}})",
        R"({"sourceLanguage":"en","strings":{"a":{"localizations":{"en":{"variations":{"plural":["other"]}}}}}})",
        R"({"sourceLanguage":"en","strings":{"a":{"localizations":{"en":{"variations":{"plural":{"one":{"stringUnit":{}}}}}}}}})",
    };
    for (const QByteArray& text : damaged) {
        test::ScratchDirectory directory;
        EXPECT_FALSE(loadCatalog(directory, text)) << text.toStdString();
    }
}

TEST(RawStringCatalogTest, PluralCategoriesOfALanguage)
{
    EXPECT_EQ(RawStringCatalog::pluralCategories(QStringLiteral("ja")), QStringList{QStringLiteral("other")});
    QStringList english = RawStringCatalog::pluralCategories(QStringLiteral("en"));
    english.sort();
    EXPECT_EQ(english, QStringList({QStringLiteral("one"), QStringLiteral("other")}));
    EXPECT_EQ(RawStringCatalog::pluralCategory(QStringLiteral("zh-Hant"), 1), QStringLiteral("other"));
    EXPECT_EQ(RawStringCatalog::pluralCategory(QStringLiteral("en"), 1), QStringLiteral("one"));
}

}  // namespace
}  // namespace pellora
