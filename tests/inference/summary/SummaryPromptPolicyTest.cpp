/*
 * Pins the texts that the summary prompts are made of, so that a changed word, line or separator
 * fails a test. Whole texts are compared with golden files first; later tests pick single lines by
 * index, which makes the line order of the prompts part of what is pinned. Most inputs come from
 * request(), whose text length steers the paragraph range, and linesOf() cuts the result into
 * lines. The last two tests cover the character filters that article and category text goes
 * through. The tests share no mutable state, so their order is free.
 */
#include "inference/summary/SummaryPromptPolicy.h"

#include "platform/foundation/FileSystem.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
namespace Prompts = SummaryPromptPolicy;
using Task = StructuredSummaryRequest::Task;

namespace {

// The expected texts, written by hand: single line feeds between lines, none at the end.
QString golden(const char* name)
{
    // The source directory is compiled in through the macro, so the file is found by that prefix
    // plus the bare name given in the test table.
    return QString::fromUtf8(
        FileSystem::readFile(QStringLiteral(PELLORA_TEST_SOURCE_DIR "/tests/inference/summary/prompts/") + name));
}

// The text is textLength copies of "x": its content never matters here, while its length decides
// whether one or two paragraphs are the minimum. The categories are fixed, and a test that needs
// others overwrites them afterwards.
StructuredSummaryRequest request(Task task, SummaryLanguage summaryLanguage, SummaryLanguage tagLanguage,
                                 qsizetype textLength)
{
    return {.title = u"Title"_s,
            .text = QString(textLength, u'x'),
            .task = task,
            .summaryLanguage = summaryLanguage,
            .tagLanguage = tagLanguage,
            .categories = {u"Technology"_s, u"Science"_s},
            .fallbackCategory = std::nullopt};
}

// Empty parts are kept by split(), so blank lines count towards an index, and a line feed at the
// end would show up as one extra empty line.
QStringList linesOf(const QString& text)
{
    return text.split(u'\n');
}

}  // namespace

TEST(SummaryPromptPolicyTest, TextsMatchTheGoldenFilesByteForByte)
{
    // The rows hold functions instead of finished texts, so each prompt is built when its row is
    // reached. The structured rows cover the plain, the retry and the truncated form; the
    // paragraph rows cover a minimum of one and of two.
    const struct {
        const char* file;
        std::function<QString()> produce;
    } cases[] = {
        {"structured-worked-example.txt",
         [] {
             return Prompts::structuredInstructions(
                 request(Task::summary(false), SummaryLanguage::english, SummaryLanguage::article, 1200));
         }},
        {"structured-classification-retry.txt",
         [] {
             return Prompts::structuredInstructions(
                 request(Task::classification(), SummaryLanguage::english, SummaryLanguage::english, 100),
                 StructuredOutputFailure::categoryNotInList);
         }},
        {"structured-japanese-truncated-korean-tags.txt",
         [] {
             return Prompts::structuredInstructions(
                 request(Task::summary(true), SummaryLanguage::japanese, SummaryLanguage::korean, 499));
         }},
        {"plain-japanese.txt", [] { return Prompts::systemPrompt(SummaryLanguage::japanese); }},
        {"plain-english.txt", [] { return Prompts::systemPrompt(SummaryLanguage::english); }},
        {"paragraphs-rule-english-1.txt", [] { return Prompts::paragraphsRule(SummaryLanguage::english, 1, 3); }},
        {"paragraphs-rule-english-2.txt", [] { return Prompts::paragraphsRule(SummaryLanguage::english, 2, 3); }},
        {"paragraphs-rule-japanese-1.txt", [] { return Prompts::paragraphsRule(SummaryLanguage::japanese, 1, 3); }},
        {"paragraphs-rule-japanese-2.txt", [] { return Prompts::paragraphsRule(SummaryLanguage::japanese, 2, 3); }},
    };
    for (const auto& c : cases) {
        const QString expected = golden(c.file);
        // Without this test an empty golden text would match an empty prompt and the row would
        // pass. It ends the whole test, while a mere difference below lets the remaining rows run.
        ASSERT_FALSE(expected.isEmpty()) << c.file;
        // Both sides are turned into UTF-8, so a carriage return or a closing line feed in either
        // one counts as a difference.
        EXPECT_EQ(c.produce().toUtf8(), expected.toUtf8()) << c.file;
    }
    // Ten lines is the size without a rejection. A retry appends one more, which is why the retry
    // test below expects eleven.
    EXPECT_EQ(linesOf(golden("structured-worked-example.txt")).size(), 10);
}

