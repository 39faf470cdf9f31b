/*
 * Runs the enrichment service over a real SQLite repository with fake fetching, extraction and
 * address lookup. For a bookmark the service fetches the page, extracts it, follows a destination
 * if the resolver names one, and then writes the result back, unless the bookmark has changed in
 * the meantime. Tests drive it through the batch, through a single bookmark, or through a bare URL
 * that touches no library. The fakes record their calls, so the order and number of steps can be
 * compared. Two hand-moved clocks are involved: the library's for dates, and another for the limit
 * on image lookups.
 */
#include "PelloraKit/Extraction/BookmarkEnrichmentService.h"

#include "DestinationRuleFixtures.h"
#include "PelloraKit/Extraction/ArticleDestinationResolver.h"
#include "PelloraKit/Extraction/EnrichmentError.h"
#include "PelloraKit/Extraction/ExtractionPolicy.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/PageTargetValidator.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraShareCore/ShareSupport/BookmarkImagePrefetching.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/network/PublicAddressPolicy.h"
#include "platform/network/TransportError.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace pellora {
namespace {

using Phase = BookmarkProcessingPhase;

// Serves pages by URL; a URL it does not know fails as a 404 would. `onFetch` runs first.
class FakePageFetcher final : public PageFetcher {
public:
    QCoro::Task<FetchedPage> fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop) override
    {
        // Noted before anything can fail, so fetched also lists failed and cancelled attempts. A
        // planned error comes before the check for a stop, and the cancellation test needs that
        // order to raise another error after a stop.
        fetched.push_back(url);
        contexts.push_back(context);
        if (onFetch)
            onFetch(url);
        if (const auto failure = errors.find(url); failure != errors.end())
            std::rethrow_exception(failure->second);
        checkCancellation(stop);
        const auto page = pages.find(url);
        if (page == pages.end())
            throw PageFetchError::httpStatus(404);
        FetchedPage answer = page->second;
        co_return answer;
    }

    std::map<QString, FetchedPage> pages;
    std::map<QString, std::exception_ptr> errors;
    std::function<void(const QString&)> onFetch;
    std::vector<QString> fetched;
    std::vector<ProcessingDiagnosticsContext> contexts;
};

// Gives each page's effective URL its content.
class FakeContentExtractor final : public ContentExtractor {
public:
    QCoro::Task<ExtractedContent> extract(FetchedPage page, ProcessingDiagnosticsContext context,
                                          std::stop_token stop) override
    {
        // Noted first, as in the fetcher. Content is looked up by the effective URL, and a page
        // without an entry fails with SampleError.
        extracted.push_back(page.effectiveURL);
        contexts.push_back(context);
        checkCancellation(stop);
        const auto found = contents.find(page.effectiveURL);
        if (found == contents.end())
            throw test::SampleError();
        ExtractedContent answer = found->second;
        co_return answer;
    }

    std::map<QString, ExtractedContent> contents;
    std::vector<QString> extracted;
    std::vector<ProcessingDiagnosticsContext> contexts;
};

