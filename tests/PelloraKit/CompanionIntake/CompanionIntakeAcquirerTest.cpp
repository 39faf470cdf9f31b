/*
 * Checks how the source text of a shared page is obtained: from the capture that came with the
 * share if it fits, otherwise by fetching and extracting the page. ScriptedFetcher and
 * ScriptedExtractor stand at the two outer ends, so a test decides what they give or throw and
 * then reads what they were asked. The fixture joins them to a real acquirer and runs its
 * coroutine to the end. The tests follow one acquisition from validation of the intake through
 * capture, fetch and extraction to the adopted source or the mapped error, and also check the
 * diagnostics events on the way.
 */
#include "PelloraKit/CompanionIntake/CompanionIntakeAcquirer.h"

#include "tests/fixtures/PelloraKit/CompanionIntakeFixture.h"
#include "tests/fixtures/PelloraKit/ExtractionTextFixtures.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"

#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "platform/network/TransportError.h"

namespace pellora::test {
namespace {

using Origin = CompanionIntakeSource::Origin;
using Profile = ContentProcessingProfile;
using SourceCase = CompanionIntakeSourceFailure::Case;

// The address each intake is shared under. Its query is ignored when a capture is compared with
// the share, but kept when the page is fetched.
const QString sharedURL = QStringLiteral("https://example.com/story?utm_source=share");

// The fetch answers what `answer` gives, or throws what it throws; each call is counted.
class ScriptedFetcher final : public PageFetcher {
public:
    // By default the fetch succeeds; the markup is of no importance because the scripted extractor
    // does not look at it.
    std::function<FetchedPage(const std::stop_token&)> answer = [](const std::stop_token&) {
        return FetchedPage{QStringLiteral("<html></html>"), QStringLiteral("https://example.com/story")};
    };
    std::vector<QString> fetched;
    std::vector<ProcessingDiagnosticsContext> contexts;

    QCoro::Task<FetchedPage> fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop) override
    {
        // The call is recorded before the answer runs, so a fetch that throws still appears in
        // both lists.
        fetched.push_back(url);
        contexts.push_back(context);
        co_return answer(stop);
    }
};

// Ignores the page it is given and hands out the content the test has set. The counter lets a test
// prove that extraction was never reached.
class ScriptedExtractor final : public ContentExtractor {
public:
    ExtractedContent content;
    int extractions = 0;

    QCoro::Task<ExtractedContent> extract(FetchedPage, ProcessingDiagnosticsContext, std::stop_token) override
    {
        ++extractions;
        // A copy is returned, so content set once serves several acquisitions in a loop.
        co_return ExtractedContent(content);
    }
};

ExtractedContent extracted(std::optional<QString> title, const QString& text,
                           Profile profile = Profile::standardArticle)
{
    // Builds content that is graded sufficient; a test that wants a poor grade lowers the quality
    // afterwards. That keeps the grade apart from the length and the profile, which are checked on
    // their own.
    ExtractedContent content;
    content.title = std::move(title);
    content.sourceText = text;
    content.quality = ExtractionQuality::sufficient;
    content.processingProfile = profile;
    return content;
}

// A capture of ten paragraphs (an adoptable article), under the given URLs.
SharedPageCapture articleCapture(std::optional<QString> url, std::optional<QString> canonical)
{
    std::vector<QString> paragraphs;
    QString article;
    for (int i = 0; i < 10; ++i) {
        // The second argument changes with each paragraph, so the ten are not all requested as the
        // same prose.
        paragraphs.push_back(prose(120, i + 1));
        // The article text is the same paragraphs joined without a separator, so that text and
        // paragraph list describe one page.
        article += paragraphs.back();
    }
    return SharedPageCapture(std::move(url), std::move(canonical), QStringLiteral("Captured title"), std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, article, paragraphs);
}

// A capture whose only text is a description cut short: a blurb.
SharedPageCapture blurbCapture()
{
    return SharedPageCapture(sharedURL, std::nullopt, QStringLiteral("Captured title"),
                             prose(149, 1) + QStringLiteral("\u2026"), std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, {});
}

class CompanionIntakeAcquirerTest : public ::testing::Test {
protected:
    static ShareCompanionIntake intakeWith(std::optional<SharedPageCapture> capture, const QString& url = sharedURL)
    {
        // The share's own title differs from the captured and the fetched one, which shows in each
        // test where the adopted title came from.
        return ShareCompanionIntake(intakeOne, bookmarkOne, url, QStringLiteral("Shared title"), std::move(capture),
                                    Date(731290000), scope, Date(731289000), 5);
    }
    CompanionIntakeSource acquire(const ShareCompanionIntake& intake, std::stop_token stop = {})
    {
        // Waits for the coroutine, so its errors come out of this call and can be caught by the
        // test as ordinary exceptions.
        return awaitTask(acquirer.acquire(intake, std::move(stop)));
    }

