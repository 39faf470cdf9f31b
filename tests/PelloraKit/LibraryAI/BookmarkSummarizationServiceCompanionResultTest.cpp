/*
 * Checks how a result computed on a companion Mac is written to a bookmark. applyCompanionResult
 * first decides whether the result can be used, and returns a skip reason if not. A bookmark that
 * is not ready becomes ready, and that run is reported as a started and a finished attempt. A
 * ready bookmark is replaced when the caller allows it, without such events, and a category chosen
 * by hand is kept. The helpers build one result and two kinds of bookmark, from which the tests
 * vary a single aspect at a time.
 */
#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"

#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/Library/BookmarkProcessingFailure.h"

#include "SummarizationServiceFixture.h"

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Application = CompanionResultApplication;
using Reason = CompanionResultApplication::Reason;
using Event = ProcessingDiagnosticsEvent;

namespace {

class BookmarkSummarizationServiceCompanionResultTest : public test::SummarizationServiceFixture {
protected:
    static QUuid idOf(BookmarkCategory category) { return BuiltInCategory::id(category); }

    // The defaults give a complete result with a category, one tag with an alias, and a kind.
    // Passing no category id leaves the category out, and passing no kind makes a result that is
    // skipped as legacy. The category name is "News" whatever id is given, so id and name need not
    // belong together.
    static CompanionResult result(QString text, std::optional<QUuid> categoryID = idOf(BookmarkCategory::news),
                                  std::vector<CompanionResultTag> tags = {{u"Swift"_s, {u"Swift Lang"_s}}},
                                  std::optional<CompanionResultKind> kind = CompanionResultKind::summary)
    {
        return CompanionResult::make(
            Uuid::random(), u"fingerprint"_s, std::move(text), u"model"_s, u"prompt"_s, Date(900), kind,
            categoryID ? std::optional(CompanionResultCategory{*categoryID, u"News"_s}) : std::nullopt,
            std::move(tags));
    }

    // Failed on the phone once, with capture details, no extraction policy.
    std::shared_ptr<Bookmark> failed()
    {
        auto bookmark = library.bookmark({.urlString = u"https://example.com/c"_s,
                                          .title = u"A title"_s,
                                          .sourceText = u"some text"_s,
                                          .processingStatus = ProcessingStatus::failed,
                                          .failureReason = u"It failed."_s});
        // Set so that a test can see a successful application clear it, together with the failure
        // reason and the source text.
        bookmark->setProcessingFailure(
            BookmarkProcessingFailure{Uuid::random(), BookmarkProcessingFailure::Kind::network,
                                      BookmarkProcessingFailure::Phase::fetch, Date(1), false});
        bookmark->setInputOrigin(SharedInputOrigin::webPageCapture);
        bookmark->setCaptureTextSize(DiagnosticSizeBucket::medium);
        // A value other than zero, so that a test can tell whether the flags find their way into
        // the diagnostics.
        bookmark->setCaptureFeatureFlagsRaw(40);
        library.context.save();
        return bookmark;
    }
    // The category is development while result() offers news, which shows whether a replacement
    // touched it. The source decides whether it may.
    std::shared_ptr<Bookmark> ready(std::optional<CategoryAssignmentSource> source = CategoryAssignmentSource::ai)
    {
        auto bookmark = library.bookmark({.urlString = u"https://example.com/r"_s,
                                          .title = u"Ready"_s,
                                          .tldr = u"Old summary"_s,
                                          .categoryID = idOf(BookmarkCategory::development),
                                          .categoryAssignmentSource = source,
                                          .processingStatus = ProcessingStatus::ready});
        library.context.save();
        return bookmark;
    }
};

}  // namespace