// Destinations by the page's effective URL.
class TableResolver final : public ArticleDestinationResolving {
public:
    std::optional<QString> destination(const FetchedPage& page) const override
    {
        const auto found = destinations.find(page.effectiveURL);
        // A page without an entry has no destination, so it is treated as the final one.
        return found == destinations.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    std::map<QString, QString> destinations;
};

class RecordingPrefetcher final : public BookmarkImagePrefetching {
public:
    QCoro::Task<void> prefetch(QString url, std::stop_token) override
    {
        // Keeps the URL as handed over, so a test can see that it was not rewritten on the way.
        urls.push_back(url);
        co_return;
    }
    std::vector<QString> urls;
};

// The quality is set independently of the text, so a test can call a text sufficient although it
// is too short. The fixed title differs from the "Saved title" of stored bookmarks, which shows
// whether a result was written.
ExtractedContent content(std::optional<QString> text, ExtractionQuality quality = ExtractionQuality::sufficient,
                         ContentProcessingProfile profile = ContentProcessingProfile::standardArticle)
{
    ExtractedContent made;
    made.title = QStringLiteral("Extracted title");
    made.sourceText = std::move(text);
    made.quality = quality;
    made.processingProfile = profile;
    return made;
}

class BookmarkEnrichmentServiceTest : public ::testing::Test {
protected:
    test::LibraryFixture library;
    SqliteBookmarkRepository repository{library.context, library.clock, {library.save(), {}}};
    std::shared_ptr<FakePageFetcher> fetcher = std::make_shared<FakePageFetcher>();
    std::shared_ptr<FakeContentExtractor> extractor = std::make_shared<FakeContentExtractor>();
    std::shared_ptr<test::RecordingDiagnostics> diagnostics = std::make_shared<test::RecordingDiagnostics>();
    std::shared_ptr<test::FakeHostAddressResolver> addresses = std::make_shared<test::FakeHostAddressResolver>();
    // Times the five-second limit on address lookups. It moves only when a test advances it, so a
    // lookup cannot run out of time by accident.
    ManualMonotonicClock lookupClock;
    // Members are initialised in the order they are declared, so everything passed in here has to
    // stay above the service.
    BookmarkEnrichmentService service{
        repository,
        fetcher,
        extractor,
        diagnostics,
        library.clock,
        std::make_shared<const PageTargetValidator>(
            addresses, std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5), lookupClock),
            PublicAddressPolicy::shared())};
    std::shared_ptr<TableResolver> destinations = std::make_shared<TableResolver>();
    // Each phase change in order; an empty phase means that work on the bookmark has ended.
    std::vector<std::pair<QUuid, std::optional<Phase>>> phases;

    void SetUp() override
    {
        // The resolver and the phase callback are set on the finished service, not passed to its
        // constructor. The clock value is the date that later checks expect in updatedAt and
        // occurredAt.
        service.destinationResolver = destinations;
        service.onPhaseChange = [this](const QUuid& id, std::optional<Phase> phase) { phases.emplace_back(id, phase); };
        library.clock.setNow(Date(900000000));
    }

    // A lookup that beats its deadline cancels the deadline's sleep, whose frame ends on a later
    // event-loop turn and still touches lookupClock: let it end before the fixture goes.
    void TearDown() override { test::drainEvents(); }

    std::shared_ptr<Bookmark> stored(const QString& url, Bookmark::Values values = {})
    {
        values.urlString = url;
        if (values.title.isEmpty())
            values.title = QStringLiteral("Saved title");
        // Saved at once, so that the batch can find the bookmark through the repository.
        auto bookmark = library.bookmark(values);
        library.context.save();
        return bookmark;
    }

    // A page at `url` whose extraction gives `extracted`.
    void serve(const QString& url, const ExtractedContent& extracted)
    {
        // The effective URL equals the requested one, which is how the extractor's entry is found.
        // Serving a URL again replaces both entries, including any HTML a test has put there.
        fetcher->pages[url] = FetchedPage{QStringLiteral("<html>%1</html>").arg(url), url};
        extractor->contents[url] = extracted;
    }

    // Gives the number of bookmarks whose result was written; failures and skipped bookmarks do
    // not count.
    qint64 runBatch(std::stop_token stop = {}) { return test::awaitTask(service.enrichPendingBookmarks(stop)); }
};

const QString pageURL = QStringLiteral("https://example.com/story");

TEST_F(BookmarkEnrichmentServiceTest, WritesSufficientContent)
{
    auto bookmark = stored(pageURL, {.faviconURL = QStringLiteral("old.ico")});
    // Leftovers of an earlier failure, which a successful run has to clear. The bookmark has no
    // policy version, so its failed status does not keep it from being picked.
    bookmark->setCompanionInputFingerprint(QStringLiteral("fingerprint"));
    bookmark->setFailureReason(QStringLiteral("earlier"));
    bookmark->setProcessingStatus(ProcessingStatus::failed);
    library.context.save();
    // The surrounding white space has to be gone from the stored text, which leaves exactly the
    // 300 characters an article needs.
    ExtractedContent page = content(QStringLiteral("\n ") + QString(300, u'a') + QStringLiteral(" "));
    page.faviconURL = QStringLiteral("https://example.com/new.ico");
    page.imageURL = QStringLiteral("https://example.com/cover.png");
    serve(pageURL, page);

    EXPECT_EQ(runBatch(), 1);
    EXPECT_EQ(bookmark->title(), QStringLiteral("Extracted title"));
    EXPECT_EQ(bookmark->sourceText(), QString(300, u'a'));
    // Enrichment supplies the text but does not make the bookmark ready; it stays pending, now
    // with the current policy version.
    EXPECT_EQ(bookmark->processingStatus(), ProcessingStatus::pending);
    EXPECT_EQ(bookmark->extractionPolicyVersion(), ExtractionPolicy::version);
    EXPECT_EQ(bookmark->faviconURL(), QStringLiteral("https://example.com/new.ico"));
    EXPECT_EQ(bookmark->imageURL(), QStringLiteral("https://example.com/cover.png"));
    EXPECT_EQ(bookmark->companionInputFingerprint(), std::nullopt);
    EXPECT_EQ(bookmark->failureReason(), std::nullopt);
    EXPECT_EQ(bookmark->processingFailure(), std::nullopt);
    EXPECT_EQ(bookmark->urlString(), pageURL);
    EXPECT_EQ(bookmark->updatedAt(), Date(900000000));
    EXPECT_EQ(fetcher->contexts, std::vector{ProcessingDiagnosticsContext::bookmark(bookmark->id())});
    EXPECT_EQ(extractor->contexts, std::vector{ProcessingDiagnosticsContext::bookmark(bookmark->id())});
    EXPECT_EQ(phases,
              (std::vector<std::pair<QUuid, std::optional<Phase>>>{
                  {bookmark->id(), Phase::fetching}, {bookmark->id(), Phase::analyzing}, {bookmark->id(), {}}}));
}

