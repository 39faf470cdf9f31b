/*
 * Drives whole passes of the Mac worker against the fixture's fake sync, store and engine, from
 * claiming a job through generation to uploading the result or handing the job back. A test offers
 * a job, arranges what the fakes answer, runs a pass, then compares what reached sync with the
 * worker's state key, failure records, back-off and diagnostic lines. Tests that must act in the
 * middle of a run hold the engine, start the pass, wait until the engine is held, and only then
 * pause, stop, withdraw or release.
 */
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "platform/foundation/Text.h"

#include <QSignalSpy>

namespace pellora::test {
namespace {

using Transport = CompanionTransportFailure::Case;
using Reason = CompanionFailureRecord::Reason;

// Failures travel as exception pointers, so a test can set one up before the pass and have it
// surface later inside the run.
std::exception_ptr transport(Transport failure)
{
    return std::make_exception_ptr(CompanionTransportFailure(failure));
}
std::exception_ptr engineFailure(LocalSummaryFailure::Case failure)
{
    return std::make_exception_ptr(LocalSummaryFailure(failure));
}

class CompanionMacWorkerRunTest : public WorkerFixture {
public:
    void SetUp() override { makeReady(); }

    std::vector<QString> lines() const { return recorder->lines(); }
    // Returns null when the worker holds no record for the request. The pointer leads into the
    // worker's own records, so look it up after the pass rather than keeping it across one.
    const CompanionFailureRecord* failureOf(const QUuid& request) const
    {
        const auto& records = worker->failures().records();
        const auto found = records.find(request);
        return found == records.end() ? nullptr : &found->second;
    }
    // Checks that nothing of the finished run is left behind. Call it before the clock moves,
    // since lastWork is compared with the present reading. The generated character count is not
    // checked here, because it outlives the run.
    void expectRunEnded()
    {
        EXPECT_FALSE(worker->isRunning());
        EXPECT_EQ(worker->runningRequestID(), std::nullopt);
        EXPECT_EQ(worker->runningSince(), std::nullopt);
        EXPECT_EQ(worker->runningClientDeviceID(), std::nullopt);
        EXPECT_EQ(worker->generation(), std::nullopt);
        EXPECT_EQ(worker->lastWork(), clock.now());
    }
};

TEST_F(CompanionMacWorkerRunTest, CompletesTheJobWithAResultAndLeavesTheBackOffAlone)
{
    const CompanionJob job = offer(phoneJob());
    // An older failure for the same request is planted so that the test can see the completed run
    // remove it.
    worker->failures().record({requestA, Reason::busy, QStringLiteral("Small Model"), at(-5), phoneD});

    pass();

    ASSERT_EQ(sync.claims, std::vector<QUuid>{requestA});
    ASSERT_EQ(sync.completed.size(), 1u);
    const CompanionResult& result = sync.completed[0].result;
    EXPECT_EQ(result.requestID, requestA);
    EXPECT_EQ(result.fingerprint, job.input->fingerprint);
    EXPECT_EQ(result.text, QStringLiteral("Short."));
    EXPECT_EQ(result.modelRevision, smallModelRevision);
    // Computed from the model and the worker's summary language instead of being written out, so a
    // changed prompt does not break this test while a revision taken from another model or
    // language does.
    EXPECT_EQ(result.promptRevision,
              CompanionSummaryModel::downloaded(modelDescriptor()).promptRevision(worker->summaryLanguage()));
    EXPECT_EQ(result.completedAt, at());
    EXPECT_EQ(result.kind, CompanionResultKind::summary);
    EXPECT_EQ(result.category, (CompanionResultCategory{newsCategory, QStringLiteral("News")}));
    EXPECT_EQ(result.tags,
              (std::vector<CompanionResultTag>{{QStringLiteral("AI"), {QStringLiteral("ML")}},
                                               {QStringLiteral("Chips"), {}}}));
    // The worker hands over the result with both device ids unset.
    EXPECT_EQ(result.clientDeviceID, std::nullopt);
    EXPECT_EQ(result.macID, std::nullopt);
    EXPECT_EQ(sync.completed[0].claim, claimOf(job));
    EXPECT_TRUE(sync.failed.empty());

    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.completed"));
    EXPECT_EQ(worker->failures().records().count(requestA), 0u);
    EXPECT_EQ(worker->recentTitles().at(bookmarkA), QStringLiteral("Title"));
    // The distant past means that no wait is in force, so the next pass may take a job at once.
    EXPECT_EQ(worker->nextAttempt(), Date::distantPast());
    expectRunEnded();
    EXPECT_EQ(lines(),
              (std::vector<QString>{QStringLiteral("attemptStarted"), QStringLiteral("phaseStarted:summarizing"),
                                    QStringLiteral("summarizationStarted:summarization:12"),
                                    QStringLiteral("summarizationCompleted:summarization"),
                                    QStringLiteral("attemptFinished:ready")}));
    // Each event must carry the bookmark of the job, or its line could not be traced back to the
    // article.
    for (const auto& [event, context] : recorder->events())
        EXPECT_EQ(context, ProcessingDiagnosticsContext::bookmark(bookmarkA));
}

TEST_F(CompanionMacWorkerRunTest, ClassificationSendsTheTrimmedArticleTextInsteadOfTheSummary)
{
    CompanionJob job = phoneJob();
    // Longer than the 1200 characters that are sent, so the cut shows.
    const QString article = QString(5000, u'x');
    job.input->text = QStringLiteral("\n\n  ") + article + QStringLiteral("\n\n");
    job.input->profile = QStringLiteral("conciseBulletin");
    offer(job);
    // The answer carries no summary text. A classification accepts that, while the same answer to
    // a summary task is invalid output, as the SummaryWithoutTldr case shows.
    engine->answer = summaryIn(QStringLiteral("News"), std::nullopt);

    pass();

    ASSERT_EQ(sync.completed.size(), 1u);
    // Trimming comes before cutting. The other way round, the four leading blanks would use up
    // part of the 1200 characters and only 1196 of the article would remain.
    EXPECT_EQ(sync.completed[0].result.text, article.left(1200));
    EXPECT_EQ(sync.completed[0].result.kind, CompanionResultKind::classification);
    ASSERT_EQ(engine->requests.size(), 1u);
    EXPECT_TRUE(engine->requests[0].task.isClassification());
    // The reported length is that of the untrimmed text: 4 leading characters, 5000 of article and
    // 2 trailing ones make 5006.
    EXPECT_EQ(lines().at(2), QStringLiteral("summarizationStarted:classification:5006"));
    EXPECT_EQ(lines().at(3), QStringLiteral("summarizationCompleted:classification"));
}

TEST_F(CompanionMacWorkerRunTest, AClaimWithoutWorkEndsTheRunQuietly)
{
    offer(phoneJob());
    // The job stays on offer but sync has no work for it, so the claim goes out and comes back
    // empty. That is no failure: the run ends as cancelled and sets no back-off.
    sync.works.clear();
    pass();
    EXPECT_EQ(sync.claims.size(), 1u);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.model.select"));
    EXPECT_EQ(worker->nextAttempt(), Date::distantPast());
    expectRunEnded();
    EXPECT_EQ(lines().back(), QStringLiteral("attemptFinished:cancelled"));
}

// Every failure: what the record, the job, the key and the back-off end up as.
struct FailureCase {
    const char* name;
    // Runs after the standard job was offered and before the pass, so it may set failures on the
    // fakes or offer a changed job.
    std::function<void(CompanionMacWorkerRunTest&)> arrange;
    std::optional<Reason> record;  // absent: no failure record
    std::optional<bool> requeue;   // absent: failWork not called
    const char* stateKey;
    const char* diagnostic;  // the summarizationFailed case
    const char* outcome;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// Adds the failure rows to the run fixture, so makeReady still runs before each one.
class CompanionMacWorkerFailureTest : public CompanionMacWorkerRunTest,
                                      public ::testing::WithParamInterface<FailureCase> {
public:
    CompanionMacWorkerRunTest& self() { return *this; }
};

TEST_P(CompanionMacWorkerFailureTest, FollowsTheFailurePath)
{
    const FailureCase& param = GetParam();
    offer(phoneJob());
    param.arrange(self());

    pass();

    const CompanionFailureRecord* record = failureOf(requestA);
    if (param.record) {
        // Ends the test here when the record is missing, as the lines below dereference it.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->reason, *param.record);
        EXPECT_EQ(record->modelName, QStringLiteral("Small Model"));
        EXPECT_EQ(record->occurredAt, at());
        EXPECT_EQ(record->clientDeviceID, phoneD);
    } else {
        EXPECT_EQ(record, nullptr);
    }
    if (param.requeue) {
        ASSERT_EQ(sync.failed.size(), 1u);
        EXPECT_EQ(sync.failed[0].requeue, *param.requeue);
        EXPECT_EQ(sync.failed[0].claim, claimOf(phoneJob()));
    } else {
        EXPECT_TRUE(sync.failed.empty());
    }
    EXPECT_EQ(worker->stateKey(), QString::fromLatin1(param.stateKey));
    // Each row waits 60 seconds, the cancelled ones included. Runs that end without a back-off
    // have tests of their own: a claim without work and a withdrawal by the phone.
    EXPECT_EQ(worker->nextAttempt(), at(60));
    expectRunEnded();
    const auto events = lines();
    // Guards the index below, where the unsigned size minus 2 would wrap round for a shorter list.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], QStringLiteral("summarizationFailed:") + QLatin1String(param.diagnostic));
    EXPECT_EQ(events.back(), QStringLiteral("attemptFinished:") + QLatin1String(param.outcome));
}

// The rows fall into three groups. A claim that fails leaves nothing to hand back, so failWork is
// not called and no record is kept. Failures of the output, the engine or the upload are recorded
// and the job is failed without requeue. Missing categories and a pause are not the job's fault:
// it is requeued without a record, and the outcome is cancelled instead of failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompanionMacWorkerFailureTest,
    ::testing::Values(
        FailureCase{"ClaimTransportFailure", [](auto& t) { t.sync.claimFailure = transport(Transport::retryAfter); },
                    std::nullopt, std::nullopt, "companion.retryLater", "claim_retryAfter", "failed"},
        FailureCase{"CategoryDifferingOnlyInCase",
                    [](auto& t) { t.engine->answer = summaryIn(QStringLiteral("news")); }, Reason::invalidOutput, false,
                    "companion.retryLater", "validation_invalidOutput", "failed"},
        FailureCase{"SummaryWithoutTldr",
                    [](auto& t) { t.engine->answer = summaryIn(QStringLiteral("News"), std::nullopt); },
                    Reason::invalidOutput, false, "companion.retryLater", "validation_invalidOutput", "failed"},
        // A conflict reads the job again at once: here it has been claimed anew meanwhile.
        FailureCase{"ConflictAtUploadThenAnotherClaim",
                    [](auto& t) {
                        // The conflict answers the first upload and the stale claim the repeated
                        // one. The expected diagnostic, upload_transitionRejected, belongs to the
                        // second failure, which shows that the conflict itself did not end the
                        // run.
                        t.sync.completeFailures = {transport(Transport::conflict)};
                        t.sync.completeFailure = std::make_exception_ptr(
                            CompanionTransitionFailure(CompanionTransitionFailure::Case::staleClaim));
                    },
                    Reason::cloudSave, false, "companion.retryLater", "upload_transitionRejected", "failed"},
        FailureCase{"QuotaAtUpload", [](auto& t) { t.sync.completeFailure = transport(Transport::quotaExceeded); },
                    Reason::cloudQuota, false, "companion.retryLater", "upload_quotaExceeded", "failed"},
        FailureCase{"ExpiredAtUpload",
                    [](auto& t) {
                        t.sync.completeFailure = std::make_exception_ptr(
                            CompanionTransitionFailure(CompanionTransitionFailure::Case::expired));
                    },
                    Reason::cloudSave, false, "companion.retryLater", "upload_transitionRejected", "failed"},
        FailureCase{"EngineBusy", [](auto& t) { t.engine->failure = engineFailure(LocalSummaryFailure::Case::busy); },
                    Reason::busy, false, "companion.retryLater", "generation_busy", "failed"},
        FailureCase{"DownloadedModelUnavailable",
                    [](auto& t) { t.engine->failure = engineFailure(LocalSummaryFailure::Case::modelUnavailable); },
                    Reason::modelUnavailable, false, "companion.retryLater", "generation_modelUnavailable", "failed"},
        FailureCase{"NoCategories",
                    [](auto& t) {
                        // Offers the same request again without a device context, so building the
                        // summary request throws before the engine is asked for anything.
                        CompanionJob job = t.phoneJob();
                        job.input->deviceContext.reset();
                        t.offer(job);
                    },
                    std::nullopt, true, "companion.retryLater", "preparation_categoriesUnavailable", "cancelled"},
        FailureCase{"PausedWhileClaiming",
                    [](auto& t) {
                        // The claim stays open until release, and the timer fires only once the
                        // waiting pass lets the event loop turn. Pausing has to come before the
                        // release, or the claim could be answered while the worker still runs. As
                        // the claim did succeed, the job must be given back, unlike after a claim
                        // that failed.
                        t.sync.holdClaim = true;
                        // The claim is answered once the worker was paused meanwhile.
                        QTimer::singleShot(0, [&t] {
                            t.worker->setPaused(true);
                            t.sync.release();
                        });
                    },
                    std::nullopt, true, "companion.worker.paused", "claim_cancelled", "cancelled"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionMacWorkerRunTest, AFailingFailWorkChangesNoOutcome)
{
    offer(phoneJob());
    engine->answer = summaryIn(QStringLiteral("news"));
    // Two things go wrong in a row: the output is invalid, then reporting this to sync fails as
    // well. Record, key, back-off and outcome must still be those of the first failure, and
    // failWork is tried only once.
    sync.failWorkFailure = transport(Transport::temporarilyUnavailable);
    pass();
    ASSERT_EQ(sync.failed.size(), 1u);
    ASSERT_NE(failureOf(requestA), nullptr);
    EXPECT_EQ(failureOf(requestA)->reason, Reason::invalidOutput);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.retryLater"));
    EXPECT_EQ(worker->nextAttempt(), at(60));
    EXPECT_EQ(lines().back(), QStringLiteral("attemptFinished:failed"));
    expectRunEnded();
}

TEST_F(CompanionMacWorkerRunTest, SystemModelGoingAwayRequeuesAndShowsWhy)
{
    worker->setModel(CompanionSummaryModel::foundationModels());
    offer(phoneJob());
    // The model goes away only when the engine starts, so the pass still finds it ready and claims
    // the job.
    engine->onStart = [this] { systemModel = SystemModelAvailability::notEnabled; };
    engine->failure = engineFailure(LocalSummaryFailure::Case::modelUnavailable);
    std::vector<QString> seen;
    QObject::connect(worker.get(), &CompanionMacWorker::stateKeyChanged, [&] { seen.push_back(worker->stateKey()); });

    pass();

    // The same engine failure with a downloaded model leaves a record and fails the job without
    // requeue. Here the system model was switched off, so the job goes back to the queue.
    EXPECT_EQ(failureOf(requestA), nullptr);
    ASSERT_EQ(sync.failed.size(), 1u);
    EXPECT_TRUE(sync.failed[0].requeue);
    EXPECT_FALSE(worker->modelReady());
    EXPECT_EQ(worker->systemModelAvailability(), SystemModelAvailability::notEnabled);
    // The reason is shown only in passing: the end of the run replaces it with the retry key.
    // Reading stateKey after the pass would miss it, hence the recorded signal.
    EXPECT_EQ(seen,
              (std::vector<QString>{QStringLiteral("companion.worker.running"),
                                    QStringLiteral("mac.companion.foundationModels.notEnabled"),
                                    QStringLiteral("companion.retryLater")}));
    EXPECT_EQ(lines().back(), QStringLiteral("attemptFinished:cancelled"));
}

TEST_F(CompanionMacWorkerRunTest, PauseDuringAGenerationRequeuesWhateverTheEngineThrows)
{
    offer(phoneJob());
    engine->hold = true;
    // The engine stays held after the stop request, so the test decides which error comes out of
    // it.
    engine->ignoresStop = true;
    auto running = startPass();
    // Without this wait the pause could land before the generation and test another stage.
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));