    // Both scripts must be declared before the acquirer, which is built from them. The fixture
    // keeps its own pointers so that a test can change the answers after the acquirer exists.
    std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
    std::shared_ptr<ScriptedExtractor> extractor = std::make_shared<ScriptedExtractor>();
    CompanionIntakeAcquirer acquirer{fetcher, extractor};
};

// The capture's URL differs from the shared one in the case of the host, a fragment and the
// missing query, and still counts as the same page. An adopted capture supplies title, text and
// profile, and the fetcher stays untouched.
TEST_F(CompanionIntakeAcquirerTest, AGoodCaptureOfTheSharedPageIsAdoptedWithoutAFetch)
{
    const SharedPageCapture capture = articleCapture(QStringLiteral("https://EXAMPLE.com/story#top"), sharedURL);
    const CompanionIntakeSource source = acquire(intakeWith(capture));
    EXPECT_EQ(source.origin, Origin::safariCapture);
    EXPECT_EQ(source.profile, Profile::standardArticle);
    EXPECT_EQ(source.title, QStringLiteral("Captured title"));
    EXPECT_EQ(source.text, *capture.text());
    EXPECT_TRUE(fetcher->fetched.empty());
}

TEST_F(CompanionIntakeAcquirerTest, AStaleOrThinCaptureLeadsToAFetch)
{
    struct Row {
        const char* name;
        SharedPageCapture capture;
    };
    // Each row fails for another reason. In the first the page URL matches but the canonical URL
    // does not, in the second there is no canonical URL and the host differs, and in the third the
    // page is right but its text is only a blurb.
    const std::vector<Row> rows{
        {"canonical URL of another page", articleCapture(sharedURL, QStringLiteral("https://example.com/other"))},
        {"page URL of another page", articleCapture(QStringLiteral("https://example.org/story"), std::nullopt)},
        {"a blurb", blurbCapture()},
    };
    extractor->content = extracted(QStringLiteral("Fetched title"), prose(400, 3));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so the comparison below proves exactly one fetch per acquisition
        // and not a sum over the rows.
        fetcher->fetched.clear();
        const CompanionIntakeSource source = acquire(intakeWith(row.capture));
        EXPECT_EQ(source.origin, Origin::urlFetch);
        EXPECT_EQ(source.text, prose(400, 3));
        EXPECT_EQ(source.title, QStringLiteral("Fetched title"));
        // The fetch asks for the address as it was shared, with its query, even where the capture
        // named another page.
        EXPECT_EQ(fetcher->fetched, std::vector<QString>{sharedURL});
    }
}