TEST_F(BookmarkEnrichmentServiceTest, SufficientContentMustMeetItsProfileMinimum)
{
    struct Case {
        const char* name;
        ExtractedContent extracted;
        bool written;
    };
    // The minimum depends on the profile: an article passes at 300 characters and fails at 299,
    // while a bulletin passes with 80. For a blurb, 79 is too few.
    const Case cases[] = {
        {"article of 299", content(QString(299, u'a')), false},
        {"article of 300", content(QString(300, u'a')), true},
        {"article without text", content(std::nullopt), false},
        {"bulletin of 80",
         content(QString(80, u'b'), ExtractionQuality::sufficient, ContentProcessingProfile::conciseBulletin), true},
        {"blurb of 79",
         content(QString(79, u'b'), ExtractionQuality::sufficient, ContentProcessingProfile::incompleteBlurb), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bookmark = stored(pageURL);
        serve(pageURL, c.extracted);
        // Emptied so that the last event looked at below belongs to this case.
        diagnostics->events.clear();
        try {
            test::awaitTask(service.enrich(bookmark, {}));
            // Reached only when nothing was thrown, so together with the handler each case is
            // checked in both directions.
            EXPECT_TRUE(c.written);
            EXPECT_EQ(bookmark->processingStatus(), ProcessingStatus::pending);
            EXPECT_EQ(bookmark->processingProfile(), c.extracted.processingProfile);
        } catch (const EnrichmentError& error) {
            EXPECT_FALSE(c.written);
            EXPECT_EQ(error.errorCase(), EnrichmentError::Case::emptyExtractedText);
            // A refused result leaves the saved bookmark as it was.
            EXPECT_EQ(bookmark->title(), QStringLiteral("Saved title"));
            EXPECT_EQ(bookmark->processingFailure(), std::nullopt);  // not recorded by this variant
            EXPECT_EQ(diagnostics->events.back().first,
                      ProcessingDiagnosticsEvent::extractionFailed(
                          TechnicalFailure::from(EnrichmentError(EnrichmentError::Case::emptyExtractedText))));
        }
        repository.deleteBookmark(bookmark);
    }
}

TEST_F(BookmarkEnrichmentServiceTest, InsufficientContentStoresItsReasonButNoText)
{
    struct Case {
        std::optional<QString> text;
        QString reason;
    };
    // The reason follows the length of the text. 150 and 299 characters are below the article
    // minimum and count as short. At 500 the text is long enough but still judged insufficient, so
    // it gets the same reason as no text at all.
    const Case cases[] = {
        {std::nullopt, BookmarkEnrichmentService::missingTextReason},
        {QString(150, u'a'), BookmarkEnrichmentService::shortTextReason},
        {QString(299, u'a'), BookmarkEnrichmentService::shortTextReason},
        {QString(500, u'a'), BookmarkEnrichmentService::missingTextReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or(QString()).size());
        auto bookmark = stored(pageURL, {.sourceText = QStringLiteral("old text")});
        serve(pageURL, content(c.text, ExtractionQuality::insufficient));
        // Returns without throwing: insufficient content is a result to be stored, whereas a
        // sufficient text below its minimum is an error.
        test::awaitTask(service.enrich(bookmark, {}));
        // The old text is removed too, so the bookmark does not keep text that the new verdict
        // does not cover.
        EXPECT_EQ(bookmark->sourceText(), std::nullopt);
        EXPECT_EQ(bookmark->failureReason(), c.reason);
        EXPECT_EQ(bookmark->processingStatus(), ProcessingStatus::insufficient);
        // The current policy version as a plain number. The tables below use 7 for current and 6
        // for outdated, so they have to change along with the policy.
        EXPECT_EQ(bookmark->extractionPolicyVersion(), 7);
        const auto failure = bookmark->processingFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, BookmarkProcessingFailure::Kind::insufficientContent);
        EXPECT_EQ(failure->phase, BookmarkProcessingFailure::Phase::fetch);
        EXPECT_EQ(failure->occurredAt, Date(900000000));
        EXPECT_FALSE(failure->isUpdate);
        repository.deleteBookmark(bookmark);
    }
}

TEST_F(BookmarkEnrichmentServiceTest, EmptyValuesReplaceOnlyTheFavicon)
{
    auto bookmark = stored(pageURL,
                           {.faviconURL = QStringLiteral("https://example.com/f.ico"),
                            .imageURL = QStringLiteral("https://example.com/i.png")});
    ExtractedContent page = content(QString(300, u'a'));
    // Empty values, as opposed to absent ones. An empty title or image leaves the saved one in
    // place, but an empty favicon overwrites it.
    page.title = QString();
    page.faviconURL = QString();
    page.imageURL = QString();
    serve(pageURL, page);
    test::awaitTask(service.enrich(bookmark, {}));
    EXPECT_EQ(bookmark->title(), QStringLiteral("Saved title"));
    EXPECT_EQ(bookmark->faviconURL(), QString());
    EXPECT_EQ(bookmark->imageURL(), QStringLiteral("https://example.com/i.png"));

    // Absent values leave the favicon alone: it stays the empty string from the first run and does
    // not become unset.
    page.title = std::nullopt;
    page.faviconURL = std::nullopt;
    serve(pageURL, page);
    test::awaitTask(service.enrich(bookmark, {}));
    EXPECT_EQ(bookmark->faviconURL(), QString());
}

