/*
 * Exercises the rules that turn a page's text, excerpt, description and block list into an
 * extraction decision. The tests of decide check the combined result: evidence, quality,
 * processing profile and source text. Others call single steps: merging blocks, counting evidence,
 * weighing and normalising text, joining pieces, spotting cut-off text and checking minimum
 * lengths. Most longer inputs come from prose(), whose seed keeps texts distinct and whose result
 * has single spaces and a letter at both ends, so whitespace clean-up leaves it unchanged. The
 * tests share no state.
 */
#include "PelloraKit/Extraction/ExtractionPolicy.h"
#include "PelloraKit/Extraction/ContentRequirements.h"
#include "tests/fixtures/PelloraKit/ExtractionTextFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::prose;

// Each block gets its own seed, so duplicate removal keeps them all. Callers must pick a range
// that misses the seeds of their other blocks: a firstSeed of 10 with a count of 8 uses 10 to 17,
// clear of 1 and 2.
std::vector<QString> shortBlocks(int count, int firstSeed)
{
    std::vector<QString> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(prose(20, firstSeed + i));
    return blocks;
}

TEST(ExtractionPolicyTest, ThreeDistinctProseBlocksMakeAStandardArticle)
{
    const std::vector<QString> blocks{prose(300, 1), prose(300, 2), prose(300, 3)};
    const QString text = blocks[0] + blocks[1] + blocks[2];
    const ExtractionDecision decision
        = ExtractionPolicy::decide(text, std::nullopt, std::nullopt, blocks, std::nullopt);
    EXPECT_EQ(decision.quality, ExtractionQuality::sufficient);
    EXPECT_EQ(decision.processingProfile, ContentProcessingProfile::standardArticle);
    EXPECT_EQ(decision.sourceText, text);
    // The last two figures are the sum, 300 + 300 + 300 = 900, and the longest block, 300.
    EXPECT_EQ(decision.evidence, (StructuredProseEvidence{3, 3, 900, 300}));
}

// Rows two and three each change one input of the passing row: the text shrinks from 1200 to 999
// characters, or the distinct blocks drop from 2 + 8 = 10 to 2 + 5 = 7. Either change alone makes
// the result insufficient.
TEST(ExtractionPolicyTest, StructureTestHasTwoRegimes)
{
    struct Case {
        const char* name;
        qsizetype textLength;
        int shortBlockCount;
        bool passes;
    };
    // Two substantive blocks of weighted length 80 each give 160 substantive characters.
    const Case cases[] = {
        {"long text, ten distinct blocks", 1200, 8, true},
        {"text just under 1000", 999, 8, false},
        {"only seven distinct blocks", 1200, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QString> blocks{prose(80, 1), prose(80, 2)};
        // These 20-character blocks raise the distinct count but not the substantive one, which
        // must stay at 2 in every row.
        for (const QString& block : shortBlocks(c.shortBlockCount, 10))
            blocks.push_back(block);
        // The text is generated apart from the blocks, so its length can vary while the block
        // evidence stays fixed.
        const QString text = prose(c.textLength, 99);
        const ExtractionDecision decision
            = ExtractionPolicy::decide(text, std::nullopt, std::nullopt, blocks, std::nullopt);
        EXPECT_EQ(decision.evidence.substantiveBlockCount, 2);
        EXPECT_EQ(decision.evidence.substantiveCharacters, 160);
        EXPECT_EQ(decision.quality, c.passes ? ExtractionQuality::sufficient : ExtractionQuality::insufficient);
        // A failed structure test still yields the standardArticle profile and the source text, so
        // callers must read quality to tell the outcomes apart.
        EXPECT_EQ(decision.processingProfile, ContentProcessingProfile::standardArticle);
        EXPECT_EQ(decision.sourceText, text);
    }
}

TEST(ExtractionPolicyTest, OneLongBlockIsCutAndFailsTheStructureTest)
{
    const QString block = prose(5000, 4);
    // Without flags the block is a group of its own, and a group keeps only its first 2000
    // characters.
    const auto groups = ExtractionPolicy::mergedBlocks({block}, std::nullopt);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], block.left(2000));
    // The text is longer than the 1200 characters that pass with ten blocks, so it is the lone
    // block that fails here.
    const ExtractionDecision decision
        = ExtractionPolicy::decide(block, std::nullopt, std::nullopt, {block}, std::nullopt);
    EXPECT_EQ(decision.evidence.substantiveBlockCount, 1);
    EXPECT_EQ(decision.quality, ExtractionQuality::insufficient);
}