TEST(SummaryPromptPolicyTest, LanguagePhrasesNameTheLanguageAndItsLength)
{
    // English and Japanese are absent here because the plain golden files already hold their
    // complete texts.
    const struct {
        SummaryLanguage language;
        QString languageLine;
        QString lengthLine;
        QString paragraphLength;
    } cases[] = {
        {SummaryLanguage::article, u"Write the summary in the same language as the article."_s,
         u"Output only the summary body, about 150\u2013300 words, or 200\u2013400 characters for Japanese, "
         u"Chinese, or Korean."_s,
         u"at most about 100 words, or 200 characters for Japanese, Chinese, or Korean;"_s},
        {SummaryLanguage::simplifiedChinese, u"Write the summary in Simplified Chinese (简体中文)."_s,
         u"Output only the summary body, about 200\u2013400 characters."_s, u"at most about 200 characters;"_s},
        {SummaryLanguage::traditionalChinese, u"Write the summary in Traditional Chinese (繁體中文)."_s,
         u"Output only the summary body, about 200\u2013400 characters."_s, u"at most about 200 characters;"_s},
        {SummaryLanguage::korean, u"Write the summary in Korean (한국어)."_s,
         u"Output only the summary body, about 300\u2013600 characters."_s, u"at most about 300 characters;"_s},
    };
    for (const auto& c : cases) {
        const QStringList lines = linesOf(Prompts::systemPrompt(c.language));
        // The size is asserted first because the indices 2 and 5 below are valid only if the lines
        // exist.
        ASSERT_EQ(lines.size(), 9);
        // Just the start is compared, since more text may follow the language sentence on the same
        // line. The length line below must match as a whole.
        EXPECT_TRUE(lines[2].startsWith(c.languageLine)) << lines[2].toStdString();
        EXPECT_EQ(lines[5], c.lengthLine);
        // The expected phrase ends in its semicolon, so a longer phrase that merely begins the
        // same way does not pass.
        EXPECT_TRUE(Prompts::paragraphsRule(c.language, 2, 3).contains(c.paragraphLength));
    }
}

TEST(SummaryPromptPolicyTest, RetryLineNamesTheParagraphRangeOfTheRequest)
{
    const QString suffix = u" Answer again following every rule above."_s;
    // The two lengths lie on either side of the limit: 499 characters ask for 1 to 3 paragraphs,
    // 500 characters for 2 to 3. The retry sentence has to repeat the range that the request
    // itself led to.
    const struct {
        qsizetype textLength;
        QString retry;
    } cases[] = {
        {499,
         u"Your previous answer was rejected: \"paragraphs\" must contain 1 to 3 strings, one per paragraph."_s
             + suffix},
        {500,
         u"Your previous answer was rejected: \"paragraphs\" must contain 2 to 3 strings, one per paragraph."_s
             + suffix},
    };
    for (const auto& c : cases) {
        const StructuredSummaryRequest summary
            = request(Task::summary(false), SummaryLanguage::english, SummaryLanguage::english, c.textLength);
        const QStringList lines
            = linesOf(Prompts::structuredInstructions(summary, StructuredOutputFailure::paragraphCountOutOfRange));
        // Ten lines of rules and one of rejection. The rejection comes last, after the rules it
        // refers to as "above".
        ASSERT_EQ(lines.size(), 11);
        EXPECT_EQ(lines.last(), c.retry);
    }
}