TEST_F(BookmarkEnrichmentServiceTest, PicksOnlyBookmarksThatNeedIt)
{
    struct Case {
        ProcessingStatus status;
        std::optional<qint64> version;
        bool picked;
    };
    // Ready bookmarks are left alone whatever their version. Pending and failed ones are picked
    // when their version is missing or older than 7. Insufficient ones are picked even at 7, so
    // they get another try. That makes three picks here.
    const Case cases[] = {
        {ProcessingStatus::ready, std::nullopt, false},
        {ProcessingStatus::ready, 6, false},
        {ProcessingStatus::pending, 7, false},
        {ProcessingStatus::pending, std::nullopt, true},
        {ProcessingStatus::failed, 6, true},
        {ProcessingStatus::failed, 7, false},
        {ProcessingStatus::insufficient, 7, true},
    };
    std::vector<QString> expectedFetches;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString url = QStringLiteral("https://example.com/%1").arg(i);
        // Newest first: later bookmarks arrive later.
        stored(url,
               {.processingStatus = cases[i].status,
                .extractionPolicyVersion = cases[i].version,
                .arrivedAt = Date(5000 - double(i))});
        serve(url, content(QString(300, u'a')));
        if (cases[i].picked)
            expectedFetches.push_back(url);
    }
    // A status text that the program does not know counts as pending. With version 7 it therefore
    // needs nothing, just like the third case above.
    auto unknown = stored(QStringLiteral("https://example.com/unknown"), {.arrivedAt = Date(1)});
    unknown->setProcessingStatusRaw(QStringLiteral("archived"));
    unknown->setExtractionPolicyVersion(7);
    library.context.save();
    EXPECT_FALSE(BookmarkEnrichmentService::needsEnrichment(*unknown));  // reads as pending

    EXPECT_EQ(runBatch(), qint64(expectedFetches.size()));
    EXPECT_EQ(fetcher->fetched, expectedFetches);
}

TEST_F(BookmarkEnrichmentServiceTest, ChangedOrDeletedBookmarkIsLeftAlone)
{
    for (const bool deleteIt : {false, true}) {
        SCOPED_TRACE(deleteIt ? "deleted" : "edited");
        auto bookmark = stored(pageURL);
        serve(pageURL, content(QString(300, u'a')));
        // Runs inside the fetch, after the service has taken up the bookmark and before it can
        // write anything.
        fetcher->onFetch = [&](const QString&) {
            // Moves time on first, so that the save dates the bookmark later than when work on it
            // began.
            library.clock.advance(1);
            if (deleteIt) {
                repository.deleteBookmark(bookmark);
            } else {
                bookmark->setTitle(QStringLiteral("Edited"));
                repository.save(bookmark);
            }
        };
        EXPECT_EQ(runBatch(), 0);
        // The checks on the bookmark apply only while it still exists.
        if (!deleteIt) {
            EXPECT_EQ(bookmark->title(), QStringLiteral("Edited"));
            EXPECT_EQ(bookmark->sourceText(), std::nullopt);
            // No version and no failure are recorded, so the edited bookmark remains due for a
            // later batch.
            EXPECT_EQ(bookmark->extractionPolicyVersion(), std::nullopt);
            EXPECT_EQ(bookmark->processingFailure(), std::nullopt);
            repository.deleteBookmark(bookmark);
        }
        EXPECT_EQ(phases.back().second, std::nullopt);
        // The change is noticed right after the fetch, so the page is not even extracted.
        EXPECT_TRUE(extractor->extracted.empty());
    }
}

