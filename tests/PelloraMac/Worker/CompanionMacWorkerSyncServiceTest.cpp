/*
 * Runs worker passes against the real sync service over a fake transport, then reads the job and
 * result records back from that transport. SetUp first syncs the phone's control, head and job
 * into the local store, where a pass looks for its work. The engine's answer is scripted by the
 * fixture, or held so that a test can change something during the generation.
 */
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "tests/fixtures/PelloraKit/FakeCompanionTransport.h"

namespace pellora::test {
namespace {

// The worker over the real sync service on an in-memory zone: the phone's records in, the Mac's
// result and job states out.
class CompanionMacWorkerSyncServiceTest : public WorkerFixture {
public:
    void SetUp() override
    {
        transport.put(phoneControl(phoneD));
        transport.put(currentHead());
        transport.put(jobOf(phoneD));
        ASSERT_TRUE(awaitTask(service.sync(clock.now(), {}, {})));
        makeReady();
    }
    void workerPass() { awaitTask(worker->process(service, store, nullptr)); }
    // Reads the transport's record and not the store's cached copy, so the tests see what was
    // uploaded.
    std::optional<CompanionJob> storedJob() const { return transport.stored<CompanionJob>(jobKey(requestA)); }

    // Comes before the service, which is built on it. Both are gone before the base destructor
    // resets the worker, so a test must await its passes.
    FakeCompanionTransport transport;
    CompanionSyncService service{transport, store, clock, monotonic};
};

TEST_F(CompanionMacWorkerSyncServiceTest, ThePhonesJobComesBackCompletedWithItsResult)
{
    workerPass();
    ASSERT_EQ(storedJob()->state, CompanionJobState::completed);
    const auto result = transport.stored<CompanionResult>(resultKey(requestA));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, QStringLiteral("Short."));
    EXPECT_EQ(result->category, (CompanionResultCategory{newsCategory, QStringLiteral("News")}));
    EXPECT_EQ(result->clientDeviceID, phoneD);
    EXPECT_EQ(result->macID, macA);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.completed"));
}

TEST_F(CompanionMacWorkerSyncServiceTest, AnInvalidAnswerFailsTheJobForGood)
{
    // The phone's category is "News"; the lower-case spelling is refused, and the job ends failed,
    // not queued.
    engine->answer = summaryIn(QStringLiteral("news"));
    workerPass();
    EXPECT_EQ(storedJob()->state, CompanionJobState::failed);
    EXPECT_FALSE(transport.stored<CompanionResult>(resultKey(requestA)).has_value());
    ASSERT_EQ(worker->failures().records().count(requestA), 1u);
    EXPECT_EQ(worker->failures().records().at(requestA).reason, CompanionFailureRecord::Reason::invalidOutput);
}

TEST_F(CompanionMacWorkerSyncServiceTest, APauseDuringTheGenerationPutsTheJobBackInTheQueue)
{
    engine->hold = true;
    auto running = worker->process(service, store, nullptr);
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    EXPECT_EQ(storedJob()->state, CompanionJobState::running);
    // Nothing releases the engine here, so the await below ends because the pause stops the held
    // generation.
    worker->setPaused(true);
    awaitTask(std::move(running));
    EXPECT_EQ(storedJob()->state, CompanionJobState::queued);
    EXPECT_TRUE(worker->failures().records().empty());
}

TEST_F(CompanionMacWorkerSyncServiceTest, ARequestReplacedDuringTheGenerationIsLeftToThePhone)
{
    engine->hold = true;
    auto running = worker->process(service, store, nullptr);
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    transport.put(headFor(bookmarkA, requestB));  // the phone asked again for the bookmark
    // Counted after the phone's own put, so a difference could come only from the worker.
    const int saves = transport.saveCount();
    engine->release();
    awaitTask(std::move(running));
    EXPECT_EQ(transport.saveCount(), saves);  // neither the result nor the job given back
    EXPECT_EQ(storedJob()->state, CompanionJobState::running);
    EXPECT_TRUE(worker->failures().records().empty());
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
    EXPECT_EQ(worker->nextAttempt(), Date::distantPast());
}

}  // namespace
}  // namespace pellora::test