TEST_F(CompanionIntakeAcquirerTest, FetchedContentIsAdoptedOnlyWhenItIsEnoughAndNoBlurb)
{
    struct Row {
        const char* name;
        ExtractedContent content;
        std::optional<QString> title;  // none: insufficientSource
    };
    // Long enough for an article but graded insufficient, so the grade has to be checked besides
    // the length.
    ExtractedContent thin = extracted(QStringLiteral("Fetched title"), prose(500, 2));
    thin.quality = ExtractionQuality::insufficient;
    // The limits follow the profile: prose(90) is enough for a bulletin while prose(299) is too
    // short for an article. A blurb is refused whatever its length, here even with prose(400).
    // Without a title of its own the page takes the title of the share.
    const std::vector<Row> rows{
        {"an article", extracted(QStringLiteral("Fetched title"), prose(400, 2)), QStringLiteral("Fetched title")},
        {"an article without title", extracted(std::nullopt, prose(400, 2)), QStringLiteral("Shared title")},
        {"a bulletin", extracted(QStringLiteral("Fetched title"), prose(90, 2), Profile::conciseBulletin),
         QStringLiteral("Fetched title")},
        {"a blurb", extracted(QStringLiteral("Fetched title"), prose(400, 2), Profile::incompleteBlurb), std::nullopt},
        {"too short", extracted(QStringLiteral("Fetched title"), prose(299, 2)), std::nullopt},
        {"graded insufficient", thin, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        extractor->content = row.content;
        if (row.title) {
            const CompanionIntakeSource source = acquire(intakeWith(std::nullopt));
            EXPECT_EQ(source.title, *row.title);
            EXPECT_EQ(source.profile, row.content.processingProfile);
            EXPECT_EQ(source.origin, Origin::urlFetch);
        } else {
            // The lambda has to throw exactly this error type; the helper then gives back its case
            // for the comparison.
            EXPECT_EQ(thrownError<CompanionIntakeSourceFailure>([&] { acquire(intakeWith(std::nullopt)); },
                                                                &CompanionIntakeSourceFailure::errorCase),
                      SourceCase::insufficientSource);
        }
    }
}

// Passing trouble and lasting trouble are told apart by the type of the error: a
// CompanionTransportFailure says the source may be there later, a CompanionIntakeSourceFailure
// says this page cannot be used.
TEST_F(CompanionIntakeAcquirerTest, FetchFailuresAreMappedToLastingOrPassingTrouble)
{
    enum class Outcome { unavailable, temporarily };
    struct Row {
        const char* name;
        std::function<void()> failure;
        Outcome outcome;
    };
    // Status 429 and the two 5xx codes count as passing, as do name lookup trouble and a lost
    // connection. Status 404, too many redirects and a non-public address are lasting. An
    // exception the mapping does not know ends as lasting too, so it does not escape unmapped.
    const std::vector<Row> rows{
        {"HTTP 404", [] { throw PageFetchError::httpStatus(404); }, Outcome::unavailable},
        {"HTTP 429", [] { throw PageFetchError::httpStatus(429); }, Outcome::temporarily},
        {"HTTP 503", [] { throw PageFetchError::httpStatus(503); }, Outcome::temporarily},
        {"HTTP 500", [] { throw PageFetchError::httpStatus(500); }, Outcome::temporarily},
        {"a DNS time-out", [] { throw PageFetchError(PageFetchError::Case::dnsResolutionTimedOut); },
         Outcome::temporarily},
        {"a failed name lookup", [] { throw PageFetchError(PageFetchError::Case::dnsResolutionFailed); },
         Outcome::temporarily},
        {"a refused non-public address", [] { throw PageFetchError(PageFetchError::Case::addressNotPublic); },
         Outcome::unavailable},
        {"too many redirects", [] { throw PageFetchError::tooManyRedirects(5); }, Outcome::unavailable},
        {"a lost connection", [] { throw TransportError(TransportError::Case::networkConnectionLost); },
         Outcome::temporarily},
        {"an error of no known kind", [] { throw std::runtime_error("odd"); }, Outcome::unavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row's failure throws, so the return below only gives the lambda its required
        // result. The row is held by reference, which works because the acquisition runs within
        // the same turn of the loop.
        fetcher->answer = [&](const std::stop_token&) -> FetchedPage {
            row.failure();
            return {};
        };
        const auto call = [&] { acquire(intakeWith(std::nullopt)); };
        if (row.outcome == Outcome::temporarily)
            EXPECT_EQ(thrownError<CompanionTransportFailure>(call, &CompanionTransportFailure::errorCase),
                      CompanionTransportFailure::Case::temporarilyUnavailable);
        else
            EXPECT_EQ(thrownError<CompanionIntakeSourceFailure>(call, &CompanionIntakeSourceFailure::errorCase),
                      SourceCase::unavailableSource);
    }
}

// Each fetch is one attempt of the intake's bookmark, so that every failed try keeps its reason.
TEST_F(CompanionIntakeAcquirerTest, EachFetchIsOneDiagnosticsAttemptOfTheIntakesBookmark)
{
    using Outcome = ProcessingAttemptOutcome;
    // The fields have empty defaults so that a row names only what matters to it.
    struct Row {
        const char* name;
        std::optional<SharedPageCapture> capture{};
        std::function<FetchedPage(const std::stop_token&)> answer{};
        ExtractedContent content{};
        std::optional<Outcome> outcome{};  // none: no attempt at all
    };
    const auto page = [](const std::stop_token&) {
        return FetchedPage{QStringLiteral("<html></html>"), QStringLiteral("https://example.com/story")};
    };
    const ExtractedContent article = extracted(QStringLiteral("Page"), prose(1500, 1));
    // The outcome follows the stage that ended the acquisition: usable text leaves the attempt
    // pending a summary, too little text makes it insufficient, and a fetch that throws makes it
    // failed. The last row adopts its capture, so no attempt is begun.
    const std::vector<Row> rows{
        {.name = "a fetched article", .answer = page, .content = article, .outcome = Outcome::pendingSummary},
        {.name = "too little text",
         .answer = page,
         .content = extracted(QStringLiteral("Page"), QStringLiteral("Short.")),
         .outcome = Outcome::insufficient},
        {.name = "a failed name lookup",
         .answer = [](const std::stop_token&) -> FetchedPage {
             throw PageFetchError(PageFetchError::Case::dnsResolutionFailed);
         },
         .content = article,
         .outcome = Outcome::failed},
        {.name = "a capture of the page", .capture = articleCapture(sharedURL, std::nullopt), .answer = page},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new recorder for each row keeps the event count below free of earlier rows.
        const auto recorder = std::make_shared<RecordingDiagnostics>();
        acquirer.diagnostics = recorder;
        fetcher->answer = row.answer;
        fetcher->contexts.clear();
        extractor->content = row.content;
        // Two of the rows are meant to fail, and their errors are covered by other tests. Here
        // they are dropped so that the recorded events can be examined afterwards.
        try {
            acquire(intakeWith(row.capture));
        } catch (const std::exception&) {}
        if (!row.outcome) {
            EXPECT_TRUE(recorder->events.empty());
            continue;
        }
        // One start and one finish, in this order, also when the fetch throws. The check ends the
        // test on another count, before the events are read by index.
        ASSERT_EQ(recorder->events.size(), 2u);
        for (const auto& [event, context] : recorder->events)
            EXPECT_EQ(context, ProcessingDiagnosticsContext::bookmark(bookmarkOne));
        EXPECT_TRUE(
            std::holds_alternative<ProcessingDiagnosticsEvent::AttemptStarted>(recorder->events[0].first.payload));
        const auto* finished
            = std::get_if<ProcessingDiagnosticsEvent::AttemptFinished>(&recorder->events[1].first.payload);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->outcome, *row.outcome);
        // The fetcher is given the same context as the events, so details it reports would belong
        // to the same bookmark.
        EXPECT_EQ(fetcher->contexts, std::vector{ProcessingDiagnosticsContext::bookmark(bookmarkOne)});
    }
}

TEST_F(CompanionIntakeAcquirerTest, AStopDuringTheFetchIsACancellationWhateverTheFetcherThrows)
{
    // The stop is requested from inside the fetch, when the acquisition is already under way. The
    // transport error thrown next must not be reported as a source or transport failure: the
    // requested stop decides, and extraction is not begun.
    std::stop_source stop;
    fetcher->answer = [&](const std::stop_token&) -> FetchedPage {
        stop.request_stop();
        throw TransportError(TransportError::Case::cancelled);
    };
    EXPECT_THROW(acquire(intakeWith(std::nullopt), stop.get_token()), CancellationError);
    EXPECT_EQ(extractor->extractions, 0);
}

TEST_F(CompanionIntakeAcquirerTest, AnInvalidIntakeFailsWithItsOwnError)
{
    // A device context without its Mac and generation breaks the payload rules.
    ShareCompanionIntake intake = intakeWith(std::nullopt);
    intake.setDeviceContext(deviceContextFor(phoneD));
    // The intake is validated before anything else happens, which the empty fetch list proves. Its
    // own error type comes through without being mapped to a source failure.
    EXPECT_THROW(acquire(intake), ShareCompanionIntakeError);
    EXPECT_TRUE(fetcher->fetched.empty());
}

}  // namespace
}  // namespace pellora::test
