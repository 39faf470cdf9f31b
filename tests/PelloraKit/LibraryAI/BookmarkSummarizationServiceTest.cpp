/*
 * Covers the first summary of a pending bookmark, through processPendingBookmarks for the stored
 * ones and summarizeRecordingFailure for a single one, and the merging of tag names in
 * tagRequests. Bookmarks are stored with their source text, the fake summarizer answers or fails
 * as queued, and the outcome is read from the repository, the diagnostics events and the phase
 * calls. Success makes a bookmark ready, failure marks it failed, and an edit or a stop during the
 * model call leaves it pending. The loop finds its work in the store, so a bookmark left pending
 * is picked up by the next run.
 */
#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"

#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "platform/foundation/Cancellation.h"

#include "SummarizationServiceFixture.h"
#include "tests/support/AsyncTestSupport.h"

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Phase = std::optional<BookmarkProcessingPhase>;
using Service = BookmarkSummarizationService;
using test::FakeSummarizer;
using test::text;

namespace {

class BookmarkSummarizationServiceTest : public test::SummarizationServiceFixture {
protected:
    // The pending path reads its input from the bookmark's sourceText, whereas resummarize is
    // handed its text. createdAt fixes the processing order when there are several: newest first.
    std::shared_ptr<Bookmark> pending(const QString& source,
                                      ContentProcessingProfile profile = ContentProcessingProfile::standardArticle,
                                      Date createdAt = Date(1000))
    {
        auto bookmark = library.bookmark({.urlString = u"https://example.com/a"_s,
                                          .title = u"A title"_s,
                                          .sourceText = source,
                                          .processingStatus = ProcessingStatus::pending,
                                          .extractionPolicyVersion = 7,
                                          .processingProfile = profile,
                                          .createdAt = createdAt});
        library.context.save();
        return bookmark;
    }
};

}  // namespace

TEST_F(BookmarkSummarizationServiceTest, APendingArticleBecomesReadyFromItsFirst8000Characters)
{
    // Two spaces lead 9000 characters of text. They are trimmed before the cut, so the model gets
    // the first 8000 of the text itself, not 7998 behind two spaces.
    const auto bookmark = pending(u"  "_s + text(9000) + u"\n"_s);
    EXPECT_EQ(test::awaitTask(service.processPendingBookmarks({})), 1);
    ASSERT_EQ(summarizer->calls.size(), 1u);
    EXPECT_EQ(summarizer->calls[0].text, text(9000).left(8000));
    EXPECT_EQ(summarizer->calls[0].title, u"A title"_s);
    EXPECT_EQ(summarizer->calls[0].context, ProcessingDiagnosticsContext::bookmark(bookmark->id()));
    EXPECT_EQ(summarizer->calls[0].categories.size(), categories.categoryChoices().size());
    const auto started = events<ProcessingDiagnosticsEvent::SummarizationStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first.inputCharacters, 8000);
    EXPECT_EQ(started[0].first.operation, AIProcessingOperation::summarization);
    {
        std::lock_guard guard(diagnostics->lock);
        EXPECT_EQ(diagnostics->events.size(), 3u);  // phase, started, completed
        for (const auto& [event, context] : diagnostics->events)
            EXPECT_EQ(context.bookmarkID, bookmark->id());
    }
    const auto stored = repository.bookmark(bookmark->id());
    EXPECT_EQ(stored->processingStatus(), ProcessingStatus::ready);
    EXPECT_EQ(stored->tldr(), u"The summary."_s);
    // The source text is dropped once the bookmark is ready, so a later replacement has to be
    // given its text.
    EXPECT_EQ(stored->sourceText(), std::nullopt);
    EXPECT_EQ(stored->categoryAssignmentSource(), CategoryAssignmentSource::ai);
    // No answer was queued: the first choice offered, a single tag and the summary above are the
    // fake's defaults.
    EXPECT_EQ(stored->categoryID(), categories.categoryChoices().front().id);
    EXPECT_EQ(stored->categoryAssignmentUpdatedAt(), library.clock.now());
    ASSERT_TRUE(stored->tags());
    EXPECT_EQ(stored->tags()->size(), 1);
    EXPECT_EQ(phases,
              (std::vector<std::pair<QUuid, Phase>>{{bookmark->id(), BookmarkProcessingPhase::summarizing},
                                                    {bookmark->id(), std::nullopt}}));
}