TEST(ExtractionPolicyTest, EvidenceCountsIdenticalBlocksOnce)
{
    const QString a = prose(100, 1);
    const QString b = prose(120, 2);
    // The padded copy of a equals a once its outer whitespace is gone, and the empty block counts
    // for nothing. That leaves two blocks with 100 + 120 = 220 characters, the longest being 120.
    EXPECT_EQ(ExtractionPolicy::evidence({a, QStringLiteral("  ") + a + QStringLiteral("\n"), b, QString()}),
              (StructuredProseEvidence{2, 2, 220, 120}));
    EXPECT_EQ(ExtractionPolicy::evidence({}), StructuredProseEvidence{});
    // Weighted length 80 but too few letters and digits is not substantive.
    EXPECT_EQ(ExtractionPolicy::evidence({QString(19, u'a') + QString(61, u'-')}).substantiveBlockCount, 0);
    // Both strings have length 80, so only the number of letters changes the result: 19 is too few
    // and 20 is enough.
    EXPECT_EQ(ExtractionPolicy::evidence({QString(20, u'a') + QString(60, u'-')}).substantiveBlockCount, 1);
}

TEST(ExtractionPolicyTest, MergesBlocksByStartFlags)
{
    const std::vector<QString> blocks{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                      QStringLiteral("d")};
    // A true flag opens a new group and a false one appends to the current group, with no
    // separator between the blocks.
    EXPECT_EQ(ExtractionPolicy::mergedBlocks(blocks, std::vector<bool>{true, false, false, true}),
              (std::vector<QString>{QStringLiteral("abc"), QStringLiteral("d")}));
    // The first block opens a group even when its flag is false, since there is no earlier group
    // to join.
    EXPECT_EQ(ExtractionPolicy::mergedBlocks(blocks, std::vector<bool>{false, false, false, false}),
              std::vector<QString>{QStringLiteral("abcd")});
    // Flags of another count are ignored: every block is a group.
    EXPECT_EQ(ExtractionPolicy::mergedBlocks(blocks, std::vector<bool>{true, false}), blocks);
    // Merging keeps an empty block as a group of its own; it is the evidence count that ignores
    // empty blocks.
    EXPECT_EQ(ExtractionPolicy::mergedBlocks({QString(), QStringLiteral("a")}, std::nullopt),
              (std::vector<QString>{QString(), QStringLiteral("a")}));
    EXPECT_TRUE(ExtractionPolicy::mergedBlocks({}, std::nullopt).empty());

    // The 2000-character cap applies to the merged group, not to each block: 1500 of x leave room
    // for 500 of the 1000 y, and the z block adds nothing.
    const auto capped = ExtractionPolicy::mergedBlocks({QString(1500, u'x'), QString(1000, u'y'), QString(5, u'z')},
                                                       std::vector<bool>{true, false, false});
    ASSERT_EQ(capped.size(), 1u);
    EXPECT_EQ(capped[0], QString(1500, u'x') + QString(500, u'y'));

    // The list is capped at 1000 groups. Equal blocks stay separate at this step, as duplicates
    // are dropped only when evidence is counted.
    std::vector<QString> many(1005, QStringLiteral("q"));
    EXPECT_EQ(ExtractionPolicy::mergedBlocks(many, std::nullopt).size(), 1000u);
}

TEST(ExtractionPolicyTest, MeasuresWeightedLengthAndAlphanumerics)
{
    QString japanese;
    for (int i = 0; i < 300; ++i)
        japanese += QStringLiteral("か漢");
    // The string holds 600 characters and each kana or kanji weighs two, which gives 1200. The
    // same number of Latin letters below weighs 600.
    EXPECT_EQ(ExtractionPolicy::weightedLength(japanese), 1200);
    EXPECT_EQ(ExtractionPolicy::weightedLength(QString(600, u'a')), 600);
    // This string has four code points in six UTF-16 units, because the last two are surrogate
    // pairs. The expected 7 matches neither count, so changed weights or split pairs would show
    // here.
    EXPECT_EQ(ExtractionPolicy::weightedLength(QStringLiteral("한\uFF21\U00020000\U0001F600")), 7);
    // The six are a, 1, the precomposed accented letter, e, its combining accent and the
    // Arabic-Indic digit. The accent counts separately, while the space and the exclamation mark
    // do not count.
    EXPECT_EQ(ExtractionPolicy::alphanumericCount(QStringLiteral("a1 \u00E9!e\u0301\u0663")), 6);
}

TEST(ExtractionPolicyTest, NormalisesEveryWhitespaceRun)
{
    EXPECT_EQ(ExtractionPolicy::normalized(QStringLiteral(" \u000Ba\u000B\u0085b\u3000\u2029 c\t\n")),
              QStringLiteral("a b c"));
    EXPECT_EQ(ExtractionPolicy::normalized(std::optional<QString>()), QString());
}