TEST_F(BookmarkEnrichmentServiceTest, RecordsTechnicalFailuresByTheirKind)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        ProcessingStatus before;
        std::optional<qint64> version;
        ProcessingStatus after;
        BookmarkProcessingFailure::Kind kind;
    };
    // Time-outs say nothing lasting about the page, so the status stays as it was, even if that
    // was failed. A 404 turns pending into failed. An insufficient bookmark at the current policy
    // keeps that status even after a server error. In every case the failure and its reason are
    // still stored.
    const Case cases[] = {
        {"DNS time-out keeps the status",
         std::make_exception_ptr(PageFetchError(PageFetchError::Case::dnsResolutionTimedOut)),
         ProcessingStatus::pending, std::nullopt, ProcessingStatus::pending, BookmarkProcessingFailure::Kind::network},
        {"transient transport failure keeps the status",
         std::make_exception_ptr(TransportError(TransportError::Case::timedOut, 28)), ProcessingStatus::failed, 6,
         ProcessingStatus::failed, BookmarkProcessingFailure::Kind::network},
        {"not found fails", std::make_exception_ptr(PageFetchError::httpStatus(404)), ProcessingStatus::pending,
         std::nullopt, ProcessingStatus::failed, BookmarkProcessingFailure::Kind::notFound},
        {"insufficient at the current policy stays so", std::make_exception_ptr(PageFetchError::httpStatus(500)),
         ProcessingStatus::insufficient, 7, ProcessingStatus::insufficient,
         BookmarkProcessingFailure::Kind::serverUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bookmark = stored(pageURL,
                               {.sourceText = QStringLiteral("kept?"),
                                .processingStatus = c.before,
                                .extractionPolicyVersion = c.version});
        fetcher->errors[pageURL] = c.error;
        EXPECT_EQ(runBatch(), 0);
        EXPECT_EQ(bookmark->processingStatus(), c.after);
        // The table holds exception pointers, so the error has to be thrown again to get at the
        // text expected as the reason.
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(bookmark->failureReason(), KitLocalization::localizedDescription(error));
        }
        ASSERT_TRUE(bookmark->processingFailure());
        EXPECT_EQ(bookmark->processingFailure()->kind, c.kind);
        EXPECT_EQ(bookmark->processingFailure()->occurredAt, Date(900000000));
        // The stored text survives a failed fetch except where the bookmark was already
        // insufficient at the current policy, as in the last case.
        const bool clearsText = c.before == ProcessingStatus::insufficient && c.version == 7;
        EXPECT_EQ(bookmark->sourceText(), clearsText ? std::nullopt : std::optional<QString>(QStringLiteral("kept?")));
        repository.deleteBookmark(bookmark);
    }
}

TEST_F(BookmarkEnrichmentServiceTest, BatchGoesOnAfterTechnicalFailuresAndStopsOnRepositoryErrors)
{
    // The dates put the two failures first, so the good bookmark is reached only if the batch
    // carries on after them.
    auto broken = stored(QStringLiteral("not a url"), {.arrivedAt = Date(3000)});
    auto failing = stored(QStringLiteral("https://example.com/missing"), {.arrivedAt = Date(2000)});
    auto good = stored(pageURL, {.arrivedAt = Date(1000)});
    serve(pageURL, content(QString(300, u'a')));
    EXPECT_EQ(runBatch(), 1);
    EXPECT_EQ(broken->processingStatus(), ProcessingStatus::failed);
    EXPECT_EQ(broken->processingFailure()->kind, BookmarkProcessingFailure::Kind::unknown);
    EXPECT_EQ(broken->failureReason(),
              KitLocalization::localizedDescription(EnrichmentError(EnrichmentError::Case::invalidURL)));
    EXPECT_EQ(failing->processingFailure()->kind, BookmarkProcessingFailure::Kind::notFound);
    EXPECT_EQ(good->processingStatus(), ProcessingStatus::pending);
    // The invalid address is turned down before fetching, so it does not show up here. The second
    // URL was never served, which makes the fake answer 404.
    EXPECT_EQ(fetcher->fetched, (std::vector{QStringLiteral("https://example.com/missing"), pageURL}));
    // The failure is the very first event, so no phase had been announced for the invalid address.
    EXPECT_EQ(diagnostics->events.front().first,
              ProcessingDiagnosticsEvent::fetchFailed(
                  TechnicalFailure::from(EnrichmentError(EnrichmentError::Case::invalidURL))));

    // A save that fails stops the batch with the repository's error.
    auto next = stored(QStringLiteral("https://example.com/next"), {.arrivedAt = Date(500)});
    serve(QStringLiteral("https://example.com/next"), content(QString(300, u'a')));
    // Unlike a failed page, which belongs to one bookmark, a failed save is passed on to the
    // caller and ends the batch.
    library.failSaves = true;
    EXPECT_THROW(runBatch(), test::SaveFailure);
}

TEST_F(BookmarkEnrichmentServiceTest, RecordingVariantRecordsThenThrows)
{
    auto bookmark = stored(pageURL);
    fetcher->errors[pageURL] = std::make_exception_ptr(PageFetchError::httpStatus(403));
    // The plain variant throws and leaves the bookmark without a recorded failure. The recording
    // variant stores the failure first and then throws the same kind of error.
    EXPECT_THROW(test::awaitTask(service.enrich(bookmark, {})), PageFetchError);
    EXPECT_EQ(bookmark->processingFailure(), std::nullopt);
    EXPECT_THROW(test::awaitTask(service.enrichRecordingFailure(bookmark, {})), PageFetchError);
    EXPECT_EQ(bookmark->processingStatus(), ProcessingStatus::failed);
    EXPECT_EQ(bookmark->processingFailure()->kind, BookmarkProcessingFailure::Kind::accessDenied);
}