TEST_F(BookmarkSummarizationServiceTest, ABulletinIsClassifiedAndKeepsItsWholeTextAsSummary)
{
    // The profile decides the operation: a bulletin's own text becomes its summary, and the model
    // just classifies it. The limit of 8000 applies to what the model reads, not to what is
    // stored, so the whole 9500 are kept, less outer whitespace.
    const auto bookmark = pending(text(9500) + u"  "_s, ContentProcessingProfile::conciseBulletin);
    EXPECT_EQ(test::awaitTask(service.processPendingBookmarks({})), 1);
    ASSERT_EQ(summarizer->calls.size(), 1u);
    EXPECT_TRUE(summarizer->calls[0].classifying);
    EXPECT_EQ(summarizer->calls[0].text.size(), 8000);
    EXPECT_EQ(repository.bookmark(bookmark->id())->tldr(), Text::trimmed(text(9500)));
    EXPECT_EQ(events<ProcessingDiagnosticsEvent::SummarizationStarted>()[0].first.operation,
              AIProcessingOperation::classification);
}

TEST_F(BookmarkSummarizationServiceTest, ABookmarkEditedWhileTheModelRunsIsLeftAsEdited)
{
    // The edit wins whether the model answers or refuses. In both rounds the run counts 0, the
    // bookmark stays pending and no failure is stored, since the outcome belongs to content that
    // has since changed.
    for (const bool modelFails : {false, true}) {
        const auto bookmark = pending(text(400));
        const auto hold = std::make_shared<Completion<void>>();
        FakeSummarizer::Answer answer;
        answer.hold = hold;
        if (modelFails)
            answer.error = std::make_exception_ptr(SummarizerError(SummarizerError::Case::safetyPolicyRefused));
        summarizer->answers.push_back(answer);
        // The whole list is compared below, so entries from the first round must go.
        phases.clear();
        auto running = service.processPendingBookmarks({});
        // The edit has to land while the model is working; any earlier, the run could simply read
        // the edited title.
        ASSERT_TRUE(test::spinUntil([&] { return summarizer->waiting == 1; }));
        bookmark->setTitle(u"Edited"_s);
        repository.save(bookmark);
        hold->complete();
        EXPECT_EQ(test::awaitTask(std::move(running)), 0) << modelFails;
        const auto stored = repository.bookmark(bookmark->id());
        EXPECT_EQ(stored->title(), u"Edited"_s);
        EXPECT_EQ(stored->processingStatus(), ProcessingStatus::pending) << modelFails;
        EXPECT_EQ(stored->tldr(), std::nullopt);
        EXPECT_EQ(stored->processingFailure(), std::nullopt);
        EXPECT_EQ(phases,
                  (std::vector<std::pair<QUuid, Phase>>{{bookmark->id(), BookmarkProcessingPhase::summarizing},
                                                        {bookmark->id(), std::nullopt}}));
        // It is still pending, so the next round would process it along with the new one, and the
        // single queued answer and the phase list would no longer fit.
        repository.deleteBookmark(bookmark);
    }
}

TEST_F(BookmarkSummarizationServiceTest, AStoppedRunRecordsNothing)
{
    const auto bookmark = pending(text(400));
    FakeSummarizer::Answer answer;
    answer.hold = std::make_shared<Completion<void>>();
    summarizer->answers.push_back(answer);
    std::stop_source stop;
    auto running = service.summarizeRecordingFailure(bookmark, stop.get_token());
    ASSERT_TRUE(test::spinUntil([&] { return summarizer->waiting == 1; }));
    stop.request_stop();
    // Cancellation is passed on and not recorded, although this call records other failures: no
    // event, no stored failure, and the bookmark stays pending for a later run. The closing phase
    // call is still made.
    EXPECT_THROW(test::awaitTask(std::move(running)), CancellationError);
    EXPECT_TRUE(events<ProcessingDiagnosticsEvent::SummarizationFailed>().empty());
    EXPECT_EQ(repository.bookmark(bookmark->id())->processingFailure(), std::nullopt);
    EXPECT_EQ(repository.bookmark(bookmark->id())->processingStatus(), ProcessingStatus::pending);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), std::make_pair(bookmark->id(), Phase(std::nullopt)));
}

