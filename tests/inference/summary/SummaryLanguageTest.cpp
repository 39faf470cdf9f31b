/*
 * Fixes the raw texts of the summary languages, their JSON form and the rule that picks a default
 * from the user's preferred languages. The raw texts are checked in both directions, then through
 * the JSON coder, and the default rule is checked with plain lists and with a list taken from a
 * POSIX environment.
 */
#include "inference/summary/SummaryLanguage.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/LocaleProvider.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

TEST(SummaryLanguageTest, RawTextsAreExactAndInDeclarationOrder)
{
    // Order matters as well as content: the loop below pairs each language with the raw text at
    // the same index.
    const std::array<SummaryLanguage, 6> expected{
        SummaryLanguage::article,           SummaryLanguage::japanese,           SummaryLanguage::english,
        SummaryLanguage::simplifiedChinese, SummaryLanguage::traditionalChinese, SummaryLanguage::korean};
    EXPECT_EQ(allCases<SummaryLanguage>, expected);
    const QStringList raws{u"auto"_s, u"ja"_s, u"en"_s, u"zh-Hans"_s, u"zh-Hant"_s, u"ko"_s};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(toRaw(expected[i]), raws[qsizetype(i)]);
        EXPECT_EQ(fromRaw<SummaryLanguage>(raws[qsizetype(i)]), expected[i]);
    }
    // Lookup is exact: other letter case, a region suffix or a leading space gives nullopt.
    for (const QString& other : {u"zh-hans"_s, u"JA"_s, u"Auto"_s, u""_s, u"ja-JP"_s, u" en"_s})
        EXPECT_EQ(fromRaw<SummaryLanguage>(other), std::nullopt) << other.toStdString();
}

TEST(SummaryLanguageTest, CodesAsItsRawText)
{
    EXPECT_EQ(Json::encode(SummaryLanguage::traditionalChinese, {}), R"("zh-Hant")");
    const auto decodeLanguage = [](const QByteArray& json) {
        const JsonValue document = Json::parse(json, true);
        return JsonReader(document).decode(JsonDecode::raw(fromRaw<SummaryLanguage>));
    };
    EXPECT_EQ(decodeLanguage(R"("ko")"), SummaryLanguage::korean);
    try {
        decodeLanguage(R"("korean")");
        FAIL() << "an unknown raw text decoded";
    } catch (const DecodingError& error) {
        // The JSON is a valid string, so the error is about its content, dataCorrupted.
        EXPECT_EQ(error.errorCase(), DecodingError::Case::dataCorrupted);
    }
}

// The first recognised entry wins and unrecognised ones are skipped: de, ja, en gives Japanese.
// Letter case is ignored. Chinese is traditional with a Hant, TW, HK or MO subtag and simplified
// otherwise. With no recognised entry, or an empty list, the result is Japanese.
TEST(SummaryLanguageTest, PreferredLanguagesDecideTheDefault)
{
    const struct {
        QStringList preferred;
        SummaryLanguage expected;
    } cases[] = {
        {{u"fr-FR"_s, u"EN-gb"_s}, SummaryLanguage::english},
        {{u"zh-Hant-TW"_s}, SummaryLanguage::traditionalChinese},
        {{u"zh-HK"_s}, SummaryLanguage::traditionalChinese},
        {{u"zh-MO"_s}, SummaryLanguage::traditionalChinese},
        {{u"ZH-TW"_s}, SummaryLanguage::traditionalChinese},
        {{u"zh-Hans-CN"_s}, SummaryLanguage::simplifiedChinese},
        {{u"zh"_s}, SummaryLanguage::simplifiedChinese},
        // An underscore form carries no "-tw": callers pass BCP-47 identifiers.
        {{u"zh_TW"_s}, SummaryLanguage::simplifiedChinese},
        {{u"fr-FR"_s}, SummaryLanguage::japanese},
        {{}, SummaryLanguage::japanese},
        {{u"ko-KR"_s, u"ja-JP"_s}, SummaryLanguage::korean},
        {{u"de"_s, u"ja"_s, u"en"_s}, SummaryLanguage::japanese},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredSummaryLanguage(c.preferred), c.expected) << c.preferred.join(u',').toStdString();
}

// The environment's POSIX locale reaches the rule as BCP-47, so Taiwan reads as traditional.
TEST(SummaryLanguageTest, EnvironmentLocaleGivesBcp47Identifiers)
{
    // Starts empty, so LANG is its one variable. The same zh_TW passed directly, with its
    // underscore, would give simplified Chinese.
    QProcessEnvironment environment;
    environment.insert(u"LANG"_s, u"zh_TW.UTF-8"_s);
    const EnvironmentLocaleProvider provider(environment);
    EXPECT_EQ(preferredSummaryLanguage(provider.preferredLanguages()), SummaryLanguage::traditionalChinese);
}
