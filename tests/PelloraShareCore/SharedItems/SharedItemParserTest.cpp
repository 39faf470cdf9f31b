/*
 * Checks how shared items become one payload with a URL, a title, optional source text and a
 * diagnostic context. One overload of payload reads attachments asynchronously, so the tests wait
 * for it with awaitTask; the other takes values already read and returns at once. Static providers
 * stand in for the system's attachments: a test offers values or a failure by type, wraps the
 * providers in items and then parses.
 */
#include "PelloraShareCore/SharedItems/SharedItemParser.h"

#include "tests/support/AsyncTestSupport.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::awaitTask;

// Starts with nothing on offer; each test adds representations afterwards through offer or fail,
// and the shared pointer lets it keep the provider while an item holds it too.
std::shared_ptr<StaticSharedItemProvider> provider()
{
    return std::make_shared<StaticSharedItemProvider>();
}

SharedExtensionItem item(std::vector<std::shared_ptr<SharedItemProvider>> attachments,
                         std::optional<QString> title = std::nullopt)
{
    return {std::move(title), std::nullopt, std::move(attachments)};
}

TEST(SharedItemParser, UrlAndSameTextGiveWebURLWithoutSourceText)
{
    auto attachment = provider();
    // One attachment offers the same link in two representations, as a URL and as plain text.
    attachment->offer(SharedItemType::url, QVariant(QUrl(QStringLiteral("https://news.example.com/story"))))
        .offer(SharedItemType::plainText, QVariant(QStringLiteral("https://news.example.com/story")));
    const SharedItemPayload payload = awaitTask(SharedItemParser::payload({item({attachment})}));
    EXPECT_EQ(payload.urlString, QStringLiteral("https://news.example.com/story"));
    // Text that merely repeats the URL adds nothing, so it is not kept as source text.
    EXPECT_EQ(payload.sourceText, std::nullopt);
    // With no title on the item, the host of the URL takes its place.
    EXPECT_EQ(payload.title, QStringLiteral("news.example.com"));
    EXPECT_EQ(payload.inputContext.origin, SharedInputOrigin::webURL);
    // No property list was offered, so the capture is absent; decodeFailed is kept for one that
    // was offered but unusable.
    EXPECT_EQ(payload.inputContext.captureLoadState, PageCaptureLoadState::absent);
}

TEST(SharedItemParser, TextSources)
{
    // The full stop ends the sentence and is left out of the URL, while the source text keeps it.
    const QString words = QStringLiteral("Worth a read: https://example.com/a.");
    const SharedItemPayload fromText
        = SharedItemParser::payload(std::nullopt, words, std::nullopt, std::nullopt, false);
    EXPECT_EQ(fromText.urlString, QStringLiteral("https://example.com/a"));
    EXPECT_EQ(fromText.sourceText, words);
    EXPECT_EQ(fromText.inputContext.origin, SharedInputOrigin::textWithURL);

    // Surrounding whitespace does not turn a lone link into text worth keeping.
    const SharedItemPayload onlyLink = SharedItemParser::payload(
        std::nullopt, QStringLiteral(" https://example.com/a \n"), std::nullopt, std::nullopt, false);
    EXPECT_EQ(onlyLink.sourceText, std::nullopt);

    // A mail address beside the link makes the parser throw instead of picking out the https link.
    EXPECT_THROW(SharedItemParser::payload(std::nullopt,
                                           QStringLiteral("mail me@example.com or see https://example.com"),
                                           std::nullopt, std::nullopt, false),
                 SharedItemParseError);
    EXPECT_THROW(SharedItemParser::payload(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false),
                 SharedItemParseError);
}

TEST(SharedItemParser, UnusableCaptureAttachmentIsDecodeFailed)
{
    auto capture = provider();
    capture->offer(SharedItemType::propertyList, QVariant(QStringLiteral("not a dictionary")));
    auto link = provider();
    // The URL is offered as a string here, not as a QUrl, and is accepted as well.
    link->offer(SharedItemType::url, QVariant(QStringLiteral("https://example.com/")));
    // The bad capture comes first, yet the link after it still supplies the payload; the failure
    // shows only in the load state.
    const SharedItemPayload payload = awaitTask(SharedItemParser::payload({item({capture, link})}));
    EXPECT_EQ(payload.inputContext.captureLoadState, PageCaptureLoadState::decodeFailed);
    EXPECT_EQ(payload.inputContext.origin, SharedInputOrigin::webURL);
    EXPECT_EQ(payload.inputContext.captureTextSize, DiagnosticSizeBucket::none);
    EXPECT_EQ(payload.inputContext.captureFeatures.rawValue, 0);
}

TEST(SharedItemParser, CaptureShapesContextAndTitle)
{
    std::vector<QString> blocks;
    for (int i = 0; i < 10; ++i)
        blocks.push_back(QStringLiteral("block %1").arg(i));
    // 400 characters is the smallest medium size and ten blocks the smallest count for many, so
    // both buckets are tested at their lower edge.
    const SharedPageCapture capture(QStringLiteral("https://example.com/p"), std::nullopt, QStringLiteral(" Captured "),
                                    std::nullopt, std::nullopt, QStringLiteral("https://example.com/i.png"),
                                    std::nullopt, std::nullopt, QString(400, u'x'), blocks);
    const SharedItemPayload payload
        = SharedItemParser::payload(std::nullopt, std::nullopt, QStringLiteral("Item title"), capture, true);
    EXPECT_EQ(payload.urlString, QStringLiteral("https://example.com/p"));
    // The capture's title is trimmed and wins over the item's title.
    EXPECT_EQ(payload.title, QStringLiteral("Captured"));
    EXPECT_EQ(payload.inputContext.origin, SharedInputOrigin::webPageCapture);
    EXPECT_EQ(payload.inputContext.captureTextSize, DiagnosticSizeBucket::medium);
    EXPECT_EQ(payload.inputContext.captureBlockCount, DiagnosticCountBucket::many);
    // 29 is 16 + 8 + 4 + 1: four of the five feature bits are set and the bit worth 2 is clear.
    EXPECT_EQ(payload.inputContext.captureFeatures.rawValue, 29);
}

TEST(SharedItemParser, TitlesAndProviderErrors)
{
    auto link = provider();
    link->offer(SharedItemType::url, QVariant(QStringLiteral("https://example.com/")));
    // The first item has neither attachments nor a title, so both the link and the title come from
    // the second.
    const SharedItemPayload payload
        = awaitTask(SharedItemParser::payload({item({}), item({link}, QStringLiteral("  Second  "))}));
    EXPECT_EQ(payload.title, QStringLiteral("Second"));

    auto failing = provider();
    failing->fail(SharedItemType::url, std::make_exception_ptr(std::runtime_error("provider")));
    auto later = provider();
    later->offer(SharedItemType::url, QVariant(QStringLiteral("https://example.com/")));
    // A provider's error reaches the caller even though the next attachment offers a usable URL.
    EXPECT_THROW(awaitTask(SharedItemParser::payload({item({failing, later})})), std::runtime_error);
}

}  // namespace
}  // namespace pellora
