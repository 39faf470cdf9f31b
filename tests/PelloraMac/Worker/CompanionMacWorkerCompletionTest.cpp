#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "tests/fixtures/PelloraKit/CompanionCloudFixture.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

namespace pellora::test {
namespace {

using Code = CloudError::Code;
using Timing = CloudFaultInjector::Timing;

// The worker completing phone D's jobs through the real sync service and cloud transport on the
// cloud stand-in, whose fault injector fails the completion's save.
class CompanionMacWorkerCompletionTest : public WorkerFixtureOn<CompanionCloudFixture> {
public:
    void SetUp() override
    {
        CompanionCloudFixture::SetUp();
        phone = transportFor(phoneD);
        mac = transportFor(phoneD);
        service = std::make_unique<CompanionSyncService>(*mac, store, clock, monotonic);
        phoneWrites({CompanionRecord(phoneControl(phoneD))});
        makeReady();
    }

    void phoneWrites(std::vector<CompanionRecord> records)
    {
        CompanionTransport::Records versioned;
        for (CompanionRecord& record : records) {
            const auto stored = run(phone->fetch({record.recordKey()}, {}));
            versioned.push_back(CompanionSyncService::versionedRecord(std::move(record), stored));
        }
        run(phone->save(std::move(versioned), {}));
    }

    // A new job of phone D for `bookmark`, written by the phone and fetched by a sync pass.
    void phoneAsks(const QUuid& request, const QUuid& bookmark)
    {
        phoneWrites({CompanionRecord(headFor(bookmark, request)), CompanionRecord(phoneJob(request, bookmark))});
        EXPECT_TRUE(awaitTask(service->sync(clock.now(), {}, {})));
    }

    static QCoro::Task<void> noting(QCoro::Task<void> task, bool& done)
    {
        co_await std::move(task);
        done = true;
    }

    // A pause of the run on the monotonic clock other than the generation watchdog's 2 s ticks,
    // which need no help: the generation ends by itself.
    std::optional<std::chrono::nanoseconds> runPause() const
    {
        if (monotonic.sleeperCount() == 0)
            return std::nullopt;
        const auto pause = *monotonic.nextDeadline() - monotonic.now();
        if (pause == CompanionMacWorker::watchdogInterval)
            return std::nullopt;
        return pause;
    }

    // One worker pass, ending every pause it takes at once; returns the pauses. `onPause` runs
    // before a pause is ended.
    std::vector<std::chrono::nanoseconds> passThroughPauses(const std::function<void(std::size_t)>& onPause = {})
    {
        bool done = false;
        auto running = worker->process(*service, store, nullptr);
        auto watched = noting(std::move(running), done);
        std::vector<std::chrono::nanoseconds> pauses;
        while (!done && pauses.size() < 20) {
            EXPECT_TRUE(spinUntil([&] { return done || runPause(); }));
            const std::optional<std::chrono::nanoseconds> pause = runPause();
            if (done || !pause)
                break;
            pauses.push_back(*pause);
            if (onPause)
                onPause(pauses.size());
            monotonic.advance(*pause);
        }
        awaitTask(std::move(watched));
        return pauses;
    }

