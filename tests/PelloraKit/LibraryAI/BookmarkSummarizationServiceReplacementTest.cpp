/*
 * Exercises the replacement of results on a bookmark that is already ready: resummarize is given
 * new text and swaps summary, tags and category together or leaves them alone. A test stores a
 * bookmark with old results, queues answers in the fake summarizer, awaits the task, then reads
 * the repository, the model calls, the diagnostics events and the phase calls. These recorders
 * belong to the fixture and keep filling during a test, so a loop over cases has to clear them or
 * look at the last entry. To change or stop a run midway, a test holds the model's answer back.
 */
#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"

#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "PelloraKit/LibraryAI/BookmarkSummarizationServiceError.h"
#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "platform/foundation/Cancellation.h"

#include "SummarizationServiceFixture.h"
#include "tests/support/AsyncTestSupport.h"

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Service = BookmarkSummarizationService;
using Event = ProcessingDiagnosticsEvent;
using test::FakeSummarizer;
using test::text;

namespace {

// A type of its own lets the exception be followed by name. The expected name is worked out from
// another Replacement through TechnicalFailure, so the tests don't depend on how a type in an
// unnamed namespace is spelled.
struct Replacement : std::runtime_error {
    Replacement() : std::runtime_error("injected commit failure") {}
};

class BookmarkSummarizationServiceReplacementTest : public test::SummarizationServiceFixture {
protected:
    static QUuid idOf(BookmarkCategory category) { return BuiltInCategory::id(category); }
    // The fake answers with a prompt name, not an id, so the name is looked up among the current
    // choices. ADD_FAILURE marks the test as failed without stopping it; the empty string then
    // goes on as the answer.
    QString promptName(BookmarkCategory category)
    {
        for (const CategoryChoice& choice : categories.categoryChoices())
            if (choice.id == idOf(category))
                return choice.promptName;
        ADD_FAILURE() << "no choice";
        return {};
    }

    // Ready, summarised by the AI some time ago and filed under development.
    std::shared_ptr<Bookmark> ready(std::optional<CategoryAssignmentSource> source = CategoryAssignmentSource::ai)
    {
        auto tag = Tag::make(Uuid::random(), u"old"_s, {});
        library.context.insert(tag);
        auto bookmark = library.bookmark({.urlString = u"https://example.com/r"_s,
                                          .title = u"A title"_s,
                                          .tldr = u"Old summary"_s,
                                          .category = u"開発"_s,
                                          .categoryID = idOf(BookmarkCategory::development),
                                          .categoryAssignmentSource = source,
                                          .categoryAssignmentUpdatedAt = Date(500),
                                          .categoryAssignmentOriginBookmarkID = origin,
                                          .processingStatus = ProcessingStatus::ready,
                                          .extractionPolicyVersion = 7,
                                          .tags = QList<std::shared_ptr<Tag>>{tag}});
        library.context.save();
        // Moved on after the save, so a time written by the replacement can be told from one taken
        // during setup. Expected times are read from the clock at the check.
        library.clock.advance(60);
        return bookmark;
    }
    QStringList storedTagNames(const QUuid& id)
    {
        return BookmarkAIReplacementSnapshot::tagNamesOf(*repository.bookmark(id));
    }
    void expectOldResults(const QUuid& id)
    {
        const auto stored = repository.bookmark(id);
        EXPECT_EQ(stored->processingStatus(), ProcessingStatus::ready);
        EXPECT_EQ(stored->tldr(), u"Old summary"_s);
        EXPECT_EQ(storedTagNames(id), QStringList{u"old"_s});
        EXPECT_EQ(stored->categoryID(), idOf(BookmarkCategory::development));
    }

    // Random, so it differs from the bookmark's own id, which a new assignment writes as origin.
    // Finding this id afterwards shows that the assignment wasn't rewritten.
    const QUuid origin = Uuid::random();
};

}  // namespace

