/*
 * Checks fetching a ready bookmark's page again and replacing its summary with one made from the
 * fresh text. The fake enrichment stands in for the fetch; its text goes through the sufficiency
 * check and then to the summarization service from the fixture. A failed fetch or too little text
 * is recorded on the bookmark as an update failure, and the old summary stays. If the bookmark
 * changes during the fetch or the call is stopped, nothing is recorded. Tests that need something
 * to happen in mid-fetch hold the fake and release it afterwards.
 */
#include "PelloraKit/LibraryAI/BookmarkResummarizationService.h"

#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "PelloraKit/LibraryAI/BookmarkResummarizationError.h"
#include "platform/foundation/Cancellation.h"

#include "SummarizationServiceFixture.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ThrownError.h"

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using test::text;
using ResummarizationCase = BookmarkResummarizationError::Case;
using FailureKind = BookmarkProcessingFailure::Kind;

namespace {

// Answers with the content or the error given, after an optional hold; records every call.
class FakeEnrichment final : public BookmarkEnriching {
public:
    struct Call {
        QString urlString;
        QUuid bookmarkID;
        ProcessingDiagnosticsContext context;
    };

    QCoro::Task<ExtractedContent> enrich(QString urlString, QUuid bookmarkID, ProcessingDiagnosticsContext context,
                                         std::stop_token stop) override
    {
        // The call is noted before the hold and before an error is thrown, so held and failing
        // calls show up in the list too.
        calls.push_back({urlString, bookmarkID, context});
        if (hold) {
            ++waiting;
            try {
                // The stop token is passed on so that a stop request can end the wait with an
                // exception, even though the hold is not completed.
                co_await hold->wait(stop);
            } catch (...) {
                // The count has to drop on this way out as well. Left at 1, it would reach 2 in
                // the next held run, and heldRun waits for exactly 1.
                --waiting;
                throw;
            }
            --waiting;
        }
        if (error)
            std::rethrow_exception(error);
        co_return content;
    }

    // The blanks around the text let a test see that the summarizer is given the trimmed text.
    ExtractedContent content{.sourceText = QStringLiteral("  ") + text(400) + QStringLiteral("\n"),
                             .quality = ExtractionQuality::sufficient};
    // When set, this wins over the content. It stays set between calls, so a test that loops over
    // cases has to reset it.
    std::exception_ptr error;
    // Null means that the fake answers at once.
    std::shared_ptr<Completion<void>> hold;
    std::vector<Call> calls;
    int waiting = 0;
};

class BookmarkResummarizationServiceTest : public test::SummarizationServiceFixture {
protected:
    // Saves a bookmark with known old results and then moves the clock on, so that a time taken
    // during the test differs from one taken while storing.
    std::shared_ptr<Bookmark> stored(ProcessingStatus status = ProcessingStatus::ready)
    {
        auto bookmark = library.bookmark({.urlString = u"https://example.com/again"_s,
                                          .title = u"A title"_s,
                                          .tldr = u"Old summary"_s,
                                          .processingStatus = status});
        library.context.save();
        library.clock.advance(30);
        return bookmark;
    }
    // Runs the call while the enrichment holds, with `meanwhile` done before it is released.
    template <typename Meanwhile>
    QCoro::Task<bool> heldRun(const std::shared_ptr<Bookmark>& bookmark, Meanwhile meanwhile, std::stop_token stop = {})
    {
        // The hold has to be in place before the call starts, because a QCoro task begins running
        // at once and would otherwise pass the fake without waiting.
        enrichment->hold = std::make_shared<Completion<void>>();
        auto running = resummarization.resummarize(bookmark, stop);
        // Waiting for the count makes sure the service is really suspended inside the fetch before
        // the change is made.
        EXPECT_TRUE(test::spinUntil([&] { return enrichment->waiting == 1; }));
        meanwhile();
        // Releases the fetch and hands back the task, which the caller must await to get the
        // result or the exception. The completed hold stays in the fake until it is replaced or
        // cleared.
        enrichment->hold->complete();
        return running;
    }

    // Declared before the service because members are initialized in order of declaration and the
    // service is built with this pointer.
    std::shared_ptr<FakeEnrichment> enrichment = std::make_shared<FakeEnrichment>();
    BookmarkResummarizationService resummarization{repository, enrichment, service, library.clock};
};

}  // namespace