TEST_F(BookmarkEnrichmentServiceTest, FollowsAPortalPickupPageToItsArticle)
{
    // Uses the real resolver with the portal rule in place of the table, so the destination has to
    // be found in the page's HTML.
    service.destinationResolver
        = std::make_shared<ArticleDestinationResolver>(std::vector<std::shared_ptr<const ArticleDestinationRule>>{
            std::make_shared<PortalPickupDestinationRule>(test::portalRule())});
    auto bookmark = stored(test::portalPickup);
    // Insufficient on purpose: the verdict on the pickup page must not be stored, since the
    // article behind it decides.
    ExtractedContent teaser = content(QStringLiteral("teaser"), ExtractionQuality::insufficient);
    teaser.title = QStringLiteral("Pickup title");
    serve(test::portalPickup, teaser);
    // Has to follow serve, which would otherwise overwrite this HTML with its own.
    fetcher->pages[test::portalPickup].html
        = QStringLiteral("<a data-ual-gotocontent=\"true\" href=\"%1\">").arg(test::portalArticle);
    ExtractedContent article = content(QString(400, u'x'));
    article.title = QStringLiteral("Article title");
    serve(test::portalArticle, article);

    EXPECT_EQ(runBatch(), 1);
    EXPECT_EQ(fetcher->fetched, (std::vector{test::portalPickup, test::portalArticle}));
    EXPECT_EQ(extractor->extracted, (std::vector{test::portalPickup, test::portalArticle}));
    EXPECT_EQ(bookmark->title(), QStringLiteral("Article title"));
    EXPECT_EQ(bookmark->sourceText(), QString(400, u'x'));
    // The bookmark keeps the address the user saved, although title and text come from another
    // page.
    EXPECT_EQ(bookmark->urlString(), test::portalPickup);
    const QUuid id = bookmark->id();
    // Fetching and analysing are announced again for the second page, but the end comes only once,
    // after both.
    EXPECT_EQ(
        phases,
        (std::vector<std::pair<QUuid, std::optional<Phase>>>{
            {id, Phase::fetching}, {id, Phase::analyzing}, {id, Phase::fetching}, {id, Phase::analyzing}, {id, {}}}));
    std::vector<ProcessingDiagnosticsEvent> phaseEvents;
    // Other kinds of event may lie in between, so only the phase starts are compared. The context,
    // however, is checked on every event: it stays that of the bookmark for the article's page
    // too.
    for (const auto& [event, context] : diagnostics->events) {
        EXPECT_EQ(context, ProcessingDiagnosticsContext::bookmark(id));
        if (std::holds_alternative<ProcessingDiagnosticsEvent::PhaseStarted>(event.payload))
            phaseEvents.push_back(event);
    }
    EXPECT_EQ(phaseEvents,
              (std::vector{ProcessingDiagnosticsEvent::phaseStarted(Phase::fetching),
                           ProcessingDiagnosticsEvent::phaseStarted(Phase::analyzing),
                           ProcessingDiagnosticsEvent::phaseStarted(Phase::fetching),
                           ProcessingDiagnosticsEvent::phaseStarted(Phase::analyzing)}));
}