    worker->setPaused(true);
    EXPECT_TRUE(engine->wasStopped());
    // Without the pause this error would count as a failure of the generation. The pause decides
    // instead, which gives generation_cancelled, a requeue and no record.
    engine->fail(engineFailure(LocalSummaryFailure::Case::generationFailed));
    awaitTask(std::move(running));

    EXPECT_EQ(failureOf(requestA), nullptr);
    ASSERT_EQ(sync.failed.size(), 1u);
    EXPECT_TRUE(sync.failed[0].requeue);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
    EXPECT_EQ(worker->nextAttempt(), at(60));
    EXPECT_EQ(lines().at(lines().size() - 2), QStringLiteral("summarizationFailed:generation_cancelled"));
    EXPECT_EQ(lines().back(), QStringLiteral("attemptFinished:cancelled"));
    expectRunEnded();
}

TEST_F(CompanionMacWorkerRunTest, StoppingThePassCancelsTheGeneration)
{
    offer(phoneJob());
    engine->hold = true;
    std::stop_source stop;
    // Calls process directly in order to pass a stop token of its own. A stopped pass ends with
    // the same paused key as setPaused, though the worker was never paused.
    auto running = worker->process(sync, store, nullptr, stop.get_token());
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    stop.request_stop();
    awaitTask(std::move(running));
    EXPECT_TRUE(engine->wasStopped());
    EXPECT_EQ(failureOf(requestA), nullptr);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
    EXPECT_EQ(lines().back(), QStringLiteral("attemptFinished:cancelled"));
}

TEST_F(CompanionMacWorkerRunTest, ThePhonesWithdrawalDuringAGenerationIsACancellation)
{
    offer(phoneJob());
    CompanionJob second = phoneJob(requestB, bookmarkB, 30);
    engine->hold = true;
    auto running = startPass();
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    // The phone cancels the request meanwhile; a second job is queued behind it.
    sync.completeFailure
        = std::make_exception_ptr(CompanionTransitionFailure(CompanionTransitionFailure::Case::superseded));
    CompanionCachedPage page;
    page.jobs = {second};
    // The head for A is now cancelled, so the next pass cannot choose A again even though it was
    // requeued.
    page.heads = {headFor(bookmarkA, requestA, std::nullopt, true), headFor(bookmarkB, requestB)};
    store.applyPage(page);
    // The page went straight into the store, so sync has to be given the work for B separately, or
    // claiming B would come back empty.
    sync.works.insert_or_assign(requestB, CompanionWork(claimOf(second), *second.input));
    engine->release();
    awaitTask(std::move(running));

    EXPECT_EQ(failureOf(requestA), nullptr);
    ASSERT_EQ(sync.failed.size(), 1u);
    EXPECT_TRUE(sync.failed[0].requeue);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
    // No back-off after a withdrawal, so the waiting job can start without delay. The pass below
    // claims it with the clock unmoved.
    EXPECT_EQ(worker->nextAttempt(), Date::distantPast());
    EXPECT_EQ(lines().back(), QStringLiteral("attemptFinished:cancelled"));

    // Both settings would otherwise carry over and make the second pass fail or hang.
    sync.completeFailure = nullptr;
    engine->hold = false;
    pass();
    EXPECT_EQ(sync.claims, (std::vector<QUuid>{requestA, requestB}));
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.completed"));
}

TEST_F(CompanionMacWorkerRunTest, ProgressFromAnyThreadCountsOnlyForTheRunningJob)
{
    offer(phoneJob());
    engine->hold = true;
    engine->progressReports = {10, 10, 25};
    QSignalSpy counts(worker.get(), &CompanionMacWorker::generatedCharactersChanged);
    auto first = startPass();
    ASSERT_TRUE(spinUntil([&] { return worker->generatedCharacters() == 25; }));
    EXPECT_EQ(counts.count(), 2);  // 10 and 25: the repeated 10 changes nothing
    // Keeps the first run's progress callback beyond its end, to play a report that arrives late.
    const LocalSummaryEngine::Progress reportOfFirst = engine->lastProgress;
    engine->release();
    awaitTask(std::move(first));
    EXPECT_EQ(worker->generatedCharacters(), 25);  // kept after the run

    offer(phoneJob(requestB, bookmarkB, 120));  // older, so it comes first
    engine->progressReports.clear();
    auto second = startPass();
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    // The count goes back to zero when the next run starts, not when the previous one ends.
    EXPECT_EQ(worker->generatedCharacters(), 0);
    // Joining makes sure that the late report was made, and the turns of the event loop after it
    // deliver whatever it queued. A count of 0 then means that the 99 was dropped and is not still
    // on its way.
    std::thread([&] { reportOfFirst(99); }).join();
    spinTurns();
    EXPECT_EQ(worker->generatedCharacters(), 0);
    engine->release();
    awaitTask(std::move(second));
    EXPECT_EQ(sync.claims, (std::vector<QUuid>{requestA, requestB}));
}

}  // namespace
}  // namespace pellora::test