TEST_F(BookmarkResummarizationServiceTest, FreshTextReplacesTheResultsOfAReadyBookmark)
{
    const auto bookmark = stored();
    EXPECT_TRUE(test::awaitTask(resummarization.resummarize(bookmark, {})));
    ASSERT_EQ(enrichment->calls.size(), 1u);
    EXPECT_EQ(enrichment->calls[0].urlString, u"https://example.com/again"_s);
    EXPECT_EQ(enrichment->calls[0].bookmarkID, bookmark->id());
    EXPECT_EQ(enrichment->calls[0].context, ProcessingDiagnosticsContext::bookmark(bookmark->id()));
    ASSERT_EQ(summarizer->calls.size(), 1u);
    EXPECT_EQ(summarizer->calls[0].text, text(400).trimmed());
    const auto after = repository.bookmark(bookmark->id());
    EXPECT_EQ(after->tldr(), u"The summary."_s);
    EXPECT_EQ(after->processingFailure(), std::nullopt);
}

TEST_F(BookmarkResummarizationServiceTest, OnlyAReadyBookmarkIsFetchedAgain)
{
    for (const ProcessingStatus status :
         {ProcessingStatus::pending, ProcessingStatus::failed, ProcessingStatus::insufficient}) {
        SCOPED_TRACE(toRaw(status).toStdString());
        const auto bookmark = stored(status);
        // The status is checked before the page is fetched: the fake sees no call. The saves count
        // stays at 0 although stored() saves the context, so it does not include those setup
        // saves.
        EXPECT_EQ(test::thrownError<BookmarkResummarizationError>(
                      [&] { test::awaitTask(resummarization.resummarize(bookmark, {})); },
                      &BookmarkResummarizationError::errorCase),
                  ResummarizationCase::ineligible);
    }
    EXPECT_TRUE(enrichment->calls.empty());
    EXPECT_EQ(library.saves, 0);
}

TEST(BookmarkResummarizationServiceContent, EnoughTextDependsOnTheGradeAndTheProfile)
{
    // The length is taken after trimming and measured against the profile: 300 characters for a
    // standard article, 80 for a concise bulletin or an incomplete blurb. A grade of insufficient
    // rules the text out whatever its length, as with the 5000 letters.
    struct Case {
        const char* name;
        std::optional<QString> sourceText;
        ExtractionQuality quality;
        ContentProcessingProfile profile;
        bool sufficient;
    };
    const auto letters = [](int count) { return QString(count, u'x'); };
    // The first row holds 303 characters, but the two blanks on either side do not count, which
    // leaves 299, one short of the limit.
    const Case cases[] = {
        {"article of 299", u" \n"_s + letters(299) + u"  "_s, ExtractionQuality::sufficient,
         ContentProcessingProfile::standardArticle, false},
        {"article of 300", letters(300), ExtractionQuality::sufficient, ContentProcessingProfile::standardArticle,
         true},
        {"bulletin of 80", letters(80), ExtractionQuality::sufficient, ContentProcessingProfile::conciseBulletin, true},
        {"bulletin of 79", letters(79), ExtractionQuality::sufficient, ContentProcessingProfile::conciseBulletin,
         false},
        {"blurb of 80", letters(80), ExtractionQuality::sufficient, ContentProcessingProfile::incompleteBlurb, true},
        {"graded insufficient", letters(5000), ExtractionQuality::insufficient,
         ContentProcessingProfile::standardArticle, false},
        {"no text", std::nullopt, ExtractionQuality::sufficient, ContentProcessingProfile::conciseBulletin, false},
        // Characters, not code points: 150 flags are 300 code points.
        {"article of 150 flags", QString(u"🇯🇵"_s).repeated(150), ExtractionQuality::sufficient,
         ContentProcessingProfile::standardArticle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BookmarkResummarizationService::isSufficient(
                      {.sourceText = c.sourceText, .quality = c.quality, .processingProfile = c.profile}),
                  c.sufficient);
    }
}

