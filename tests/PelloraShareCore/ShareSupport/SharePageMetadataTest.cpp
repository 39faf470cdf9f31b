/*
 * Checks how metadata fetched for a shared page is merged into a bookmark draft, and which drafts
 * call for a fetch. The two helpers build fixed inputs, so a test varies just the URL, the
 * captured title or the captured description. The merge returns an optional draft: a value carries
 * the changed copy, while nullopt means the metadata led to no change. What the page itself
 * supplied at capture time wins over what was fetched later.
 */
#include "PelloraShareCore/ShareSupport/SharePageMetadata.h"

#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchPolicy.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

BookmarkDraft draft(std::optional<SharedPageCapture> capture = std::nullopt)
{
    BookmarkDraft made;
    made.id = QUuid::fromString(QStringLiteral("{6F1A2B3C-0000-4000-8000-000000000044}"));
    // The spaces around the URL let the merge test show that a capture created from the draft gets
    // the trimmed address.
    made.urlString = QStringLiteral("  https://news.example/a  ");
    made.title = QStringLiteral("news.example");
    made.capture = std::move(capture);
    return made;
}

SharedPageCapture captureWith(std::optional<QString> title, std::optional<QString> description)
{
    return SharedPageCapture(QStringLiteral("https://news.example/a"), std::nullopt, std::move(title),
                             std::move(description), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, {});
}

TEST(SharePageMetadataTest, AppliedMergesFetchedValuesBehindCapturedOnes)
{
    // A site name alone gives no draft when there is no capture to hold it. With a title beside
    // it, as below, a capture is created and takes both.
    EXPECT_EQ(SharePageMetadata{.siteName = QStringLiteral("Site")}.applied(draft()), std::nullopt);

    const SharePageMetadata fetched{.title = QStringLiteral("Fetched"), .siteName = QStringLiteral("Site")};
    const auto merged = fetched.applied(draft());
    ASSERT_TRUE(merged);
    ASSERT_TRUE(merged->capture);
    EXPECT_EQ(merged->capture->urlString(), QStringLiteral("https://news.example/a"));
    EXPECT_EQ(merged->capture->title(), QStringLiteral("Fetched"));
    EXPECT_EQ(merged->capture->siteName(), QStringLiteral("Site"));
    EXPECT_EQ(merged->title, QStringLiteral("Fetched"));
    EXPECT_EQ(merged->id, draft().id);
    // The same metadata once more adds nothing.
    EXPECT_EQ(fetched.applied(*merged), std::nullopt);

    const BookmarkDraft captured = draft(captureWith(QStringLiteral("Captured"), std::nullopt));
    const SharePageMetadata more{.title = QStringLiteral("Fetched"), .pageDescription = QStringLiteral("About")};
    const auto kept = more.applied(captured);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->capture->title(), QStringLiteral("Captured"));
    EXPECT_EQ(kept->capture->pageDescription(), QStringLiteral("About"));
    // The draft title stays news.example although a title was fetched, because the capture already
    // had one.
    EXPECT_EQ(kept->title, captured.title);
}

TEST(SharePageMetadataTest, FetchedTitlesArriveCutToTheCaptureLimit)
{
    // 600 units go in and 500 come out in both places, so the draft title and the capture title
    // are cut alike.
    const SharePageMetadata fetched{.title = QString(600, u't')};
    const auto merged = fetched.applied(draft());
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->title.size(), 500);
    EXPECT_EQ(merged->capture->title()->size(), 500);
}

TEST(SharePageMetadataTest, ShouldFetchOnlyWebDraftsWithoutACapturedTitle)
{
    // An upper-case scheme still counts as web, and a capture holding just a description leaves
    // the title to be fetched.
    BookmarkDraft web = draft();
    web.urlString = QStringLiteral("HTTPS://news.example/a");
    EXPECT_TRUE(SharePageMetadataFetchPolicy::shouldFetch(web));
    web.capture = captureWith(std::nullopt, QStringLiteral("d"));
    EXPECT_TRUE(SharePageMetadataFetchPolicy::shouldFetch(web));
    web.capture = captureWith(QStringLiteral("T"), std::nullopt);
    EXPECT_FALSE(SharePageMetadataFetchPolicy::shouldFetch(web));
    // The rejected texts are another scheme, no scheme, a space in the host, a leading space and
    // an empty string. The leading space is refused here although the merge trims the same kind of
    // URL.
    for (const char* text : {"mailto:a@b.example", "news.example/a", "https://bad host/", " https://a.example/", ""}) {
        BookmarkDraft other = draft();
        other.urlString = QString::fromUtf8(text);
        EXPECT_FALSE(SharePageMetadataFetchPolicy::shouldFetch(other)) << text;
    }
}

}  // namespace
}  // namespace pellora
