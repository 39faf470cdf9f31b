/*
 * Checks which sessions can make a checkpoint while the primary's worker is in the middle of a
 * job. A held engine keeps the job running, so a session can be tried without its stores, with
 * them, and with phone sessions attached. The job is started before the checks and finished near
 * the end, when a session that failed is tried again.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

namespace pellora::test {
namespace {

// The primary's worker in the middle of a job: its engine holds the generation.
class CompanionSessionCheckpointTest : public SessionFixture {
public:
    // Leaves the worker suspended inside the generation, with its task kept in `pass`. A test that
    // calls this has to call finishJob to let the task end.
    void startJob(CompanionMacWorker& worker)
    {
        engine->answer = summaryIn(QStringLiteral("News"));
        // Set before the pass starts, or the engine could answer before the checks run.
        engine->hold = true;
        worker.setModel(CompanionSummaryModel::downloaded(modelDescriptor()));
        worker.setEngine(engine);
        worker.setModelReady(true);
        worker.setPaused(false);
        worker.setDiagnostics(CompanionWorkerDiagnostics{recorder, &Logging::category(QStringLiteral("Companion"))});
        CompanionJob job = jobOf(phoneD);
        job.input->deviceContext = categoriesOf(phoneD);
        job.createdAt = clock.now().addingSeconds(-60);
        // The expiry counts from the creation time, a minute before the clock, and not from now.
        job.expiresAt = job.createdAt.addingSeconds(CompanionJob::lifetime);
        CompanionCachedPage page;
        page.jobs = {job};
        page.heads = {headFor(job.bookmarkID, job.requestID)};
        page.control = phoneControl(phoneD);
        store.applyPage(page);
        // Keyed by the job's own request ID, so the claimed work belongs to the job in the cached
        // page.
        sync.works.insert_or_assign(job.requestID,
                                    CompanionWork(CompanionClaim{job.requestID, attemptA, 3}, *job.input));
        pass.emplace(worker.process(sync, store, nullptr));
        // Waits until the engine is really held; a task that has merely been started does not
        // prove that a job is running.
        ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
        ASSERT_TRUE(worker.isRunning());
    }
    void finishJob()
    {
        // The release has to come first, since waiting for a held pass would not end.
        engine->release();
        run(std::move(*pass));
    }

    std::shared_ptr<HoldableEngine> engine = std::make_shared<HoldableEngine>();
    std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
    CompanionLocalStore store{scratch.path() + QStringLiteral("/work"), QStringLiteral("_scope")};
    FakeWorkerSync sync;
    std::optional<QCoro::Task<void>> pass;
};

TEST_F(CompanionSessionCheckpointTest, OnlyASessionTheRunningWorkerServesNeedsItsStoreStack)
{
    const auto main = primary();
    // Both phone sessions share the primary's worker, but only the second one drives it. That
    // difference decides which of them needs its stores.
    const auto idle = phone(phoneD, main->sharedWorker());
    const auto driving = phone(phoneE, main->sharedWorker());
    driving->setDrivesWorker(true);
    startJob(main->worker());

    EXPECT_NO_THROW(run(idle->checkpoint())) << "it keeps nothing the shared worker changes";
    // Reduces an exception to its store failure case. Any other exception gives no value, so it
    // cannot pass for the expected failure.
    const auto persistence = [](const std::exception_ptr& error) -> std::optional<CompanionStoreFailure::Case> {
        try {
            std::rethrow_exception(error);
        } catch (const CompanionStoreFailure& failure) {
            return failure.errorCase();
        } catch (...) {}
        return std::nullopt;
    };
    EXPECT_EQ(persistence(thrownBy([&] { run(driving->checkpoint()); })),
              CompanionStoreFailure::Case::persistenceUnavailable);
    EXPECT_EQ(persistence(thrownBy([&] { run(main->checkpoint()); })),
              CompanionStoreFailure::Case::persistenceUnavailable);

    // The job still runs; the binding alone turns the primary's failure into a success.
    run(main->ensureBinding());
    EXPECT_NO_THROW(run(main->checkpoint()));
    main->setMacClientSessions({idle, driving});
    EXPECT_EQ(persistence(thrownBy([&] { run(main->checkpoint()); })),
              CompanionStoreFailure::Case::persistenceUnavailable)
        << "a phone session's failure is the primary's";
    main->setMacClientSessions({});
    finishJob();
    // This session never got a binding. Its checkpoint passes now because the worker no longer
    // runs a job.
    EXPECT_NO_THROW(run(driving->checkpoint()));
}

}  // namespace
}  // namespace pellora::test
