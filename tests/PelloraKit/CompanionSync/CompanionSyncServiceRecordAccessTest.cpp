/*
 * Calls the service's record operations directly, without a sync pass around them: reading a job
 * with its related records, turning a transport page into a cache update, saving, reconciling and
 * cleaning up. Tests fill the in-memory server and the local cache separately where the two should
 * disagree. Reconciliation and cleanup choose candidates from the cache but act on the server's
 * version, fetched just before the save. The fetch and save counts show which jobs were
 * considered.
 */
#include "CompanionSyncServiceFixture.h"

namespace pellora {
namespace {

using namespace test;
using Kind = CompanionTransportFailure::Case;
using Operation = FakeCompanionTransport::Operation;
using Records = CompanionSyncService::Records;

class CompanionSyncServiceRecordAccessTest : public CompanionSyncServiceFixture {
protected:
    Records fetchJob(bool includeResult) { return awaitTask(service.fetchJob(requestA, includeResult, {})); }
    void reconcile() { awaitTask(service.reconcileClient({})); }
    // The offset is the time used to judge expiry, so a test can make an open job overdue without
    // waiting.
    void cleanUp(double offset = 0) { awaitTask(service.cleanUpFinishedRequests(at(offset), {})); }
    // The cache as the sync pass leaves it after fetching every record of the fake zone.
    void cacheEverything()
    {
        // One call is enough because these zones fit in the fake's page of 100. The fake records
        // feeds apart from fetches, so fetchCount still shows only what the tested call read.
        const CompanionTransportPage page = awaitTask(transport.fetchChanges(std::nullopt, {}));
        service.applyPage(page);
    }
};

TEST_F(CompanionSyncServiceRecordAccessTest, FetchJobReadsTheJobThenItsRecords)
{
    EXPECT_TRUE(fetchJob(true).empty());
    // A missing job ends the read after one call, since the head is stored under a bookmark that
    // only the job names.
    EXPECT_EQ(transport.fetchCount(), 1);

    seedJob();
    transport.put(resultOf(phoneD));
    for (const bool includeResult : {false, true}) {
        transport.fetchedKeys.clear();
        const Records records = fetchJob(includeResult);
        // The job is read first, then the related records in a second call. That gives job,
        // control and head, or 4 records with the result.
        EXPECT_EQ(transport.fetchCount(), 2);
        EXPECT_EQ(records.size(), includeResult ? 4u : 3u);
        EXPECT_EQ(records[0].value.recordKey(), jobKey(requestA));
        EXPECT_EQ(transport.fetchedKeys[1].contains(resultKey(requestA)), includeResult);
    }
}

TEST_F(CompanionSyncServiceRecordAccessTest, FindersAndTags)
{
    seedJob();
    const Records records = fetchJob(false);
    EXPECT_EQ(CompanionSyncService::control(records), phoneControl(phoneD));
    EXPECT_EQ(CompanionSyncService::head(records), currentHead());
    EXPECT_EQ(CompanionSyncService::job(records), jobOf(phoneD));
    EXPECT_EQ(CompanionSyncService::status(records), std::nullopt);
    // A missing control reads as a default one without an active Mac, while a missing status stays
    // empty.
    EXPECT_EQ(CompanionSyncService::control({}), CompanionControl{});
    EXPECT_EQ(CompanionSyncService::control({}).activeMacID(), std::nullopt);

    CompanionControl changed = phoneControl(phoneD);
    changed.revision = 9;
    // The tag is found by key, not by content, so the control keeps the tag it was read with even
    // at revision 9. The result was not among the records and gets no tag, which makes its save a
    // creation.
    EXPECT_EQ(CompanionSyncService::versionedRecord(changed, records).tag(), transport.records.at(controlKey).tag);
    EXPECT_EQ(CompanionSyncService::versionedRecord(resultOf(phoneD), records).tag(), std::nullopt);
}

TEST_F(CompanionSyncServiceRecordAccessTest, ApplyPageTurnsKeysIntoDeletions)
{
    store.applyPage(pageOf({jobOf(phoneD), jobOf(phoneD, requestB)}, {currentHead()}));
    service.applyPage(CompanionTransportPage({CompanionVersionedRecord(controlSelecting(macB), std::nullopt),
                                              CompanionVersionedRecord(phoneControl(phoneD), std::nullopt)},
                                             {}, QByteArray("7"), false));
    EXPECT_EQ(store.cache().control, phoneControl(phoneD));  // the later control wins

    // The control and requestA are the keys that match something cached. The last key carries
    // requestB's UUID behind an unknown prefix, so matching on the UUID alone would delete that
    // job. Keys that match nothing are passed over and the token still advances.
    service.applyPage(
        CompanionTransportPage({},
                               {controlKey, jobKey(requestA), QStringLiteral("head-x"), statusKey(macA),
                                QStringLiteral("nonsense"), QStringLiteral("other-") + Uuid::text(requestB)},
                               QByteArray("8"), false));
    const CompanionCachedPage cache = store.cache();
    EXPECT_EQ(cache.control, std::nullopt);
    ASSERT_EQ(cache.jobs.size(), 1u);
    EXPECT_EQ(cache.jobs[0].requestID, requestB);
    EXPECT_EQ(cache.heads.size(), 1u);
    EXPECT_EQ(cache.token, QByteArray("8"));
}

TEST_F(CompanionSyncServiceRecordAccessTest, SaveMergesWhatWasSavedAndKeepsTheToken)
{
    // A save is no position in the change feed. If it moved the token, changes written by others
    // in between could be skipped.
    service.applyPage(CompanionTransportPage({}, {}, QByteArray("41"), false));
    awaitTask(service.save({CompanionVersionedRecord(jobOf(phoneD), std::nullopt)}, {}));
    const CompanionCachedPage cache = store.cache();
    EXPECT_EQ(cache.token, QByteArray("41"));
    EXPECT_EQ(cache.jobs.size(), 1u);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(awaitTask(service.save({CompanionVersionedRecord(currentHead(), std::nullopt)}, stop.get_token())),
                 CancellationError);
    EXPECT_EQ(transport.saveCount(), 1);

    // A store that cannot write fails the save after the server took it.
    blockWrites(store.destination());
    EXPECT_THROW(awaitTask(service.save({CompanionVersionedRecord(currentHead(), std::nullopt)}, {})),
                 CompanionStoreFailure);
    EXPECT_TRUE(transport.stored<CompanionHead>(headKey(bookmarkA)));
}

TEST_F(CompanionSyncServiceRecordAccessTest, ReconciliationNeedsACachedControlWithDeviceContext)
{
    CompanionJob otherMac = jobOf(phoneD);
    otherMac.input->targetMacID = macB;
    // This control has no device context to compare jobs with, so even a job for another Mac is
    // left alone. The second call finds no cached control at all. Both must stop before asking the
    // server.
    transport.put(controlSelecting());
    transport.put(currentHead());
    transport.put(otherMac);
    cacheEverything();
    reconcile();
    store.resetCache();
    reconcile();
    EXPECT_EQ(transport.fetchCount(), 0);
}

TEST_F(CompanionSyncServiceRecordAccessTest, ReconciliationCancelsJobsThatNoLongerMatchTheControl)
{
    transport.put(phoneControl(phoneD));
    // Each job needs its own bookmark because heads are stored by bookmark, and a shared one would
    // be overwritten by the next job.
    const auto addJob = [&](const QUuid& request, const QUuid& bookmark, auto change) {
        CompanionJob job = jobOf(phoneD, request, bookmark);
        change(job);
        transport.put(CompanionHead::make(bookmark, request, 2, std::nullopt, false));
        transport.put(job);
    };
    const QUuid matching = requestA, otherMac = requestB, noGeneration = requestC, otherPhone = requestR;
    addJob(matching, bookmarkA, [](CompanionJob&) {});
    addJob(otherMac, bookmarkB, [](CompanionJob& job) { job.input->targetMacID = macB; });
    addJob(noGeneration, bookmarkC, [](CompanionJob& job) { job.input->ownerGeneration.reset(); });
    addJob(otherPhone, bookmarkR, [](CompanionJob& job) {
        job.input->deviceContext = std::nullopt;
        // A failed job that still has its input is not finished for reconciliation, so it is
        // cancelled too.
        job.state = CompanionJobState::failed;
    });
    cacheEverything();
    reconcile();

    for (const QUuid& request : {otherMac, noGeneration, otherPhone}) {
        const CompanionJob job = *transport.stored<CompanionJob>(jobKey(request));
        EXPECT_EQ(job.state, CompanionJobState::cancelled);
        EXPECT_FALSE(job.input);
        const CompanionHead head = *transport.stored<CompanionHead>(headKey(job.bookmarkID));
        EXPECT_TRUE(head.cancelled);
        EXPECT_EQ(head.generation, 3);
    }
    EXPECT_EQ(transport.stored<CompanionJob>(jobKey(matching))->state, CompanionJobState::queued);
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->revision, 3);
    // Six records changed in three batches: each job is saved together with its head, and the
    // control is only read.
    EXPECT_EQ(transport.saveCount(), 3);
}

TEST_F(CompanionSyncServiceRecordAccessTest, ReconciliationSkipsConflictsAndLeavesJobsWithoutInput)
{
    transport.put(phoneControl(phoneD));
    CompanionJob otherMac = jobOf(phoneD);
    otherMac.input->targetMacID = macB;
    transport.put(currentHead());
    transport.put(otherMac);
    cacheEverything();
    // A conflict means the records changed since they were read, so this job is skipped without an
    // error and can be tried again later. Other failures, such as the quota below, end the call.
    transport.failConflicts(1);
    reconcile();
    EXPECT_EQ(transport.stored<CompanionJob>(jobKey(requestA))->state, CompanionJobState::queued);
    transport.fail(Operation::save, failureOf(Kind::quotaExceeded));
    EXPECT_EQ(transportFailureOf([&] { reconcile(); }), failureOf(Kind::quotaExceeded));

    // The server's job lost its input meanwhile (a cached queued job still has one).
    CompanionJob cancelled = otherMac;
    cancelled.state = CompanionJobState::cancelled;
    cancelled.input.reset();
    transport.put(cancelled);
    // The fake has already counted the two refused saves above, so the check compares with this
    // number and not with zero.
    const int saves = transport.saveCount();
    reconcile();
    EXPECT_EQ(transport.saveCount(), saves);
}

TEST_F(CompanionSyncServiceRecordAccessTest, CleanupSavesFinishedJobsWithoutInputOncePerRequest)
{
    CompanionJob completed = jobOf(phoneD);
    completed.state = CompanionJobState::completed;
    completed.claim = CompanionClaim{requestA, attemptA, 3};
    CompanionJob gone = jobOf(phoneD, requestB, bookmarkB);
    gone.state = CompanionJobState::cancelled;
    gone.input.reset();
    CompanionJob open = jobOf(phoneD, requestC, bookmarkC);
    // The cache lists three jobs but the server gets only two. For requestB one fetch finds
    // nothing, which is enough to mark it cleaned without a save.
    store.applyPage(pageOf({completed, gone, open}));
    transport.put(completed);  // a completed job that still carries its input on the server
    transport.put(open);

    cleanUp();
    EXPECT_FALSE(transport.stored<CompanionJob>(jobKey(requestA))->input);
    EXPECT_EQ(service.cleanedRequestIDs(), (std::set<QUuid>{requestA, requestB}));
    EXPECT_EQ(transport.saveCount(), 1);
    EXPECT_EQ(transport.fetchCount(), 2);  // the open job is no candidate

    cleanUp();
    EXPECT_EQ(transport.fetchCount(), 2);

    // Overdue: the open job expires, but a conflict leaves it for the next pass.
    const double overdue = open.expiresAt.secondsSince(at(0));
    // At expiresAt the open job becomes a candidate. It enters the cleaned set only once its save
    // succeeds, because later runs skip listed requests and would leave it unexpired.
    transport.failConflicts(1);
    cleanUp(overdue);
    EXPECT_FALSE(service.cleanedRequestIDs().contains(requestC));
    cleanUp(overdue);
    EXPECT_TRUE(service.cleanedRequestIDs().contains(requestC));
    EXPECT_EQ(transport.stored<CompanionJob>(jobKey(requestC))->state, CompanionJobState::expired);
}

}  // namespace
}  // namespace pellora
