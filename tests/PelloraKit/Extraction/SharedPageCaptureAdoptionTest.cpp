/*
 * Checks how a capture of a shared page is graded and when the graded content may be adopted. The
 * first test sends whole captures through extractedContent() and passes the outcome to
 * isAdoptable(), so it covers both steps in sequence. The second skips the grading and fills in
 * ExtractedContent by hand, which allows pairs of quality, profile and text that no capture here
 * produces.
 */
#include "PelloraKit/Extraction/SharedPageCaptureAdoption.h"
#include "tests/fixtures/PelloraKit/ExtractionTextFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::prose;

// Only the description, text and blocks vary between cases. The title, image and favicon are fixed
// because the loop expects the same three values from every row, the refused one included.
SharedPageCapture capture(std::optional<QString> description, std::optional<QString> text, std::vector<QString> blocks)
{
    return SharedPageCapture(QStringLiteral("https://example.com/a"), std::nullopt, QStringLiteral("Title"),
                             std::move(description), std::nullopt, QStringLiteral("https://example.com/i.png"),
                             QStringLiteral("https://example.com/f.ico"), std::nullopt, std::move(text),
                             std::move(blocks));
}

TEST(SharedPageCaptureAdoptionTest, GradesCapturesLikeFetchedPages)
{
    std::vector<QString> paragraphs;
    QString article;
    for (int i = 0; i < 10; ++i) {
        // The same ten pieces go in twice, as separate blocks and joined without a separator into
        // the article text. The expected sourceText is that joined text, so blocks glued together
        // with line breaks would not match.
        paragraphs.push_back(prose(250, i + 1));
        article += paragraphs.back();
    }
    struct Case {
        const char* name;
        SharedPageCapture capture;
        ExtractionQuality quality;
        ContentProcessingProfile profile;
        std::optional<QString> sourceText;
        bool adoptable;
    };
    // These two descriptions differ in their last character alone, so the ending decides between
    // conciseBulletin and incompleteBlurb. Both still count as sufficient and adoptable.
    const QString sentence = prose(149, 1) + QStringLiteral(".");
    const QString cut = prose(149, 1) + QStringLiteral("\u2026");
    // The last row shows that an insufficient grade does not discard the text: sourceText still
    // holds the short description, and only isAdoptable() turns it down.
    const Case cases[] = {
        {"an article of ten paragraphs", capture(std::nullopt, article, paragraphs), ExtractionQuality::sufficient,
         ContentProcessingProfile::standardArticle, article, true},
        {"a description ending in a full stop", capture(sentence, std::nullopt, {}), ExtractionQuality::sufficient,
         ContentProcessingProfile::conciseBulletin, sentence, true},
        {"a description ending in an ellipsis", capture(cut, std::nullopt, {}), ExtractionQuality::sufficient,
         ContentProcessingProfile::incompleteBlurb, cut, true},
        {"a short description", capture(prose(60, 2), std::nullopt, {}), ExtractionQuality::insufficient,
         ContentProcessingProfile::standardArticle, prose(60, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractedContent content = SharedPageCaptureAdoption::extractedContent(c.capture);
        EXPECT_EQ(content.quality, c.quality);
        EXPECT_EQ(content.processingProfile, c.profile);
        EXPECT_EQ(content.sourceText, c.sourceText);
        EXPECT_EQ(content.title, QStringLiteral("Title"));
        EXPECT_EQ(content.imageURL, QStringLiteral("https://example.com/i.png"));
        EXPECT_EQ(content.faviconURL, QStringLiteral("https://example.com/f.ico"));
        EXPECT_EQ(SharedPageCaptureAdoption::isAdoptable(content), c.adoptable);
    }
}

TEST(SharedPageCaptureAdoptionTest, AdoptionChecksQualityAndLengthOnly)
{
    // The padding brings 299 letters to 302 characters, so a count of the raw text would differ
    // from a count of the trimmed text. Appending "b" after the newline makes that newline
    // interior, which leaves 299 + 1 + 1 = 301 characters after trimming.
    const QString padded = QStringLiteral("  ") + QString(299, u'a') + QStringLiteral("\n");
    struct Case {
        ExtractionQuality quality;
        ContentProcessingProfile profile;
        std::optional<QString> text;
        bool adoptable;
    };
    // The minimum length depends on the profile: the same padded text is refused as a
    // standardArticle and accepted as a conciseBulletin. Length cannot make up for quality, as the
    // insufficient row with 500 letters shows, and absent text is refused rather than treated as
    // an error.
    const Case cases[] = {
        {ExtractionQuality::sufficient, ContentProcessingProfile::standardArticle, padded, false},
        {ExtractionQuality::sufficient, ContentProcessingProfile::standardArticle, padded + QStringLiteral("b"), true},
        {ExtractionQuality::sufficient, ContentProcessingProfile::conciseBulletin, padded, true},
        {ExtractionQuality::sufficient, ContentProcessingProfile::incompleteBlurb, QString(79, u'a'), false},
        {ExtractionQuality::insufficient, ContentProcessingProfile::standardArticle, QString(500, u'a'), false},
        {ExtractionQuality::sufficient, ContentProcessingProfile::conciseBulletin, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Title, image and favicon are left as the default constructor sets them, so the accepted
        // rows also show that adoption does not ask for them.
        ExtractedContent content;
        content.quality = c.quality;
        content.processingProfile = c.profile;
        content.sourceText = c.text;
        EXPECT_EQ(SharedPageCaptureAdoption::isAdoptable(content), c.adoptable)
            << toRaw(c.profile).toStdString() << " " << c.text.value_or(QString()).size();
    }
}

}  // namespace
}  // namespace pellora