TEST(SummaryPromptPolicyTest, EveryRejectionHasItsReason)
{
    // Ten characters are below the limit of 500, so the paragraph reason in the table reads "1 to
    // 3". The other reasons contain nothing taken from the request.
    const StructuredSummaryRequest summary
        = request(Task::summary(false), SummaryLanguage::english, SummaryLanguage::english, 10);
    const struct {
        StructuredOutputFailure failure;
        QString reason;
    } cases[] = {
        {StructuredOutputFailure::notJSON, u"it was not a single valid JSON object."_s},
        {StructuredOutputFailure::missingSummary,
         u"the \"paragraphs\" array was missing or had no non-empty strings."_s},
        {StructuredOutputFailure::summaryRejected,
         u"the \"paragraphs\" were not written in the requested language, or were too long."_s},
        {StructuredOutputFailure::paragraphCountOutOfRange,
         u"\"paragraphs\" must contain 1 to 3 strings, one per paragraph."_s},
        {StructuredOutputFailure::categoryNotInList,
         u"the \"category\" was not one of the listed names copied verbatim."_s},
        {StructuredOutputFailure::tagsOutOfRange, u"\"tags\" must contain 3 to 5 objects with non-empty names."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Prompts::rejectionReason(c.failure, summary), c.reason) << toRaw(c.failure).toStdString();
}

TEST(SummaryPromptPolicyTest, CategoryNamesAreSanitisedAndQuoted)
{
    StructuredSummaryRequest named
        = request(Task::classification(), SummaryLanguage::english, SummaryLanguage::article, 10);
    // Names are listed between double quotes, so a double quote inside a name becomes a single one
    // and cannot end it early. The bar after "<" turns into the full-width U+FF5C, and the
    // zero-width space in the second name disappears without leaving a gap.
    named.categories = {u"Sci \"Fi\" <|x"_s, u"Tech\u200B/AI"_s};
    EXPECT_EQ(linesOf(Prompts::structuredInstructions(named))[4],
              u"\"category\": exactly one of these names, copied verbatim: \"Sci 'Fi' <\uFF5Cx\", \"Tech/AI\"."_s);
    // An empty list is no error at this level: the sentence stays and only its full stop follows
    // the colon.
    named.categories = {};
    EXPECT_EQ(linesOf(Prompts::structuredInstructions(named))[4],
              u"\"category\": exactly one of these names, copied verbatim: ."_s);
}

TEST(SummaryPromptPolicyTest, TagLanguageFallsBackToTheSummaryLanguage)
{
    // A tag language of "article" means that the summary's language is used: Japanese with article
    // gives Japanese tags. If the summary follows the article as well, the phrase does too. An
    // explicit tag language wins over the summary language, as in the last two rows.
    const struct {
        SummaryLanguage summary;
        SummaryLanguage tags;
        QString phrase;
    } cases[] = {
        {SummaryLanguage::japanese, SummaryLanguage::article, u"Japanese"_s},
        {SummaryLanguage::article, SummaryLanguage::article, u"the same language as the article"_s},
        {SummaryLanguage::english, SummaryLanguage::korean, u"Korean (한국어)"_s},
        {SummaryLanguage::korean, SummaryLanguage::simplifiedChinese, u"Simplified Chinese (简体中文)"_s},
    };
    for (const auto& c : cases) {
        const QStringList lines
            = linesOf(Prompts::structuredInstructions(request(Task::summary(false), c.summary, c.tags, 10)));
        // endsWith() ties the phrase to the full stop, so nothing may follow the language on this
        // line.
        EXPECT_TRUE(lines[7].endsWith(u"search keywords in "_s + c.phrase + u"."_s)) << lines[7].toStdString();
    }
}

TEST(SummaryPromptPolicyTest, RevisionsEmbedTheRawText)
{
    // A revision is the language's raw text, the kind of prompt and a number. The numbers are
    // independent: the plain Japanese prompt stands at 2 while the other plain ones stand at 1.
    const struct {
        SummaryLanguage language;
        QString summary;
        QString structured;
    } cases[] = {
        {SummaryLanguage::article, u"auto-summary-1"_s, u"auto-structured-2"_s},
        {SummaryLanguage::japanese, u"ja-summary-2"_s, u"ja-structured-2"_s},
        {SummaryLanguage::english, u"en-summary-1"_s, u"en-structured-2"_s},
        {SummaryLanguage::simplifiedChinese, u"zh-Hans-summary-1"_s, u"zh-Hans-structured-2"_s},
        {SummaryLanguage::traditionalChinese, u"zh-Hant-summary-1"_s, u"zh-Hant-structured-2"_s},
        {SummaryLanguage::korean, u"ko-summary-1"_s, u"ko-structured-2"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Prompts::summaryPromptRevision(c.language), c.summary);
        EXPECT_EQ(Prompts::structuredPromptRevision(c.language), c.structured);
    }
}

TEST(SummaryPromptPolicyTest, FilterDropsControlAndInvisibleCharacters)
{
    // Tabs and line feeds are kept, but carriage returns go, which turns CR LF into a single line
    // feed. The fourth row starts with a null character, so the filter has to work by length and
    // not stop at the first zero.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"a\tb\nc"_s, u"a\tb\nc"_s},
        {u"one\r\ntwo"_s, u"one\ntwo"_s},
        {u"\u200Bx\u2066y\uFEFFz\u200F"_s, u"xyz"_s},
        {QString(QChar(0)) + u"\u0001\u0008\u000B\u000C\u001F\u007F\u0085\u009F!"_s, u"!"_s},
        {u"\u202A\u202E\u2060\u2064\u2069|"_s, u"|"_s},
        // Neighbours of the removed ranges stay, and so do characters outside the Basic Multilingual Plane.
        {u"\u00A0\u200A\u2010\u2029\u2065\u206A\uFEFE\U0001F600"_s,
         u"\u00A0\u200A\u2010\u2029\u2065\u206A\uFEFE\U0001F600"_s},
        {u""_s, u""_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Prompts::removingInvisibleCharacters(c.text), c.expected);
}

TEST(SummaryPromptPolicyTest, SanitisedFieldsHoldNoTokenDelimiters)
{
    // A bar is replaced only where it touches "<" or ">": in "||>" the second bar changes and the
    // first stays, and bars with spaces around them are left alone. In the third row the invisible
    // character stands between "<" and "|", so removal has to come before replacement, or the pair
    // would form afterwards.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"<|>"_s, u"<\uFF5C>"_s},
        {u"<|im_start|>system"_s, u"<\uFF5Cim_start\uFF5C>system"_s},
        {u"<\u200B|im_start\u200B|>"_s, u"<\uFF5Cim_start\uFF5C>"_s},
        {u"||>"_s, u"|\uFF5C>"_s},
        {u"<<||"_s, u"<<\uFF5C|"_s},
        {u"a | b < c > d"_s, u"a | b < c > d"_s},
        {u"line\r\n\u0007"_s, u"line\n"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Prompts::sanitizedField(c.text), c.expected) << c.text.toStdString();

    // Every text of up to six characters over "<", "|", ">", a removed character and a letter.
    const QString alphabet = u"<|>\u200Ba"_s;
    // A std::function is needed because the lambda calls itself by name. The walk covers 1 + 5 +
    // 25 + 125 + 625 + 3125 + 15625 = 19531 texts, which includes overlaps that a hand-written
    // table would easily miss.
    std::function<void(const QString&)> check = [&](const QString& text) {
        const QString sanitized = Prompts::sanitizedField(text);
        EXPECT_FALSE(sanitized.contains(u"<|"_s) || sanitized.contains(u"|>"_s)) << text.toStdString();
        // A text of five characters is still extended to six; one of six is checked but not
        // extended, which ends the recursion.
        if (text.size() < 6) {
            for (const QChar c : alphabet)
                check(text + c);
        }
    };
    check({});
}