TEST_F(BookmarkSummarizationServiceTest, FailuresAreRecordedOnceAndTheLoopGoesOn)
{
    const auto first = pending(text(400), ContentProcessingProfile::standardArticle, Date(1000));
    const auto second = pending(text(500), ContentProcessingProfile::standardArticle, Date(2000));
    const auto third = pending(text(600), ContentProcessingProfile::standardArticle, Date(3000));
    // Listing order is newest first: third, second, first.
    summarizer->answers = {FakeSummarizer::Answer{},
                           FakeSummarizer::Answer{.error = std::make_exception_ptr(
                                                      SummarizerError(SummarizerError::Case::safetyPolicyRefused))},
                           FakeSummarizer::Answer{}};
    // Answers are used up in processing order, so the refusal meets second. The loop goes on to
    // first after it, and third and first make the count of 2.
    EXPECT_EQ(test::awaitTask(service.processPendingBookmarks({})), 2);
    const auto failed = repository.bookmark(second->id());
    // With no earlier results to fall back on, the status itself turns to failed and failureReason
    // gets the localized text, unlike a failed replacement, which stays ready.
    EXPECT_EQ(failed->processingStatus(), ProcessingStatus::failed);
    ASSERT_TRUE(failed->processingFailure());
    EXPECT_EQ(failed->processingFailure()->kind, BookmarkProcessingFailure::Kind::aiRefusal);
    EXPECT_EQ(failed->processingFailure()->phase, BookmarkProcessingFailure::Phase::summarize);
    EXPECT_FALSE(failed->processingFailure()->isUpdate);
    EXPECT_EQ(failed->processingFailure()->occurredAt, library.clock.now());
    EXPECT_EQ(failed->failureReason(),
              KitLocalization::localizedDescription(SummarizerError(SummarizerError::Case::safetyPolicyRefused)));
    const auto failures = events<ProcessingDiagnosticsEvent::SummarizationFailed>();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].second.bookmarkID, second->id());
    EXPECT_EQ(failures[0].first.failure.qualifiedName(), u"SummarizerError.safetyPolicyRefused"_s);
    EXPECT_EQ(repository.bookmark(first->id())->processingStatus(), ProcessingStatus::ready);
    EXPECT_EQ(repository.bookmark(third->id())->processingStatus(), ProcessingStatus::ready);

    // Unavailable: nothing is read, nothing written.
    summarizer->available = false;
    summarizer->calls.clear();
    // Gives the run something to do, so the 0 and the missing calls come from the unavailable
    // model and not from an empty queue.
    pending(text(400));
    EXPECT_EQ(test::awaitTask(service.processPendingBookmarks({})), 0);
    EXPECT_TRUE(summarizer->calls.empty());
}

TEST(BookmarkSummarizationServiceTags, RequestsMergeBySharedKeysAndStopAtFive)
{
    // Requests are keyed by the normalised name and keep the spellings as given, in order. Three
    // spellings of Swift make one request, so C is the fifth and Lua is left out.
    const auto requests = Service::tagRequests(
        {u"Swift"_s, u" swift "_s, u"SWIFT"_s, u"Rust"_s, u"Go"_s, u"Zig"_s, u"C"_s, u"Lua"_s}, TagAliases{});
    EXPECT_EQ(requests,
              (QList<TagResolutionRequest>{{u"swift"_s, {u"Swift"_s, u" swift "_s, u"SWIFT"_s}},
                                           {u"rust"_s, {u"Rust"_s}},
                                           {u"go"_s, {u"Go"_s}},
                                           {u"zig"_s, {u"Zig"_s}},
                                           {u"c"_s, {u"C"_s}}}));
    // An alias that names an earlier tag joins the two; an empty name is skipped.
    const auto joined = Service::tagRequests({u"JS"_s, u"  "_s, u"TypeScript"_s, u"JavaScript"_s},
                                             TagAliases{{u"javascript"_s, {u"JS"_s}}});
    // JavaScript finds its entry by key, and the alias JS has the key js, already held by the
    // first request, so both go there. The earlier key stays, and repeats aren't removed, hence JS
    // twice.
    EXPECT_EQ(joined,
              (QList<TagResolutionRequest>{{u"js"_s, {u"JS"_s, u"JavaScript"_s, u"JS"_s}},
                                           {u"typescript"_s, {u"TypeScript"_s}}}));
}

// Having no choices fails each bookmark, not the run: the loop goes on to the second one and
// returns 0 without throwing.
TEST_F(BookmarkSummarizationServiceTest, NoCategoryChoiceFailsEachBookmarkBeforeTheModelIsAsked)
{
    test::ChoicesSwitch noChoices(categories);
    Service withoutChoices{repository, noChoices, summarizer, diagnostics, library.clock};
    const auto older = pending(text(400), ContentProcessingProfile::standardArticle, Date(1000));
    const auto newer = pending(text(400), ContentProcessingProfile::standardArticle, Date(2000));
    EXPECT_EQ(test::awaitTask(withoutChoices.processPendingBookmarks({})), 0);
    EXPECT_TRUE(summarizer->calls.empty());
    for (const auto& bookmark : {older, newer}) {
        const auto stored = repository.bookmark(bookmark->id());
        EXPECT_EQ(stored->processingStatus(), ProcessingStatus::failed);
        EXPECT_EQ(stored->failureReason(), u"No active categories are available for AI processing."_s);
        ASSERT_TRUE(stored->processingFailure());
        EXPECT_EQ(stored->processingFailure()->phase, BookmarkProcessingFailure::Phase::summarize);
    }
    const auto failures = events<ProcessingDiagnosticsEvent::SummarizationFailed>();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].first.failure.qualifiedName(), u"BookmarkSummarizationServiceError.noAvailableCategories"_s);
    // Events follow the processing order, newest first: Date(2000) before Date(1000).
    EXPECT_EQ(failures[0].second.bookmarkID, newer->id());
    EXPECT_EQ(failures[1].second.bookmarkID, older->id());
}