// Trimming comes before the cut to 8000. Two whitespace characters lead 9000 of text; cutting
// first would spend two of the 8000 on them and leave 7998 from the text, which the comparison
// with text(9000).left(8000) would catch.
TEST_F(BookmarkSummarizationServiceReplacementTest, AReadyBookmarkGetsFreshResultsFromTheTrimmedText)
{
    const auto bookmark = ready();
    bookmark->setProcessingProfileRaw(toRaw(ContentProcessingProfile::conciseBulletin));
    repository.save(bookmark);
    // No summary is set here; the one expected below is what the fake gives by default.
    summarizer->answers = {{.tags = {u"Rust"_s, u"Go"_s}, .category = promptName(BookmarkCategory::news)}};
    EXPECT_TRUE(test::awaitTask(service.resummarize(bookmark, u"\n "_s + text(9000) + u"  "_s, {})));

    // A bulletin too is summarised: the replacement always asks for a summary.
    ASSERT_EQ(summarizer->calls.size(), 1u);
    EXPECT_FALSE(summarizer->calls[0].classifying);
    EXPECT_EQ(summarizer->calls[0].text, text(9000).left(8000));
    EXPECT_EQ(summarizer->calls[0].title, u"A title"_s);
    EXPECT_EQ(summarizer->calls[0].context, ProcessingDiagnosticsContext::bookmark(bookmark->id()));
    EXPECT_EQ(eventKinds(),
              (std::vector<std::size_t>{kind<Event::PhaseStarted>(), kind<Event::SummarizationStarted>(),
                                        kind<Event::SummarizationCompleted>()}));
    EXPECT_EQ(events<Event::SummarizationStarted>()[0].first,
              (Event::SummarizationStarted{AIProcessingOperation::summarization, 8000}));
    for (const auto& context :
         {events<Event::PhaseStarted>()[0].second, events<Event::SummarizationCompleted>()[0].second})
        EXPECT_EQ(context.bookmarkID, bookmark->id());
    EXPECT_EQ(phases,
              (PhaseCalls{{bookmark->id(), BookmarkProcessingPhase::summarizing}, {bookmark->id(), std::nullopt}}));

    const auto stored = repository.bookmark(bookmark->id());
    EXPECT_EQ(stored->tldr(), u"The summary."_s);
    EXPECT_EQ(storedTagNames(bookmark->id()), (QStringList{u"go"_s, u"rust"_s}));
    EXPECT_EQ(stored->categoryID(), idOf(BookmarkCategory::news));
    EXPECT_EQ(stored->categoryAssignmentUpdatedAt(), library.clock.now());
    EXPECT_EQ(stored->categoryAssignmentOriginBookmarkID(), bookmark->id());
    EXPECT_EQ(stored->processingStatus(), ProcessingStatus::ready);
}

// Each case starts from development. A manual choice stays whole, and an AI choice that the model
// repeats keeps its time and origin; otherwise the assignment is written anew. The summary is
// replaced in each case, so keeping the category doesn't mean skipping the write.
TEST_F(BookmarkSummarizationServiceReplacementTest, TheCategoryChangesOnlyWhereTheAIMayChangeIt)
{
    struct Case {
        const char* name;
        std::optional<CategoryAssignmentSource> source;
        BookmarkCategory answered;
        std::optional<QUuid> categoryID;
        // Covers the origin too: true expects Date(500) and the old origin, false the clock's time
        // and the bookmark's own id.
        bool keepsAssignmentTime;
        std::optional<CategoryAssignmentSource> sourceAfter;
    };
    // The two cases that answer development differ in the old source alone: with ai nothing
    // changes, with no source the id stays but source, time and origin are rewritten. The
    // fallback, other, is stored as no category, yet still counts as an ai assignment.
    const Case cases[] = {
        {"chosen by the user", CategoryAssignmentSource::manual, BookmarkCategory::news,
         idOf(BookmarkCategory::development), true, CategoryAssignmentSource::manual},
        {"the same, by the AI", CategoryAssignmentSource::ai, BookmarkCategory::development,
         idOf(BookmarkCategory::development), true, CategoryAssignmentSource::ai},
        {"the same, source unknown", std::nullopt, BookmarkCategory::development, idOf(BookmarkCategory::development),
         false, CategoryAssignmentSource::ai},
        {"another", CategoryAssignmentSource::ai, BookmarkCategory::news, idOf(BookmarkCategory::news), false,
         CategoryAssignmentSource::ai},
        {"the fallback", CategoryAssignmentSource::ai, BookmarkCategory::other, std::nullopt, false,
         CategoryAssignmentSource::ai},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bookmark = ready(c.source);
        summarizer->answers = {{.category = promptName(c.answered)}};
        EXPECT_TRUE(test::awaitTask(service.resummarize(bookmark, text(400), {})));
        const auto stored = repository.bookmark(bookmark->id());
        EXPECT_EQ(stored->categoryID(), c.categoryID);
        EXPECT_EQ(stored->categoryAssignmentSource(), c.sourceAfter);
        if (!c.categoryID) {
            EXPECT_EQ(stored->category(), std::nullopt);
        } else if (c.keepsAssignmentTime) {
            EXPECT_EQ(stored->category(), u"開発"_s);
        }
        EXPECT_EQ(stored->categoryAssignmentUpdatedAt(), c.keepsAssignmentTime ? Date(500) : library.clock.now());
        EXPECT_EQ(stored->categoryAssignmentOriginBookmarkID(), c.keepsAssignmentTime ? origin : bookmark->id());
        EXPECT_EQ(stored->tldr(), u"The summary."_s);
    }
}

