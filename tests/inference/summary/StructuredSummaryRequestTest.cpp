/*
 * Pins down the value behaviour of a summary request and its result: the paragraph range derived
 * from the text, and the equality of tasks and summaries. The range cases build requests through
 * one helper that varies just the text, while the equality cases compare copies that differ in a
 * single field.
 */
#include "inference/summary/StructuredSummaryRequest.h"
#include "inference/summary/StructuredSummary.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

StructuredSummaryRequest requestWithText(QString text)
{
    return {.title = u"Title"_s,
            .text = std::move(text),
            .task = StructuredSummaryRequest::Task::summary(false),
            .summaryLanguage = SummaryLanguage::english,
            .tagLanguage = SummaryLanguage::article,
            .categories = {u"Technology"_s},
            .fallbackCategory = std::nullopt};
}

QString characters(const QString& character, int count)
{
    return character.repeated(count);
}

}  // namespace

// Characters are what a reader sees: "e" with a combining accent counts once, and the request's
// own text counts, white space included.
TEST(StructuredSummaryRequestTest, ParagraphRangeFollowsTheTextLength)
{
    // The step from {1, 3} to {2, 3} lies between 499 and 500 characters. The flag case holds 499
    // characters in 1996 UTF-16 units, so a count based on QString::size() would wrongly give {2,
    // 3}. The 490 letters plus 10 spaces reach 500 because trailing spaces count.
    const struct {
        QString text;
        CountRange expected;
    } cases[] = {
        {u""_s, {1, 3}},
        {characters(u"a"_s, 499), {1, 3}},
        {characters(u"a"_s, 500), {2, 3}},
        {characters(u"e\u0301"_s, 499), {1, 3}},
        {characters(u"e\u0301"_s, 500), {2, 3}},
        {characters(u"\U0001F1EF\U0001F1F5"_s, 499), {1, 3}},
        {characters(u"a"_s, 490) + characters(u" "_s, 10), {2, 3}},
        {characters(u"a"_s, 20000), {2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestWithText(c.text).paragraphRange(), c.expected) << c.text.size();
    EXPECT_EQ(StructuredSummaryRequest::multipleParagraphsTextLength, 500);
    EXPECT_EQ(StructuredSummaryRequest::maximumParagraphCount, 3);
}

TEST(StructuredSummaryRequestTest, TasksCompareWithTheirFlag)
{
    using Task = StructuredSummaryRequest::Task;
    EXPECT_EQ(Task::summary(true), Task::summary(true));
    EXPECT_NE(Task::summary(true), Task::summary(false));
    // Neither task is truncated here, so the kind of task alone must make them unequal.
    EXPECT_NE(Task::summary(false), Task::classification());
    EXPECT_EQ(Task::classification(), Task::classification());
    EXPECT_TRUE(Task::summary(true).isTruncated());
    EXPECT_FALSE(Task::classification().isSummary());
}

TEST(StructuredSummaryRequestTest, SummariesCompareFieldByField)
{
    const StructuredSummary summary{.tldr = u"Text"_s,
                                    .category = u"Science"_s,
                                    .tags = {{.name = u"AI"_s, .aliases = {u"A.I."_s}}},
                                    .usedCategoryFallback = false};
    StructuredSummary fallback = summary;
    fallback.usedCategoryFallback = true;
    EXPECT_NE(summary, fallback);
    StructuredSummary otherAlias = summary;
    // Changes a value two levels down, so equality has to reach into the aliases of each tag and
    // not stop at the number of tags.
    otherAlias.tags[0].aliases = {};
    EXPECT_NE(summary, otherAlias);
    EXPECT_EQ(summary, StructuredSummary(summary));
}