    std::unique_ptr<CompanionCloudTransport> phone;
    std::unique_ptr<CompanionCloudTransport> mac;
    std::unique_ptr<CompanionSyncService> service;
};

// Each kind of fault on the completion's save, reported instead of the write or after it landed:
// an error that may pass is tried again with the sync service's back-off until it goes through
// (a repeat of a landed write is recognised); one that cannot pass fails the job, unless the job
// read back shows the completion landed.
TEST_F(CompanionMacWorkerCompletionTest, AFinishedSummaryOutlivesFaultsOfItsUpload)
{
    using namespace std::chrono_literals;
    const CloudRecordID anyRecord = companionID(QStringLiteral("x"));
    const struct {
        const char* name;
        CloudError error;
        bool passes;
        std::chrono::nanoseconds pause;  // before the second try
    } cases[] = {
        {"network failure", CloudError(Code::networkFailure), true, 15s},
        {"retry-after", CloudError(Code::requestRateLimited, {}, 30.0), true, 30s},
        {"conflict", CloudError(Code::serverRecordChanged), true, 0s},
        {"expired token", CloudError(Code::changeTokenExpired), true, 15s},
        {"missing zone", CloudError(Code::zoneNotFound), true, 15s},
        {"partial batch failure",
         CloudError(Code::partialFailure, {}, {}, {CloudItemError{anyRecord, CloudError(Code::batchRequestFailed)}}),
         true, 15s},
        {"quota", CloudError(Code::quotaExceeded), false, 0s},
        {"signed out", CloudError(Code::notAuthenticated), false, 0s},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const Timing timing : {Timing::instead, Timing::afterWrite}) {
            SCOPED_TRACE(std::string(c.name) + (timing == Timing::instead ? ", instead" : ", after the write"));
            const QUuid request = Uuid::random(), bookmark = Uuid::random();
            phoneAsks(request, bookmark);
            recorder = std::make_shared<RecordingRecorder>();
            makeReady();
            engine->onStart = [&, error = c.error, timing] {
                container->faults().failNextCall(error, CloudOperation::modifyRecords, timing);
            };
            const Date before = worker->nextAttempt();

            const std::vector<std::chrono::nanoseconds> pauses = passThroughPauses();

            const bool completes = c.passes || timing == Timing::afterWrite;
            const auto job = run(phone->fetch({jobKey(request)}, {}));
            ASSERT_EQ(job.size(), 1u);
            const auto* stored = job[0].value.as<CompanionJob>();
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->state, completes ? CompanionJobState::completed : CompanionJobState::failed);
            const auto result = run(phone->fetch({resultKey(request)}, {}));
            EXPECT_EQ(result.size(), completes ? 1u : 0u);
            EXPECT_EQ(worker->failures().records().count(request), completes ? 0u : 1u);
            EXPECT_EQ(worker->stateKey(),
                      completes ? QStringLiteral("companion.worker.completed")
                                : QStringLiteral("companion.retryLater"));
            EXPECT_EQ(recorder->lines().back(),
                      completes ? QStringLiteral("attemptFinished:ready") : QStringLiteral("attemptFinished:failed"));
            if (completes) {
                EXPECT_EQ(worker->nextAttempt(), before);
            }
            const std::vector<std::chrono::nanoseconds> expected = c.passes && c.pause > 0s
                ? std::vector<std::chrono::nanoseconds>{c.pause}
                : std::vector<std::chrono::nanoseconds>{};
            EXPECT_EQ(pauses, expected);
            EXPECT_FALSE(worker->isRunning());
            engine->onStart = nullptr;
            clock.advance(CompanionMacWorker::failureBackOffSeconds + 1 + n++);
        }
    }
}

// Faults that keep coming: the back-off of the sync service, until the phone's withdrawal (the
// re-read finds the request replaced) ends the run without a failure.
TEST_F(CompanionMacWorkerCompletionTest, RetriesFollowTheBackOffUntilTheJobIsNoLongerThisMacs)
{
    using namespace std::chrono_literals;
    const QUuid request = Uuid::random(), bookmark = Uuid::random();
    phoneAsks(request, bookmark);
    engine->onStart = [&] {
        for (int i = 0; i < 4; ++i)
            container->faults().failNextCall(CloudError(Code::networkUnavailable), CloudOperation::modifyRecords);
    };
    const std::vector<std::chrono::nanoseconds> pauses = passThroughPauses([&](std::size_t count) {
        if (count == 4)  // before the fifth try the phone asks again for the bookmark
            phoneWrites({CompanionRecord(headFor(bookmark, Uuid::random()))});
    });
    EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{15s, 30s, 60s, 120s}));
    EXPECT_TRUE(worker->failures().records().empty());
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
    EXPECT_EQ(worker->nextAttempt(), Date::distantPast());
    EXPECT_FALSE(run(phone->fetch({resultKey(request)}, {})).size());
}

// A pause while the completion waits for its next try ends the run at once: the job goes back to
// the queue, and a stop of the worker is not held up by the back-off.
TEST_F(CompanionMacWorkerCompletionTest, APauseDuringTheBackOffRequeuesTheJob)
{
    const QUuid request = Uuid::random(), bookmark = Uuid::random();
    phoneAsks(request, bookmark);
    engine->onStart = [&] {
        container->faults().failNextCall(CloudError(Code::serviceUnavailable), CloudOperation::modifyRecords);
    };
    bool done = false;
    auto running = worker->process(*service, store, nullptr);
    auto watched = noting(std::move(running), done);
    ASSERT_TRUE(spinUntil([&] {
        return monotonic.nextDeadline() && *monotonic.nextDeadline() - monotonic.now() == std::chrono::seconds(15);
    }));
    worker->setPaused(true);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    awaitTask(std::move(watched));
    EXPECT_EQ(run(phone->fetch({jobKey(request)}, {}))[0].value.as<CompanionJob>()->state, CompanionJobState::queued);
    EXPECT_TRUE(worker->failures().records().empty());
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
}

}  // namespace
}  // namespace pellora::test