TEST_F(BookmarkResummarizationServiceTest, FailuresAreRecordedAsUpdatesOfTheFetchAndThrown)
{
    // The two ways to fail differ in where the error arises: the first is thrown by the fetch, the
    // second by the service after a fetch that worked.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString thrown;
        FailureKind kind;
    };
    const Case cases[] = {
        {"page not found", [&] { enrichment->error = std::make_exception_ptr(PageFetchError::httpStatus(404)); },
         u"PageFetchError.httpStatus"_s, FailureKind::notFound},
        {"too little text",
         [&] {
             // The 404 from the case before is still set and would be thrown ahead of this
             // content. 299 is one character below what a standard article needs.
             enrichment->error = nullptr;
             enrichment->content = {.sourceText = text(299), .quality = ExtractionQuality::sufficient};
         },
         u"BookmarkResummarizationError.insufficientContent"_s, FailureKind::insufficientContent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bookmark = stored();
        c.arrange();
        EXPECT_EQ(test::thrownName([&] { test::awaitTask(resummarization.resummarize(bookmark, {})); }), c.thrown);
        const auto after = repository.bookmark(bookmark->id());
        // A failed update does not take the bookmark out of the ready state or cost it its
        // summary; the failure is merely added beside them. That is also why the same bookmark can
        // be run again below.
        EXPECT_EQ(after->processingStatus(), ProcessingStatus::ready);
        EXPECT_EQ(after->tldr(), u"Old summary"_s);
        ASSERT_TRUE(after->processingFailure());
        EXPECT_EQ(after->processingFailure()->kind, c.kind);
        // Too little text is filed under the fetch phase too, although the page itself was fetched
        // without an error.
        EXPECT_EQ(after->processingFailure()->phase, BookmarkProcessingFailure::Phase::fetch);
        EXPECT_TRUE(after->processingFailure()->isUpdate);
        EXPECT_EQ(after->processingFailure()->occurredAt, library.clock.now());

        // A failure that cannot be saved is thrown in place of the one being recorded.
        library.failSaves = true;
        EXPECT_THROW(test::awaitTask(resummarization.resummarize(bookmark, {})), test::SaveFailure);
        // Saving has to work again before the next case, which expects its own failure to be
        // written.
        library.failSaves = false;
    }
    EXPECT_TRUE(summarizer->calls.empty());
}

TEST_F(BookmarkResummarizationServiceTest, ABookmarkChangedDuringTheFetchIsLeftAsTheUserLeftIt)
{
    // Each change is made while the fetch is held, so the service meets a bookmark that no longer
    // agrees with the one it started from.
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<Bookmark>&)> change;
    };
    const Case cases[] = {
        {"deleted", [this](const auto& b) { repository.deleteBookmark(b); }},
        {"title edited",
         [this](const auto& b) {
             b->setTitle(u"Edited"_s);
             repository.save(b);
         }},
        {"summary edited",
         [this](const auto& b) {
             b->setTldr(u"Mine"_s);
             repository.save(b);
         }},
        {"tags edited",
         [this](const auto& b) {
             b->setTags(QList<std::shared_ptr<Tag>>{repository.resolveTag(u"Mine"_s)});
             repository.save(b);
         }},
    };
    for (const bool fetchFails : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fetchFails ? ", fetch failed" : ""));
            const auto bookmark = stored();
            // Kept aside because one of the changes deletes the bookmark, and the lookup below
            // needs the id afterwards.
            const QUuid id = bookmark->id();
            enrichment->error = fetchFails ? std::make_exception_ptr(PageFetchError::httpStatus(500)) : nullptr;
            auto running = heldRun(bookmark, [&] { c.change(bookmark); });
            // A fetch error still reaches the caller when the bookmark has changed; it is just not
            // written down. A successful fetch ends with false instead, meaning that nothing was
            // replaced.
            if (fetchFails)
                EXPECT_THROW(test::awaitTask(std::move(running)), PageFetchError);
            else
                EXPECT_FALSE(test::awaitTask(std::move(running)));
            // The deleted bookmark is not found, so these checks apply to the three edited ones.
            // They rule out both a failure record and a new summary.
            if (const auto after = repository.bookmark(id)) {
                EXPECT_EQ(after->processingFailure(), std::nullopt);
                EXPECT_NE(after->tldr(), u"The summary."_s);
            }
        }
    }
    EXPECT_TRUE(summarizer->calls.empty());
}

TEST_F(BookmarkResummarizationServiceTest, AStoppedCallRecordsNothing)
{
    // Stopped while the page is fetched, and the enrichment reporting the stop itself.
    for (const bool enrichmentStops : {false, true}) {
        SCOPED_TRACE(enrichmentStops);
        const auto bookmark = stored();
        std::stop_source stop;
        QCoro::Task<bool> running = [&] {
            if (!enrichmentStops)
                return heldRun(
                    bookmark, [&] { stop.request_stop(); }, stop.get_token());
            // The round before left its hold in the fake, so it is cleared. No stop is requested
            // here: the CancellationError alone has to be treated as a stop and not recorded as a
            // failed fetch.
            enrichment->hold = nullptr;
            enrichment->error = std::make_exception_ptr(CancellationError());
            return resummarization.resummarize(bookmark, {});
        }();
        EXPECT_THROW(test::awaitTask(std::move(running)), CancellationError);
        EXPECT_EQ(repository.bookmark(bookmark->id())->processingFailure(), std::nullopt);
    }
    EXPECT_TRUE(summarizer->calls.empty());
    // A stopped call leaves no trace in the diagnostics either.
    EXPECT_TRUE(eventKinds().empty());
}