TEST_F(BookmarkEnrichmentServiceTest, FollowsAtMostTwoDestinationsAndNeverOneAlreadyVisited)
{
    const QString a = pageURL, b = QStringLiteral("https://b.example/"), c = QStringLiteral("https://c.example/"),
                  d = QStringLiteral("https://d.example/");
    for (const QString& url : {a, b, c, d})
        serve(url, content(QString(300, url[8])));
    struct Case {
        const char* name;
        std::map<QString, QString> chain;
        std::vector<QString> fetched;
    };
    // From a, the chain leads to b and c, and the step to d would be the third and is not taken. A
    // destination that was already visited ends the chain, and the page reached by then supplies
    // the content: b in the second case, a in the third.
    const Case cases[] = {
        {"a fourth page is not followed", {{a, b}, {b, c}, {c, d}}, {a, b, c}},
        {"back to the first page", {{a, b}, {b, a}}, {a, b}},
        {"the first page itself", {{a, a}}, {a}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fetcher->fetched.clear();
        destinations->destinations = k.chain;
        // The variant for a bare URL, which returns the content instead of writing it to a
        // bookmark.
        const ExtractedContent found = test::awaitTask(service.enrich(a, Uuid::random(), {}));
        EXPECT_EQ(fetcher->fetched, k.fetched);
        EXPECT_EQ(found.sourceText, QString(300, k.fetched.back()[8]));
    }
}

TEST_F(BookmarkEnrichmentServiceTest, FailedDestinationFailsTheWhole)
{
    auto bookmark = stored(pageURL);
    serve(pageURL, content(QString(300, u'a')));
    // Nothing is served at this address, so following it gives a 404. The first page's text would
    // have been sufficient, but it is not used as a substitute.
    destinations->destinations[pageURL] = QStringLiteral("https://gone.example/");
    EXPECT_EQ(runBatch(), 0);
    EXPECT_EQ(bookmark->sourceText(), std::nullopt);
    EXPECT_EQ(bookmark->processingStatus(), ProcessingStatus::failed);
    EXPECT_EQ(bookmark->processingFailure()->kind, BookmarkProcessingFailure::Kind::notFound);
    EXPECT_EQ(phases.back().second, std::nullopt);
}

TEST_F(BookmarkEnrichmentServiceTest, EditDuringAnExtractionStopsTheWork)
{
    auto bookmark = stored(pageURL);
    serve(pageURL, content(QString(300, u'a')));
    serve(QStringLiteral("https://b.example/"), content(QString(300, u'b')));
    destinations->destinations[pageURL] = QStringLiteral("https://b.example/");
    extractor->contents[pageURL].title = QStringLiteral("x");
    // The first page may be fetched; any fetch beyond it means that the edit went unnoticed.
    fetcher->onFetch = [&](const QString& url) {
        if (url == pageURL)
            return;
        ADD_FAILURE() << "destination fetched after an edit";
    };
    // The edit lands while the first page is extracted.
    struct EditingExtractor final : ContentExtractor {
        std::shared_ptr<ContentExtractor> inner;
        std::function<void()> edit;
        QCoro::Task<ExtractedContent> extract(FetchedPage page, ProcessingDiagnosticsContext context,
                                              std::stop_token stop) override
        {
            // Edits before the real extraction starts, so the bookmark has already changed when
            // the result comes back.
            edit();
            auto extracting = inner->extract(page, context, stop);
            ExtractedContent answer = co_await extracting;
            co_return answer;
        }
    };
    auto editing = std::make_shared<EditingExtractor>();
    editing->inner = extractor;
    // No field is altered. The later date from the save is enough for the service to regard the
    // bookmark as edited.
    editing->edit = [&] {
        library.clock.advance(1);
        repository.save(bookmark);
    };
    // A second service is needed because the extractor is passed to the constructor. It shares the
    // repository, fetcher and clocks with the first.
    BookmarkEnrichmentService other(
        repository, fetcher, editing, diagnostics, library.clock,
        std::make_shared<const PageTargetValidator>(
            addresses, std::make_shared<DurationHostAddressResolutionTiming>(std::chrono::seconds(5), lookupClock),
            PublicAddressPolicy::shared()));
    other.destinationResolver = destinations;
    EXPECT_EQ(test::awaitTask(other.enrichPendingBookmarks({})), 0);
    EXPECT_EQ(fetcher->fetched, std::vector{pageURL});
    EXPECT_EQ(bookmark->sourceText(), std::nullopt);

    // Without a destination, the write-back itself finds the edit.
    destinations->destinations.clear();
    // The first round recorded nothing, so the bookmark is picked again, and it is edited again
    // during the extraction.
    EXPECT_EQ(test::awaitTask(other.enrichPendingBookmarks({})), 0);
    EXPECT_EQ(bookmark->sourceText(), std::nullopt);
    EXPECT_EQ(bookmark->extractionPolicyVersion(), std::nullopt);
}

TEST_F(BookmarkEnrichmentServiceTest, CancellationStopsTheBatchAndRecordsNothing)
{
    struct Case {
        const char* name;
        std::exception_ptr fetchError;
        bool stops;
    };
    // In the first case the stop alone ends the fetch. In the second no stop is requested, yet a
    // transfer reported as cancelled has the same effect. In the third the fetch fails with a 500
    // after the stop, and the stop takes precedence, so the 500 is not recorded.
    const Case cases[] = {
        {"the fetcher honours the stop", nullptr, true},
        {"a transfer cancelled as such", std::make_exception_ptr(TransportError(TransportError::Case::cancelled)),
         false},
        {"another error after the stop", std::make_exception_ptr(PageFetchError::httpStatus(500)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString firstURL = QStringLiteral("https://example.com/1");
        auto first = stored(firstURL, {.arrivedAt = Date(2000)});
        auto second = stored(QStringLiteral("https://example.com/2"), {.arrivedAt = Date(1000)});
        serve(firstURL, content(QString(300, u'a')));
        serve(QStringLiteral("https://example.com/2"), content(QString(300, u'a')));
        std::stop_source source;
        fetcher->fetched.clear();
        fetcher->errors.clear();
        if (c.fetchError)
            fetcher->errors[firstURL] = c.fetchError;
        fetcher->onFetch = [&](const QString&) {
            if (c.stops)
                source.request_stop();
        };
        EXPECT_THROW(runBatch(source.get_token()), CancellationError);
        // The second bookmark was not started.
        EXPECT_EQ(fetcher->fetched, std::vector{firstURL});
        EXPECT_EQ(first->processingFailure(), std::nullopt);
        // The raw status is compared because an unknown text would also read as pending.
        EXPECT_EQ(first->processingStatusRaw(), QStringLiteral("pending"));
        EXPECT_EQ(first->sourceText(), std::nullopt);
        EXPECT_EQ(second->sourceText(), std::nullopt);
        // The end of the work is announced even when it was cancelled, so no phase is left
        // showing.
        EXPECT_EQ(phases.back().second, std::nullopt);
        repository.deleteBookmark(first);
        repository.deleteBookmark(second);
    }
}

TEST_F(BookmarkEnrichmentServiceTest, AcquisitionWithoutTheLibrary)
{
    // An empty address and one with a space are both refused as invalid before anything is
    // fetched.
    EXPECT_THROW(test::awaitTask(service.enrich(QString(), Uuid::random(), {})), EnrichmentError);
    EXPECT_THROW(test::awaitTask(service.enrich(QStringLiteral("a b"), Uuid::random(), {})), EnrichmentError);
    fetcher->errors[pageURL] = std::make_exception_ptr(PageFetchError::httpStatus(404));
    EXPECT_THROW(test::awaitTask(service.enrich(pageURL, Uuid::random(), {})), PageFetchError);
    std::stop_source stopped;
    stopped.request_stop();
    // The planned 404 is still in place, and the fake throws it before looking at the stop.
    // Getting a cancellation therefore shows that the stop outranks the fetcher's error.
    EXPECT_THROW(test::awaitTask(service.enrich(pageURL, Uuid::random(), stopped.get_token())), CancellationError);
}

TEST_F(BookmarkEnrichmentServiceTest, PrefetchesOnlyImagesOnPublicAddresses)
{
    auto prefetcher = std::make_shared<RecordingPrefetcher>();
    // One name leads to a public address, the other to one in the private 192.168 range.
    // "nowhere.example" gets no entry, so its lookup has no answer.
    addresses->answers[QStringLiteral("images.example")] = {test::ip("93.184.216.34")};
    addresses->answers[QStringLiteral("printer.lan.example")] = {test::ip("192.168.1.20")};
    struct Case {
        const char* name;
        std::optional<QString> image;
        bool installed;
        bool prefetched;
    };
    // A name is judged by the addresses it resolves to, a literal address by itself. A data image
    // and an address without a scheme are passed over, while plain http is accepted. The first
    // case expects its capitals, its escaped space and its query to arrive unchanged.
    const Case cases[] = {
        {.name = "public name",
         .image = QStringLiteral("http://IMAGES.example/c%20over.png?x=1"),
         .installed = true,
         .prefetched = true},
        {.name = "no prefetcher",
         .image = QStringLiteral("https://images.example/a.png"),
         .installed = false,
         .prefetched = false},
        {.name = "data image",
         .image = QStringLiteral("data:image/png;base64,AAAA"),
         .installed = true,
         .prefetched = false},
        {.name = "no scheme",
         .image = QStringLiteral("//images.example/a.png"),
         .installed = true,
         .prefetched = false},
        {.name = "loopback literal",
         .image = QStringLiteral("https://127.0.0.1/a.png"),
         .installed = true,
         .prefetched = false},
        {.name = "private literal",
         .image = QStringLiteral("https://192.168.1.1/a.png"),
         .installed = true,
         .prefetched = false},
        {.name = "name resolving privately",
         .image = QStringLiteral("https://printer.lan.example/a.png"),
         .installed = true,
         .prefetched = false},
        {.name = "name that does not resolve",
         .image = QStringLiteral("https://nowhere.example/a.png"),
         .installed = true,
         .prefetched = false},
        {.name = "no image", .image = std::nullopt, .installed = true, .prefetched = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prefetcher->urls.clear();
        service.imagePrefetcher = c.installed ? prefetcher : nullptr;
        auto bookmark = stored(pageURL);
        ExtractedContent page = content(QString(300, u'a'));
        page.imageURL = c.image;
        serve(pageURL, page);
        // The bookmark counts as written in every case: an image that is not prefetched does not
        // make the enrichment fail.
        EXPECT_EQ(runBatch(), 1);
        EXPECT_EQ(prefetcher->urls, c.prefetched ? std::vector<QString>{*c.image} : std::vector<QString>{});
        repository.deleteBookmark(bookmark);
    }
}

TEST_F(BookmarkEnrichmentServiceTest, HangingImageLookupIsSkippedAfterItsLimit)
{
    auto prefetcher = std::make_shared<RecordingPrefetcher>();
    service.imagePrefetcher = prefetcher;
    addresses->hanging.insert(QStringLiteral("slow.example"));
    stored(pageURL);
    ExtractedContent page = content(QString(300, u'a'));
    page.imageURL = QStringLiteral("https://slow.example/a.png");
    serve(pageURL, page);
    // Started without waiting, because the test has to move the lookup clock while the batch is
    // under way.
    auto batch = service.enrichPendingBookmarks({});
    // Waits until the time limit is actually sleeping on the clock. Advancing earlier would pass
    // before there was a sleep to end, and the batch would then hang.
    ASSERT_TRUE(test::spinUntil([&] { return lookupClock.sleeperCount() == 1; }));
    // Exactly the limit given to the validator in the fixture.
    lookupClock.advance(std::chrono::seconds(5));
    // The lookup that ran out of time costs only the prefetch; the bookmark itself is written and
    // counted.
    EXPECT_EQ(test::awaitTask(std::move(batch)), 1);
    EXPECT_TRUE(prefetcher->urls.empty());
    // Lets the remaining event-loop work finish while the objects local to this test still exist.
    test::drainEvents();
}

}  // namespace
}  // namespace pellora
