/*
 * Checks how the recorder turns a stream of events into attempts for a bookmark and hands finished
 * ones to the store, the observer and the reporter. A test sets the manual clock, records events
 * and calls flush() before it looks at the attempt in progress or at the collaborators, because
 * recording doesn't wait for processing. Finished or cancelled attempts are looked up in the fake
 * reporter, which can also be held back to examine waiting. The last test needs no recorder and
 * compares the log line of an event.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecorder.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsObserver.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsStore.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/Uuid.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace pellora;
using Event = ProcessingDiagnosticsEvent;
using P = BookmarkProcessingPhase;

namespace {

// Collects the attempts it is given. With a gate set, report() suspends before it stores anything,
// so an empty list shows that the reporter hasn't finished. The attempt is taken by value and
// therefore stays alive in the coroutine while it waits.
class RecordingReporter final : public ProcessingAttemptReporting {
public:
    std::vector<ProcessingAttempt> reported;
    std::shared_ptr<Completion<void>> gate;  // when set, report() waits for it

    QCoro::Task<void> report(ProcessingAttempt attempt, std::stop_token) override
    {
        if (gate)
            co_await gate->wait();
        reported.push_back(std::move(attempt));
    }
};

class ProcessingDiagnosticsRecorderTest : public ::testing::Test {
protected:
    test::ScratchDirectory scratch;
    ManualClock clock{Date(1000)};
    std::shared_ptr<ProcessingDiagnosticsStore> store = std::make_shared<ProcessingDiagnosticsStore>(scratch.path());
    std::shared_ptr<ProcessingDiagnosticsObserver> observer = std::make_shared<ProcessingDiagnosticsObserver>();
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    // Members are initialised in the order they are declared, so the recorder has to stay below
    // the store, observer, clock and reporter that it is created from.
    std::shared_ptr<ProcessingDiagnosticsRecorder> recorder
        = ProcessingDiagnosticsRecorder::create(store, observer, clock, reporter);
    const QUuid bookmark = Uuid::random();
    const ProcessingDiagnosticsContext context = ProcessingDiagnosticsContext::bookmark(bookmark);

    // Moves the clock before recording, so the event is stamped with the given time; the other way
    // round it would get the time of the previous event.
    void record(const Event& event, double at)
    {
        clock.setNow(Date(at));
        recorder->record(event, context);
    }
    void flush() { test::awaitTask(recorder->flush()); }
    // Needs an attempt in progress for the bookmark, so call it after flush() and not after the
    // attempt has finished.
    const ProcessingAttempt& current() const { return recorder->inProgressForTesting().at(bookmark); }
};

TechnicalFailure failure(const char* type, const char* caseName)
{
    return {QLatin1String(type), QLatin1String(caseName), QStringLiteral("detail")};
}

}  // namespace

TEST_F(ProcessingDiagnosticsRecorderTest, FetchWithoutAttemptStartsAnImplicitOne)
{
    // The event has neither an attempt nor a phase to belong to, so both are created. The phase
    // starts and ends at 1010, the only time known for it.
    record(Event::fetchCompleted({.httpStatus = 200}), 1010);
    flush();
    const ProcessingAttempt& attempt = current();
    EXPECT_EQ(attempt.trigger, ProcessingTrigger::automatic);
    ASSERT_EQ(attempt.phases.size(), 1u);
    EXPECT_EQ(attempt.phases[0].phase, P::fetching);
    EXPECT_EQ(attempt.phases[0].startedAt, Date(1010));
    EXPECT_EQ(attempt.phases[0].endedAt, Date(1010));
    EXPECT_EQ(attempt.phases[0].outcome, PhaseOutcome::succeeded);
}

TEST_F(ProcessingDiagnosticsRecorderTest, PhaseRecordsFollowTheEvents)
{
    // Four phase starts give four records, as a second start of the same phase doesn't reuse the
    // open one. The fetch result at 1003 arrives while analyzing is open and still goes to the
    // fetching record. The failure at 1006 goes to the latest fetching record, so the one closed
    // at 1005 has no failure.
    record(Event::attemptStarted(ProcessingTrigger::manualRetry, 3), 1000);
    record(Event::phaseStarted(P::fetching), 1001);
    record(Event::phaseStarted(P::analyzing), 1002);
    record(Event::fetchCompleted({.httpStatus = 200}), 1003);
    record(Event::phaseStarted(P::fetching), 1004);
    record(Event::phaseStarted(P::fetching), 1005);
    record(Event::fetchFailed(failure("PageFetchError", "emptyBody")), 1006);
    flush();
    const auto& phases = current().phases;
    ASSERT_EQ(phases.size(), 4u);
    EXPECT_EQ(phases[0].endedAt, Date(1003));  // closed by the analyzing start, then overwritten by the fetch
    EXPECT_EQ(phases[0].metrics->asFetch()->httpStatus, 200);
    EXPECT_EQ(phases[1].outcome, PhaseOutcome::succeeded);
    EXPECT_EQ(phases[2].endedAt, Date(1005));
    EXPECT_FALSE(phases[2].failure);
    EXPECT_EQ(phases[3].outcome, PhaseOutcome::failed);
    EXPECT_EQ(phases[3].failure->caseName, "emptyBody");
}

TEST_F(ProcessingDiagnosticsRecorderTest, LadderBeforeSummarizationStartIsKept)
{
    const LadderAttempt refused{
        .mode = LadderAttempt::Mode::structured, .inputCharacters = 8000, .outcome = LadderAttempt::Outcome::refused};
    // The ladder step comes before any start event. It opens an attempt and a summarizing phase by
    // itself, with the operation and input size left unset.
    record(Event::ladderAttempted(refused), 1000);
    flush();
    auto metrics = *current().phases.at(0).metrics->asSummarization();
    EXPECT_FALSE(metrics.operation);
    EXPECT_FALSE(metrics.inputCharacters);
    EXPECT_EQ(metrics.attempts, std::vector<LadderAttempt>{refused});
    // The start event fills in the existing phase instead of opening a second one, so the earlier
    // ladder step is kept and the size becomes 4000.
    record(Event::summarizationStarted(AIProcessingOperation::classification, 4000), 1001);
    // Replacement is the later operation and overwrites classification, but it brings no size, so
    // 4000 remains.
    record(Event::replacementFailed(failure("RepositoryError", "emptyTagName")), 1002);
    flush();
    const PhaseRecord& phase = current().phases.at(0);
    metrics = *phase.metrics->asSummarization();
    EXPECT_EQ(metrics.operation, AIProcessingOperation::replacement);
    EXPECT_EQ(metrics.inputCharacters, 4000);
    EXPECT_EQ(metrics.attempts.size(), 1u);
    EXPECT_EQ(phase.outcome, PhaseOutcome::failed);
}

TEST_F(ProcessingDiagnosticsRecorderTest, NewAttemptCancelsTheOpenOne)
{
    // Hides the fixture's member of the same name inside this test. The record() helper still uses
    // the member, and this one travels in the event.
    ProcessingInputContext context;
    context.captureDisposition = PageCaptureDisposition::insufficientThenFetched;
    record(Event::attemptStarted(ProcessingTrigger::automatic, std::nullopt, context), 1000);
    record(Event::phaseStarted(P::fetching), 1001);
    // Starting an attempt while another is open closes the old one at the new start time, 1009,
    // and reports it as cancelled.
    record(Event::attemptStarted(ProcessingTrigger::manualRetry), 1009);
    flush();
    ASSERT_EQ(reporter->reported.size(), 1u);
    const ProcessingAttempt& cancelled = reporter->reported[0];
    EXPECT_EQ(cancelled.outcome, ProcessingAttemptOutcome::cancelled);
    EXPECT_EQ(cancelled.endedAt, Date(1009));
    EXPECT_EQ(cancelled.phases[0].endedAt, Date(1009));
    // The interrupted phase gets an end but no outcome, since it neither succeeded nor failed.
    EXPECT_FALSE(cancelled.phases[0].outcome);
    // The input context is resolved when the attempt closes, also for a cancelled one: the
    // fetching phase sets didFetch, and the fetch after an insufficient capture gives the network
    // source.
    EXPECT_EQ(cancelled.inputContext->processingSource, ProcessingSourceKind::networkReadability);
    EXPECT_TRUE(cancelled.inputContext->didFetch);
    EXPECT_EQ(store->attempts(bookmark).size(), 1u);
    EXPECT_EQ(observer->revision(), 1);
    EXPECT_TRUE(current().phases.empty());
    EXPECT_EQ(current().trigger, ProcessingTrigger::manualRetry);
}

TEST_F(ProcessingDiagnosticsRecorderTest, FinishedAttemptWithoutPhasesIsDropped)
{
    record(Event::attemptStarted(ProcessingTrigger::automatic), 1000);
    // An attempt that never entered a phase holds nothing worth keeping, so it reaches neither the
    // store nor the reporter, and the observer's revision doesn't move.
    record(Event::attemptFinished(ProcessingAttemptOutcome::ready), 1001);
    record(Event::attemptFinished(ProcessingAttemptOutcome::ready), 1002);  // nothing in progress
    flush();
    EXPECT_TRUE(reporter->reported.empty());
    EXPECT_TRUE(store->recentAttempts(10).empty());
    EXPECT_EQ(observer->revision(), 0);
    EXPECT_TRUE(recorder->inProgressForTesting().empty());
}

TEST_F(ProcessingDiagnosticsRecorderTest, FinishingClosesTheOpenPhaseByOutcome)
{
    // The phase outcome is derived from the attempt's. An insufficient attempt still closes its
    // phase as succeeded, because the phase itself ran to its end.
    for (auto [outcome, expected] : {std::pair{ProcessingAttemptOutcome::failed, PhaseOutcome::failed},
                                     std::pair{ProcessingAttemptOutcome::insufficient, PhaseOutcome::succeeded}}) {
        record(Event::attemptStarted(ProcessingTrigger::automatic), 1000);
        record(Event::phaseStarted(P::analyzing), 1001);
        record(Event::attemptFinished(outcome), 1003);
        flush();
        const ProcessingAttempt& finished = reporter->reported.back();
        EXPECT_EQ(finished.phases[0].endedAt, Date(1003));
        EXPECT_EQ(finished.phases[0].outcome, expected);
        // The duration runs from the attempt's start at 1000 and not from the phase's start at
        // 1001, which gives 3.0.
        EXPECT_EQ(finished.duration(), 3.0);
    }
    // Both rounds use the same fixture, so the revision has gone up once for each stored attempt.
    EXPECT_EQ(observer->revision(), 2);
}

TEST_F(ProcessingDiagnosticsRecorderTest, EventsWithoutBookmarkChangeNothing)
{
    // Attempts are kept by bookmark, so an event without one has no place to go and doesn't start
    // an implicit attempt.
    recorder->record(Event::phaseStarted(P::fetching), ProcessingDiagnosticsContext::none());
    flush();
    EXPECT_TRUE(recorder->inProgressForTesting().empty());
}

TEST_F(ProcessingDiagnosticsRecorderTest, FlushWaitsForTheReporterAndRecordNeverWaits)
{
    // The gate has to be in place before the attempt finishes, or the reporter would run through
    // at once.
    reporter->gate = std::make_shared<Completion<void>>();
    record(Event::phaseStarted(P::fetching), 1000);
    record(Event::attemptFinished(ProcessingAttemptOutcome::failed), 1001);
    bool flushed = false;
    // The recorder and the flag are parameters, not captures. Parameters are copied into the
    // coroutine's frame, whereas captures live in the temporary lambda object, which is gone after
    // this statement while the coroutine is still suspended.
    [](std::shared_ptr<ProcessingDiagnosticsRecorder> recorder, bool* flushed) -> QCoro::Task<void> {
        co_await recorder->flush();
        *flushed = true;
    }(recorder, &flushed);
    // The consumer is held in the reporter; recording from another thread still returns at once.
    ASSERT_TRUE(test::spinUntil([&] { return observer->revision() == 1; }));
    // The revision has already reached 1 while the reporter is still held, so the observer is told
    // before the reporter finishes.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        recorder->record(Event::phaseStarted(P::analyzing), ProcessingDiagnosticsContext::bookmark(bookmark));
    }));
    thread->start();
    // This wait blocks the test's own thread, so record() must return without any help from its
    // event loop. The limit of 5000 ms turns a blocked call into a failure instead of a hang.
    ASSERT_TRUE(thread->wait(5000));
    // Gives a flush that doesn't wait for the reporter the chance to finish, without which the
    // next check would prove little.
    test::spinTurns();
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(reporter->reported.empty());
    reporter->gate->complete();
    ASSERT_TRUE(test::spinUntil([&] { return flushed; }));
    EXPECT_EQ(reporter->reported.size(), 1u);
    EXPECT_EQ(store->attempts(bookmark).size(), 1u);
    // The event recorded from the other thread during the hold wasn't lost: it opens a new attempt
    // once the finished one is out of the way.
    flush();
    EXPECT_EQ(current().phases.at(0).phase, P::analyzing);
}

TEST(ProcessingDiagnosticsEventTest, LogLines)
{
    // Neither this detail nor the ladder step's detail below may appear in a log line, and the
    // empty case name leaves just the type name.
    const TechnicalFailure fetchFailure{QStringLiteral("URLError"), QString(), QStringLiteral("secret detail")};
    // Absent values keep their place in the line: "nil" for the policy, "-" for texts and flags
    // and -1 for numbers. The fetched URL is reduced to scheme and host, so user, path and query
    // don't reach the log.
    const std::vector<std::pair<Event, const char*>> cases{
        {Event::attemptStarted(ProcessingTrigger::reprocessAll), "attempt started trigger=reprocessAll policy=nil"},
        {Event::attemptStarted(ProcessingTrigger::automatic, 4), "attempt started trigger=automatic policy=4"},
        {Event::attemptFinished(ProcessingAttemptOutcome::pendingSummary), "attempt finished outcome=pendingSummary"},
        {Event::phaseStarted(P::summarizing), "phase summarizing started"},
        {Event::fetchCompleted({.finalURL = QStringLiteral("https://user@news.example/a/b?token=1"),
                                .httpStatus = 200,
                                .receivedBytes = 12}),
         "fetch ok status=200 mime=- bytes=12 redirects=-1 url=https://news.example"},
        {Event::fetchFailed(fetchFailure), "fetch failed URLError status=-1"},
        {Event::extractionCompleted({.readabilityReturnedResult = false, .quality = ExtractionQuality::insufficient}),
         "extraction ok html=-1 readability=false text=-1 blocks=-1 truncated=- substantiveBlocks=-1 "
         "substantiveText=-1 "
         "longestBlock=-1 quality=insufficient profile=- excerpt=-1"},
        {Event::extractionFailed(failure("ReadabilityEngineError", "timedOut"),
                                 ExtractionMetrics{.htmlCharacters = 50}),
         "extraction failed ReadabilityEngineError.timedOut html=50"},
        {Event::summarizationStarted(AIProcessingOperation::summarization, 900), "summarization started input=900"},
        {Event::ladderAttempted({.mode = LadderAttempt::Mode::plainCategory,
                                 .inputCharacters = 7,
                                 .outcome = LadderAttempt::Outcome::other,
                                 .detail = QStringLiteral("x")}),
         "ladder plainCategory input=7 outcome=other"},
        {Event::summarizationCompleted(AIProcessingOperation::classification), "classification ok"},
        {Event::summarizationFailed(AIProcessingOperation::summarization, failure("SummarizerError", "unavailable")),
         "summarization failed SummarizerError.unavailable"},
        {Event::replacementFailed(failure("RepositoryError", "emptyTagName")),
         "replacement failed RepositoryError.emptyTagName"},
    };
    for (const auto& [event, expected] : cases)
        EXPECT_EQ(event.logDescription(), QLatin1String(expected));
}