// Keys are the normalised names, at most five, in the order first met. Each gets an alias list,
// present even when empty, and a spelling that normalises to the key itself adds nothing.
TEST(BookmarkSummarizationServiceReplacementTags, KeysAreKeptInAnswerOrderWithTheirOtherKeysAsAliases)
{
    using Tags = Service::ReplacementTags;
    struct Case {
        const char* name;
        QStringList names;
        TagAliases aliases;
        Tags expected;
    };
    // In the second case swift, rust, go, zig and c fill the five places, so Lua is dropped. SWIFT
    // comes later but repeats a kept key, so its entry still adds swift 6; stopping at five keys
    // would lose it. In the third, the full-width name and the entry's Café both come to café,
    // which is how the entry is found; cafe stays an alias because accents aren't folded.
    const Case cases[] = {
        {"own aliases, repeats of the key dropped",
         {u"Swift"_s},
         {{u"Swift"_s, {u"Swift Lang"_s, u"SWIFT"_s, u" swift "_s}}},
         {{u"swift"_s}, {{u"swift"_s, {u"swift lang"_s}}}}},
        {"five keys; a later spelling of a kept key still adds its aliases",
         {u"Swift"_s, u"swift "_s, u"Rust"_s, u"Go"_s, u"Zig"_s, u"C"_s, u"Lua"_s, u"SWIFT"_s},
         {{u"SWIFT"_s, {u"Swift 6"_s}}},
         {{u"swift"_s, u"rust"_s, u"go"_s, u"zig"_s, u"c"_s},
          {{u"swift"_s, {u"swift 6"_s}}, {u"rust"_s, {}}, {u"go"_s, {}}, {u"zig"_s, {}}, {u"c"_s, {}}}}},
        {"an entry found through its key; variant forms normalised",
         {u"ｃａｆé"_s, u" "_s},
         {{u"Café"_s, {u"CAFE"_s, u"ca fe"_s, u"café"_s}}},
         {{u"café"_s}, {{u"café"_s, {u"cafe"_s, u"ca fe"_s}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Service::replacementTags(c.names, c.aliases), c.expected);
    }
}

TEST_F(BookmarkSummarizationServiceReplacementTest, ABookmarkChangedBeforeTheWorkIsLeftAlone)
{
    // Not ready: nothing at all happens.
    const auto pendingOne = library.bookmark({.title = u"Pending"_s, .processingStatus = ProcessingStatus::pending});
    library.context.save();
    EXPECT_FALSE(test::awaitTask(service.resummarize(pendingOne, text(400), {})));
    // The second half compares the whole phase list with a single entry, so this half must add
    // nothing to it.
    EXPECT_TRUE(phases.empty());

    // Edited after the snapshot: false before the model, with the closing phase call only.
    const auto bookmark = ready();
    const auto snapshot = BookmarkAIReplacementSnapshot::of(*bookmark);
    bookmark->setTldr(u"My own summary"_s);
    repository.save(bookmark);
    // Passing the snapshot itself lets the edit fall between taking it and starting the work. Its
    // summary no longer equals the stored one, so the run backs out.
    EXPECT_FALSE(test::awaitTask(service.resummarize(snapshot, text(400), {})));
    EXPECT_TRUE(summarizer->calls.empty());
    EXPECT_TRUE(eventKinds().empty());
    EXPECT_EQ(phases, (PhaseCalls{{bookmark->id(), std::nullopt}}));
    EXPECT_EQ(repository.bookmark(bookmark->id())->tldr(), u"My own summary"_s);
}

// The bookmark is compared with its snapshot once more after the model has answered. An edit wins
// and the answer is dropped quietly: the task returns false and no failure is stored.
TEST_F(BookmarkSummarizationServiceReplacementTest, ABookmarkChangedWhileTheModelRunsKeepsTheChange)
{
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<Bookmark>&)> change;
        bool written;
    };
    const Case cases[] = {
        {"title edited",
         [this](const auto& b) {
             b->setTitle(u"Edited"_s);
             repository.save(b);
         },
         false},
        {"tags edited",
         [this](const auto& b) {
             b->setTags(QList<std::shared_ptr<Tag>>{repository.resolveTag(u"Mine"_s)});
             repository.save(b);
         },
         false},
        {"deleted", [this](const auto& b) { repository.deleteBookmark(b); }, false},
        // The user's category is never compared: the replacement leaves it alone anyway.
        {"category chosen by the user",
         [this](const auto& b) {
             // Assigned as manual, which the AI may not override: the new summary is written while
             // sports stays in place of the answered news.
             categories.assignCategory(categories.category(idOf(BookmarkCategory::sports)), b,
                                       CategoryAssignmentSource::manual);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bookmark = ready();
        const auto hold = std::make_shared<Completion<void>>();
        summarizer->answers = {{.hold = hold, .category = promptName(BookmarkCategory::news)}};
        auto running = service.resummarize(bookmark, text(400), {});
        // The model must already have the request. An earlier change could be caught by the check
        // before the model is asked, and the test would cover that path instead.
        ASSERT_TRUE(test::spinUntil([&] { return summarizer->waiting == 1; }));
        c.change(bookmark);
        hold->complete();
        EXPECT_EQ(test::awaitTask(std::move(running)), c.written);
        if (const auto stored = repository.bookmark(bookmark->id())) {
            EXPECT_EQ(stored->tldr(), c.written ? u"The summary."_s : u"Old summary"_s);
            EXPECT_EQ(stored->processingFailure(), std::nullopt);
            if (c.written) {
                EXPECT_EQ(stored->categoryID(), idOf(BookmarkCategory::sports));
            }
        }
    }
}

// A failure throws to the caller and leaves the old results in place. One from the model or its
// category answer is also stored on the bookmark as an update failure, while a refused commit
// shows just as an event.
TEST_F(BookmarkSummarizationServiceReplacementTest, FailuresKeepTheOldResultsAndAreRecordedOnce)
{
    using K = std::vector<std::size_t>;
    const std::size_t phase = kind<Event::PhaseStarted>(), started = kind<Event::SummarizationStarted>(),
                      completed = kind<Event::SummarizationCompleted>(), failed = kind<Event::SummarizationFailed>(),
                      replacement = kind<Event::ReplacementFailed>();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString thrown;
        std::optional<BookmarkProcessingFailure::Kind> recorded;  // on the bookmark, isUpdate
        K events;
        int modelCalls;
    };
    // The events show how far each run got. An unavailable model gives no events and no call, yet
    // is stored on the bookmark. Two wrong categories cost two calls but one completed event, then
    // ReplacementFailed. The hook in the last case throws at commit time, after the model has
    // answered.
    const Case cases[] = {
        {"model refuses",
         [&] {
             summarizer->answers
                 = {{.error = std::make_exception_ptr(SummarizerError(SummarizerError::Case::safetyPolicyRefused))}};
         },
         u"SummarizerError.safetyPolicyRefused"_s, BookmarkProcessingFailure::Kind::aiRefusal,
         K{phase, started, failed}, 1},
        {"model unavailable", [&] { summarizer->available = false; }, u"SummarizerError.unavailable"_s,
         BookmarkProcessingFailure::Kind::aiUnavailable, K{}, 0},
        {"category missed twice",
         [&] {
             summarizer->answers = {{.category = u"Nope"_s}, {.category = u"nope"_s}};
         },
         u"BookmarkSummarizationServiceError.invalidCategorySelection"_s, BookmarkProcessingFailure::Kind::unknown,
         K{phase, started, completed, replacement}, 2},
        {"the store refuses the replacement", [&] { seams.willCommitAIReplacement = [] { throw Replacement(); }; },
         TechnicalFailure::from(std::make_exception_ptr(Replacement())).qualifiedName(), std::nullopt,
         K{phase, started, completed, replacement}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bookmark = ready();
        // Cases share the fixture, so what one changed is put back before the next is arranged;
        // available left false by the second case would fail the later ones too. Phases aren't
        // cleared, hence the check on the last entry below.
        summarizer->available = true;
        summarizer->calls.clear();
        seams.willCommitAIReplacement = nullptr;
        diagnostics->events.clear();
        c.arrange();
        const QString thrown = test::thrownName([&] { test::awaitTask(service.resummarize(bookmark, text(400), {})); });
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(eventKinds(), c.events);
        EXPECT_EQ(summarizer->calls.size(), std::size_t(c.modelCalls));
        expectOldResults(bookmark->id());
        const auto stored = repository.bookmark(bookmark->id());
        // Empty even where a failure was recorded: an update failure lives in processingFailure,
        // and the status stays ready.
        EXPECT_EQ(stored->failureReason(), std::nullopt);
        if (!c.recorded) {
            EXPECT_EQ(stored->processingFailure(), std::nullopt);
            continue;
        }
        ASSERT_TRUE(stored->processingFailure());
        EXPECT_EQ(stored->processingFailure()->kind, *c.recorded);
        EXPECT_EQ(stored->processingFailure()->phase, BookmarkProcessingFailure::Phase::summarize);
        EXPECT_TRUE(stored->processingFailure()->isUpdate);
        EXPECT_EQ(stored->processingFailure()->occurredAt, library.clock.now());
        // The closing phase call comes even when the model was unavailable. The bookmark is new in
        // each case, so an entry from an earlier case can't match.
        EXPECT_EQ(phases.back(), std::make_pair(bookmark->id(), Phase(std::nullopt)));
    }
    // Events were cleared in each case, so these belong to the last one, the refused commit.
    const auto failures = events<Event::ReplacementFailed>();
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back().first.failure.qualifiedName(),
              TechnicalFailure::from(std::make_exception_ptr(Replacement())).qualifiedName());
}

// One wrong category is forgiven: the model is called again and its second answer is used. The
// retry shows in the call count, but there is still one completed event.
TEST_F(BookmarkSummarizationServiceReplacementTest, ACategoryMissedOnceIsAskedForAgainWithFreshChoices)
{
    const auto bookmark = ready();
    summarizer->answers = {{.category = u"Nope"_s}, {.category = promptName(BookmarkCategory::news)}};
    EXPECT_TRUE(test::awaitTask(service.resummarize(bookmark, text(400), {})));
    EXPECT_EQ(summarizer->calls.size(), 2u);
    EXPECT_EQ(repository.bookmark(bookmark->id())->categoryID(), idOf(BookmarkCategory::news));
    EXPECT_TRUE(events<Event::ReplacementFailed>().empty());
    EXPECT_EQ(events<Event::SummarizationCompleted>().size(), 1u);
}

TEST_F(BookmarkSummarizationServiceReplacementTest, NoCategoryChoiceIsRecordedBeforeTheModelIsAsked)
{
    test::ChoicesSwitch noChoices(categories);
    // Shares the fixture's repository, summarizer and diagnostics, so the usual helpers see what
    // this second service does.
    Service withoutChoices{repository, noChoices, summarizer, diagnostics, library.clock};
    const auto bookmark = ready();
    EXPECT_EQ(test::thrownName([&] { test::awaitTask(withoutChoices.resummarize(bookmark, text(400), {})); }),
              u"BookmarkSummarizationServiceError.noAvailableCategories"_s);
    EXPECT_TRUE(summarizer->calls.empty());
    // Reported as a failed summarization, not a failed replacement, because the run stops before
    // the model has answered.
    const auto failures = events<Event::SummarizationFailed>();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first.failure.qualifiedName(), u"BookmarkSummarizationServiceError.noAvailableCategories"_s);
    ASSERT_TRUE(repository.bookmark(bookmark->id())->processingFailure());
    EXPECT_TRUE(repository.bookmark(bookmark->id())->processingFailure()->isUpdate);
    expectOldResults(bookmark->id());
}

TEST_F(BookmarkSummarizationServiceReplacementTest, AStoppedReplacementRecordsNothing)
{
    const auto bookmark = ready();
    // The hold is never completed, so the stop request is what ends the wait.
    summarizer->answers = {{.hold = std::make_shared<Completion<void>>()}};
    std::stop_source stop;
    auto running = service.resummarize(bookmark, text(400), stop.get_token());
    ASSERT_TRUE(test::spinUntil([&] { return summarizer->waiting == 1; }));
    stop.request_stop();
    // Cancellation reaches the caller and isn't taken for a failure: the events end at started,
    // nothing is stored on the bookmark, and the closing phase call is still made.
    EXPECT_THROW(test::awaitTask(std::move(running)), CancellationError);
    EXPECT_EQ(eventKinds(),
              (std::vector<std::size_t>{kind<Event::PhaseStarted>(), kind<Event::SummarizationStarted>()}));
    EXPECT_EQ(repository.bookmark(bookmark->id())->processingFailure(), std::nullopt);
    expectOldResults(bookmark->id());
    EXPECT_EQ(phases.back(), std::make_pair(bookmark->id(), Phase(std::nullopt)));
}
