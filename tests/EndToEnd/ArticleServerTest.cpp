/*
 * Checks the article server itself, so that end-to-end tests can rely on it. The first test
 * fetches pages directly, with and without the test kit; the second runs the acquirer on an intake
 * without a capture and on one with it. Both judge the path taken by the number of requests the
 * server recorded, so the order of fetches, counts and clearing matters.
 */
#include "ArticleServer.h"

#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraKit/Extraction/SharedPageCaptureAdoption.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/Uuid.h"
#include "platform/web/WebDocumentScheme.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

// Runs while statics are initialised, since the scheme has to be registered before the application
// object exists. Without it a web view's loadHTMLString() returns nullopt and the extraction has
// no page to work on.
static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

class ArticleServerTest : public ::testing::Test {
protected:
    // Listening comes first because articleURL() contains the port. A fatal failure here makes
    // GoogleTest skip the test's body.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Each call gives new identifiers, so two intakes in one test are separate ones. Apart from
    // these they differ just in the capture, which is what selects fetching or adoption.
    ShareCompanionIntake intake(std::optional<SharedPageCapture> capture = std::nullopt) const
    {
        const Date now(731290100);
        return ShareCompanionIntake(Uuid::random(), Uuid::random(), server.articleURL(),
                                    QStringLiteral("A lasting battery"), capture, now, QStringLiteral("_userA"), now,
                                    1);
    }

    ArticleServer server;
    std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();
};

TEST_F(ArticleServerTest, ThePageFetcherReachesTheArticleThroughTheTestKitOnly)
{
    HttpPageFetcher fetcher(server.fetcherConfiguration(diagnostics, SystemMonotonicClock::continuous()));
    const FetchedPage page = awaitTask(fetcher.fetch(server.articleURL(), {}, {}));
    EXPECT_TRUE(page.html.contains(server.articleText().split(QStringLiteral("\n\n")).first()));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, QByteArray(ArticleServer::articlePath));

    // A held request is answered once released.
    server.hold();
    auto held = fetcher.fetch(server.articleURL(), {}, {});
    // Waits until the request has arrived and is held; releasing earlier could come before there
    // is anything to release.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    server.release();
    EXPECT_EQ(awaitTask(std::move(held)).html, page.html);
    EXPECT_EQ(server.requests().size(), 2u);

    // The product's fetcher, without the test kit, does not reach it.
    HttpPageFetcher standard(HttpPageFetcher::Configuration::standard(diagnostics));
    EXPECT_ANY_THROW(awaitTask(standard.fetch(server.articleURL(), {}, {})));
    // Still 2, the first fetch and the held one: the standard fetcher failed without a request
    // being recorded.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ArticleServerTest, TheAcquireSeamExtractsTheServedArticleOrAdoptsTheCapture)
{
    const CompanionIntakeAcquirer acquirer = server.acquirer(diagnostics, SystemMonotonicClock::continuous());
    // The limit is far above the engine's 5 s, as the fetch and the start of a web view come on
    // top.
    const CompanionIntakeSource fetched = awaitTask(acquirer.acquire(intake(), {}), std::chrono::seconds(60));
    EXPECT_EQ(fetched.origin, CompanionIntakeSource::Origin::urlFetch);
    // Paragraph 6 is the last, so finding it shows that the end of the article was not cut off.
    EXPECT_TRUE(fetched.text.contains(QStringLiteral("cell number 6"))) << fetched.text.toStdString();
    EXPECT_EQ(server.requests().size(), 1u);

    // Clears the record of the fetch above, so that the empty list at the end speaks for the
    // adoption alone.
    server.clearRequests();
    std::vector<QString> blocks;
    for (const QString& paragraph : ArticleServer::articleText().split(QStringLiteral("\n\n")))
        blocks.push_back(paragraph);
    const SharedPageCapture capture(server.articleURL(), std::nullopt, QStringLiteral("A lasting battery"),
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    server.articleText(), blocks);
    // Checked on its own first, so a capture that does not qualify fails here and not as a wrong
    // origin further down.
    ASSERT_TRUE(SharedPageCaptureAdoption::isAdoptable(SharedPageCaptureAdoption::extractedContent(capture)));
    const CompanionIntakeSource adopted = awaitTask(acquirer.acquire(intake(capture), {}), std::chrono::seconds(60));
    EXPECT_EQ(adopted.origin, CompanionIntakeSource::Origin::safariCapture);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pellora::test