TEST_F(BookmarkSummarizationServiceCompanionResultTest, ANotReadyBookmarkBecomesReadyWithTheMacsResults)
{
    const auto bookmark = failed();
    EXPECT_EQ(service.applyCompanionResult(result(u"  The Mac's summary.\n"_s), bookmark->id(), false),
              Application::applied());

    const auto stored = repository.bookmark(bookmark->id());
    EXPECT_EQ(stored->processingStatus(), ProcessingStatus::ready);
    // The blanks and the line break around the given text are gone: the summary is stored trimmed.
    EXPECT_EQ(stored->tldr(), u"The Mac's summary."_s);
    EXPECT_EQ(stored->categoryID(), idOf(BookmarkCategory::news));
    EXPECT_EQ(stored->categoryAssignmentSource(), CategoryAssignmentSource::ai);
    EXPECT_EQ(stored->categoryAssignmentUpdatedAt(), library.clock.now());
    // Becoming ready drops the source text and both failure fields, so nothing of the earlier
    // failed run is left on the bookmark.
    EXPECT_EQ(stored->sourceText(), std::nullopt);
    EXPECT_EQ(stored->failureReason(), std::nullopt);
    EXPECT_EQ(stored->processingFailure(), std::nullopt);
    ASSERT_TRUE(stored->tags() && stored->tags()->size() == 1);
    EXPECT_EQ(stored->tags()->front()->name(), u"swift"_s);

    const auto started = events<Event::AttemptStarted>();
    ASSERT_EQ(started.size(), 1u);
    // The origin and the text size come from the bookmark's capture details. The stored flags of
    // 40 are not passed on: the features in the event are 0.
    ProcessingInputContext expected;
    expected.origin = SharedInputOrigin::webPageCapture;
    expected.captureTextSize = DiagnosticSizeBucket::medium;
    EXPECT_EQ(started[0].first, (Event::AttemptStarted{ProcessingTrigger::companionResult, std::nullopt, expected}));
    EXPECT_EQ(started[0].first.inputContext->captureFeatures().rawValue, 0);
    EXPECT_EQ(events<Event::AttemptFinished>(),
              (std::vector<std::pair<Event::AttemptFinished, ProcessingDiagnosticsContext>>{
                  {{ProcessingAttemptOutcome::ready}, ProcessingDiagnosticsContext::bookmark(bookmark->id())}}));
    EXPECT_EQ(started[0].second.bookmarkID, bookmark->id());
    // One start and one finish make up the whole report of the run.
    EXPECT_EQ(eventKinds().size(), 2u);
}

TEST_F(BookmarkSummarizationServiceCompanionResultTest, ResultsThatCannotBeAppliedAreSkippedWithTheirReason)
{
    const auto waiting = failed();
    const auto done = ready();
    struct Case {
        const char* name;
        CompanionResult given;
        QUuid bookmarkID;
        bool allowsReplacement;
        Reason reason;
    };
    // The rows also fix the order of the checks. Blank text for an unknown bookmark gives
    // bookmarkMissing, so the lookup comes before the look at the text. A tag list that is missing
    // altogether makes a result legacy, just as a missing kind does. In the last row the tab and
    // the trailing blank do not count, so the text equals the stored summary and is skipped even
    // though replacement is allowed.
    const Case cases[] = {
        {"no kind", result(u"Text"_s, idOf(BookmarkCategory::news), {}, std::nullopt), waiting->id(), true,
         Reason::legacyResult},
        {"no tags",
         CompanionResult::make(Uuid::random(), u"f"_s, u"Text"_s, u"m"_s, u"p"_s, Date(1), CompanionResultKind::summary,
                               CompanionResultCategory{idOf(BookmarkCategory::news), u"News"_s}, std::nullopt),
         waiting->id(), true, Reason::legacyResult},
        {"unknown bookmark, blank text", result(u" \n "_s), Uuid::random(), true, Reason::bookmarkMissing},
        {"blank text", result(u" \n "_s), waiting->id(), true, Reason::emptySummary},
        {"ready, no replacement", result(u"New"_s), done->id(), false, Reason::alreadyReady},
        {"ready with the same summary", result(u"\tOld summary "_s), done->id(), true, Reason::alreadyApplied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service.applyCompanionResult(c.given, c.bookmarkID, c.allowsReplacement),
                  Application::skipped(c.reason));
    }
    // After all six cases both bookmarks are as they were: a skipped result causes no save and no
    // event. The saves made by failed() and ready() are not in this count.
    EXPECT_EQ(repository.bookmark(waiting->id())->processingStatus(), ProcessingStatus::failed);
    EXPECT_EQ(repository.bookmark(done->id())->tldr(), u"Old summary"_s);
    EXPECT_TRUE(eventKinds().empty());
    EXPECT_EQ(library.saves, 0);
}