TEST(ExtractionPolicyTest, ArticleTextDropsAndReplacesContainedPieces)
{
    struct Case {
        const char* name;
        std::optional<QString> text, excerpt, description;
        std::optional<QString> expected;
    };
    // Containment is judged with whitespace collapsed, so the double space in "short  body" does
    // not hide the match. The length is checked before each piece is added: 298 characters still
    // accept the excerpt, giving 298 + 2 + 1 = 301, and the description is then left out. A piece
    // of whitespace alone counts as absent, and with no piece left the result is nullopt rather
    // than an empty string.
    const Case cases[] = {
        {"text contains the excerpt", QStringLiteral("The full story of the day"), QStringLiteral("story of"),
         std::nullopt, QStringLiteral("The full story of the day")},
        {"excerpt contains the text", QStringLiteral("short  body"), QStringLiteral("A short body and more"),
         std::nullopt, QStringLiteral("A short body and more")},
        {"separate pieces joined", QStringLiteral("Body"), QStringLiteral("Excerpt"), QStringLiteral("Blurb"),
         QStringLiteral("Body\n\nExcerpt\n\nBlurb")},
        {"description replaces both", QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("one two"),
         QStringLiteral("one two")},
        {"nothing", std::nullopt, QStringLiteral(" \n "), std::nullopt, std::nullopt},
        {"grows no further past 299", prose(300, 1), QStringLiteral("Excerpt"), std::nullopt, prose(300, 1)},
        {"298 plus separator exceeds", prose(298, 2), QStringLiteral("E"), QStringLiteral("D"),
         prose(298, 2) + QStringLiteral("\n\nE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractionPolicy::articleText(c.text, c.excerpt, c.description), c.expected);
    }
}

TEST(ExtractionPolicyTest, ExcerptIsABulletinOnlyWhenTwoSentencesOccurInDifferentBlocks)
{
    const QString s1 = prose(65, 1), s2 = prose(65, 2), s3 = prose(65, 3);
    // The three sentences end in different marks, one of them the ideographic full stop. The
    // length is 3 * 65 + 2 + 2 + 1 = 200.
    const QString excerpt = s1 + QStringLiteral(". ") + s2 + QStringLiteral("! ") + s3 + QStringLiteral("\u3002");
    ASSERT_EQ(excerpt.size(), 200);
    const QString other = prose(150, 7), another = prose(150, 8);
    struct Case {
        const char* name;
        std::vector<QString> blocks;
        bool isBulletin;
    };
    // The two sentences need two different blocks to hold them. In the second row s1 can be
    // matched to the second block, which leaves the first for s2. The fourth row does place them
    // apart, but its repeated s1 leaves only two distinct blocks.
    const Case cases[] = {
        {"two sentences in two blocks", {QStringLiteral("Lead ") + s1 + QStringLiteral(" tail"), s2, other}, true},
        {"one sentence in two blocks, the other beside it",
         {QStringLiteral("x ") + s1 + QStringLiteral(" ") + s2, QStringLiteral("y ") + s1, other},
         true},
        {"both in one block", {s1 + QStringLiteral(" ") + s2, other, another}, false},
        {"only two distinct blocks", {s1, s2, s1}, false},
        {"one sentence only", {s1, other, another}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractionDecision decision
            = ExtractionPolicy::decide(std::nullopt, excerpt, std::nullopt, c.blocks, std::nullopt);
        if (c.isBulletin) {
            EXPECT_EQ(decision.processingProfile, ContentProcessingProfile::conciseBulletin);
            EXPECT_EQ(decision.quality, ExtractionQuality::sufficient);
            EXPECT_EQ(decision.sourceText, excerpt);
        } else {
            EXPECT_EQ(decision.quality, ExtractionQuality::insufficient);
            EXPECT_EQ(decision.processingProfile, ContentProcessingProfile::standardArticle);
        }
    }
    // The second piece is just 13 characters long, so the excerpt has 65 + 2 + 13 = 80. It is no
    // bulletin, although its pieces occur in different blocks.
    EXPECT_FALSE(
        ExtractionPolicy::conciseBulletinText(s1 + QStringLiteral(". ") + s2.left(13), {s1, s2, other, another}));
}

TEST(ExtractionPolicyTest, DescriptionBecomesABlurb)
{
    struct Case {
        const char* name;
        QString description;
        std::optional<ContentProcessingProfile> profile;  // absent: insufficient
    };
    // Lengths from 80 to 600 are accepted, both ends included. Within that range an ellipsis, or a
    // long text with no closing mark, makes a blurb incomplete; 130 characters ending in a letter
    // are long enough for that and 100 are not. The last row has 100 characters but only 19
    // letters.
    const Case cases[] = {
        {"150 ending in an ellipsis", prose(149, 1) + QStringLiteral("\u2026"),
         ContentProcessingProfile::incompleteBlurb},
        {"150 ending in three dots inside quotes",
         QStringLiteral("\u201C") + prose(145, 2) + QStringLiteral("...\u201D"),
         ContentProcessingProfile::incompleteBlurb},
        {"150 ending in a full stop and a quote", prose(148, 3) + QStringLiteral(".\""),
         ContentProcessingProfile::conciseBulletin},
        {"130 ending in a letter", prose(130, 4), ContentProcessingProfile::incompleteBlurb},
        {"100 ending in a letter", prose(100, 5), ContentProcessingProfile::conciseBulletin},
        {"80", prose(80, 6), ContentProcessingProfile::conciseBulletin},
        {"600", prose(599, 6) + QStringLiteral("."), ContentProcessingProfile::conciseBulletin},
        {"79", prose(79, 7), std::nullopt},
        {"601", prose(601, 8), std::nullopt},
        {"too few letters", QString(19, u'a') + QString(81, u'-'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractionDecision decision
            = ExtractionPolicy::decide(std::nullopt, std::nullopt, c.description, {}, std::nullopt);
        if (c.profile) {
            EXPECT_EQ(decision.quality, ExtractionQuality::sufficient);
            EXPECT_EQ(decision.processingProfile, *c.profile);
        } else {
            EXPECT_EQ(decision.quality, ExtractionQuality::insufficient);
            EXPECT_EQ(decision.processingProfile, ContentProcessingProfile::standardArticle);
        }
        // The description is returned as the source text even when it is rejected.
        EXPECT_EQ(decision.sourceText, c.description);
    }
}

TEST(ExtractionPolicyTest, LooksTruncated)
{
    struct Case {
        QString text;
        bool truncated;
    };
    // An ellipsis marks a text as cut at any length, and closing quotes or brackets after it are
    // skipped. Without one, a text must reach 120 characters and lack a sentence mark: the last
    // two rows are 120 long but end in a question or exclamation mark. A text of closing marks
    // alone has nothing left to judge.
    const Case cases[] = {
        {QStringLiteral("Short\u2026"), true},
        {QStringLiteral("Short...\u300D\u300F"), true},
        {QStringLiteral("\")"), false},
        {QString(), false},
        {QString(119, u'a'), false},
        {QString(120, u'a'), true},
        {QString(119, u'a') + QStringLiteral("\uFF1F"), false},
        {QString(118, u'a') + QStringLiteral("!\u2019"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ExtractionPolicy::looksTruncated(c.text), c.truncated);
    }
}

TEST(ExtractionPolicyTest, RequirementsCountTrimmedCharacters)
{
    EXPECT_EQ(ContentRequirements::minimumCharacters(ContentProcessingProfile::standardArticle), 300);
    EXPECT_EQ(ContentRequirements::minimumCharacters(ContentProcessingProfile::incompleteBlurb), 80);
    // Trimming leaves 299 characters, one short of the minimum. Appending b below turns the
    // trailing space and newline into inner characters, so trimming then leaves 299 + 2 + 1 = 302.
    const QString padded = QStringLiteral("\n ") + QString(299, u'a') + QStringLiteral(" \n");
    EXPECT_FALSE(ContentRequirements::isSatisfied(padded, ContentProcessingProfile::standardArticle));
    EXPECT_TRUE(
        ContentRequirements::isSatisfied(padded + QStringLiteral("b"), ContentProcessingProfile::standardArticle));
    EXPECT_TRUE(ContentRequirements::isSatisfied(QString(80, u'a'), ContentProcessingProfile::conciseBulletin));
    EXPECT_FALSE(ContentRequirements::isSatisfied(std::nullopt, ContentProcessingProfile::conciseBulletin));
    // Characters, not UTF-16 units: 80 accented letters in decomposed form.
    QString decomposed;
    // The loop builds 79 pairs of a letter and a combining accent: 158 UTF-16 units but 79
    // characters, one below the 80 that satisfy a conciseBulletin.
    for (int i = 0; i < 79; ++i)
        decomposed += QStringLiteral("e\u0301");
    EXPECT_FALSE(ContentRequirements::isSatisfied(decomposed, ContentProcessingProfile::conciseBulletin));
}

}  // namespace
}  // namespace pellora