TEST_F(BookmarkSummarizationServiceCompanionResultTest, AMissingOrArchivedCategoryFallsBackWithoutCreatingOne)
{
    auto archived = library.userCategory(u"Gardening"_s, 20);
    archived->setIsArchived(true);
    library.context.save();
    // The first id belongs to an archived category, the second to none. Both are treated alike.
    for (const std::optional<QUuid> id : {std::optional(archived->id()), std::optional(Uuid::random())}) {
        // Counted anew in each round, before the result is applied, so that a category created in
        // passing would show up as a difference.
        const qsizetype before = categories.allCategories().size();
        const auto bookmark = failed();
        EXPECT_EQ(service.applyCompanionResult(result(u"Summary"_s, id), bookmark->id(), false),
                  Application::applied());
        const auto stored = repository.bookmark(bookmark->id());
        // The result names its category "News", but neither that name nor the id is taken over.
        // The source is still set to ai, which marks the empty category as the outcome of the AI
        // run and not of a choice by hand.
        EXPECT_EQ(stored->categoryID(), std::nullopt);
        EXPECT_EQ(stored->category(), std::nullopt);
        EXPECT_EQ(stored->categoryAssignmentSource(), CategoryAssignmentSource::ai);
        EXPECT_EQ(categories.allCategories().size(), before);
    }
}

TEST_F(BookmarkSummarizationServiceCompanionResultTest, ARepeatedTagNameKeepsTheAliasesOfItsFirstOccurrence)
{
    const auto bookmark = failed();
    // "Swift" comes twice with different aliases. The three entries give two tags, and the second
    // set of aliases, "Taylor", is dropped instead of being merged in.
    EXPECT_EQ(service.applyCompanionResult(
                  result(u"Summary"_s, idOf(BookmarkCategory::news),
                         {{u"Swift"_s, {u"Swift Lang"_s}}, {u"Swift"_s, {u"Taylor"_s}}, {u"Rust"_s, {}}}),
                  bookmark->id(), false),
              Application::applied());
    const auto stored = repository.bookmark(bookmark->id());
    EXPECT_EQ(BookmarkAIReplacementSnapshot::tagNamesOf(*stored), (QStringList{u"rust"_s, u"swift"_s}));
    const auto tags = stored->tags().value_or(QList<std::shared_ptr<Tag>>());
    for (const auto& tag : tags) {
        if (tag->name() == u"swift"_s) {
            // The alias is stored in canonical form, so "Swift Lang" from the first entry is read
            // back in lower case.
            EXPECT_EQ(tag->aliases(), QStringList{u"swift lang"_s});
        }
    }
}

TEST_F(BookmarkSummarizationServiceCompanionResultTest, AFailedWriteIsReportedAndLeavesTheBookmarkAsItWas)
{
    const auto bookmark = failed();
    library.failSaves = true;
    // The error from the save reaches the caller and is not turned into a skip reason.
    EXPECT_THROW(service.applyCompanionResult(result(u"Summary"_s), bookmark->id(), false), test::SaveFailure);
    library.failSaves = false;
    // The status and the missing summary show that the half-applied result was taken back after
    // the save failed, and not left on the bookmark.
    EXPECT_EQ(repository.bookmark(bookmark->id())->processingStatus(), ProcessingStatus::failed);
    EXPECT_EQ(repository.bookmark(bookmark->id())->tldr(), std::nullopt);
    const auto finished = events<Event::AttemptFinished>();
    ASSERT_EQ(finished.size(), 1u);
    // An attempt that was started is closed even when writing fails, so the log holds one start
    // and one finish with the outcome failed.
    EXPECT_EQ(finished[0].first.outcome, ProcessingAttemptOutcome::failed);
    EXPECT_EQ(events<Event::AttemptStarted>().size(), 1u);
}

TEST_F(BookmarkSummarizationServiceCompanionResultTest, AReadyBookmarkIsReplacedWhenAllowedAndKeepsTheUsersCategory)
{
    const auto bookmark = ready(CategoryAssignmentSource::manual);
    EXPECT_EQ(service.applyCompanionResult(result(u"New summary"_s), bookmark->id(), true), Application::replaced());
    const auto stored = repository.bookmark(bookmark->id());
    EXPECT_EQ(stored->tldr(), u"New summary"_s);
    // The summary and the tags come from the result, but the category and its manual source stay,
    // although the result offers news.
    EXPECT_EQ(stored->categoryID(), idOf(BookmarkCategory::development));
    EXPECT_EQ(stored->categoryAssignmentSource(), CategoryAssignmentSource::manual);
    EXPECT_EQ(BookmarkAIReplacementSnapshot::tagNamesOf(*stored), QStringList{u"swift"_s});
    EXPECT_TRUE(eventKinds().empty());

    // The counterpart with an AI category: here the replacement moves it from development to news.
    const auto byTheAI = ready();
    EXPECT_EQ(service.applyCompanionResult(result(u"Another"_s), byTheAI->id(), true), Application::replaced());
    EXPECT_EQ(repository.bookmark(byTheAI->id())->categoryID(), idOf(BookmarkCategory::news));
}
