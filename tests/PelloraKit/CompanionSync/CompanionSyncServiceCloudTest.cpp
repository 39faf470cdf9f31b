/*
 * Runs the Mac's sync service over a CompanionCloudTransport while a second transport writes as
 * the phone, so the two sides meet only in the shared container. Tests that need phone records
 * save them first; openStore then creates the local store and the service, which are empty
 * pointers until that call. The Mac's effects are read back through the phone's transport or from
 * the store's cache. Faults set on the container decide what happens between or instead of the
 * service's own calls.
 */
#include "tests/fixtures/PelloraKit/CompanionCloudFixture.h"

#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/ManualMonotonicClock.h"

namespace pellora {
namespace {

using namespace test;
using Kind = CompanionTransportFailure::Case;
using Records = CompanionTransport::Records;

// The Mac's service for phone D over the stand-in, and the phone writing through its own transport.
class CompanionSyncServiceCloudTest : public CompanionCloudFixture {
protected:
    static constexpr double T = 731290100;

    void SetUp() override
    {
        CompanionCloudFixture::SetUp();
        phone = transportFor(phoneD);
        mac = transportFor(phoneD);
    }

    // May be called again in a test: the path stays the same, so the new store reads what the
    // previous one wrote. The service is rebuilt right after it because the old service was made
    // for the store just replaced.
    CompanionLocalStore& openStore()
    {
        store = std::make_unique<CompanionLocalStore>(scratch.path() + QStringLiteral("/stores"), scope());
        service = std::make_unique<CompanionSyncService>(*mac, *store, clock, monotonic);
        return *store;
    }

    // Saves the records without a version tag, as first writes. To change a record that is already
    // stored, fetch it and save the fetched entry, as the conflict test does.
    void phoneWrites(std::vector<CompanionRecord> records)
    {
        Records versioned;
        for (CompanionRecord& record : records)
            versioned.emplace_back(std::move(record), std::nullopt);
        run(phone->save(std::move(versioned), {}));
    }

    // The offset is in seconds from T and goes to the service as the time of the pass; the manual
    // clock itself stays at T.
    bool sync(double offset = 0) { return run(service->sync(Date(T + offset), {}, {})); }

    ManualClock clock{Date(T)};
    ManualMonotonicClock monotonic;
    std::unique_ptr<CompanionCloudTransport> phone;
    std::unique_ptr<CompanionCloudTransport> mac;
    std::unique_ptr<CompanionLocalStore> store;
    std::unique_ptr<CompanionSyncService> service;
};

TEST_F(CompanionSyncServiceCloudTest, UnreadableTokenBytesInTheSnapshotResetTheCacheInOnePass)
{
    phoneWrites({phoneControl(phoneD), currentHead(), jobOf(phoneD)});
    openStore();
    // The cached job belongs to a request the container does not hold, so any trace of the old
    // cache left after the sync can be told from fetched data.
    CompanionCachedPage stale = pageOf({jobOf(phoneD, requestR)});
    stale.token = QByteArray("not a token");
    stale.statuses.emplace();
    store->applyPage(stale);
    // Confirms that the bad token, kept as base64, has reached the file; otherwise reopening the
    // store would prove nothing.
    ASSERT_TRUE(contents(store->destination()).contains(QByteArray("not a token").toBase64()));

    openStore();  // as after a restart, from the file
    EXPECT_TRUE(sync());
    const CompanionCachedPage cache = store->cache();
    // Only the container's job is left. Merging the fetched changes into the old page would give
    // two.
    ASSERT_EQ(cache.jobs.size(), 1u);
    EXPECT_EQ(cache.jobs[0].requestID, requestA);
    EXPECT_EQ(cache.control, phoneControl(phoneD));
    ASSERT_TRUE(cache.token);
    // The replacement token must be readable, or the next pass would have to reset again.
    EXPECT_NO_THROW(CompanionCloudTransport::changeToken(*cache.token));
    // Recovery from the bad token does not count as a failed pass.
    EXPECT_EQ(service->failureCount(), 0);
    EXPECT_TRUE(sync(1));
}

TEST_F(CompanionSyncServiceCloudTest, ClaimAndCompleteOnTheStandIn)
{
    phoneWrites({phoneControl(phoneD), currentHead(), jobOf(phoneD)});
    openStore();
    EXPECT_TRUE(sync());
    const std::optional<CompanionWork> work = run(service->claimWork(requestA, macA, Date(T), {}));
    ASSERT_TRUE(work);
    // The phone sees the claim.
    const Records claimed = run(phone->fetch({keyOf(jobOf(phoneD))}, {}));
    EXPECT_EQ(claimed.at(0).value.as<CompanionJob>()->state, CompanionJobState::running);

    // The claim taken from the work ties the result to the request as it was claimed.
    run(service->completeWork(validResult(), work->claim(), macA, Date(T + 1), {}));
    const Records stored = run(phone->fetch({keyOf(validResult())}, {}));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value.as<CompanionResult>()->clientDeviceID, phoneD);
    // The result is in the Mac's cache straight after completion, with no sync in between.
    EXPECT_EQ(store->cache().results.size(), 1u);
}

TEST_F(CompanionSyncServiceCloudTest, APhoneWriteBetweenTheMacsFetchAndSaveIsNeverOverwritten)
{
    phoneWrites({phoneControl(phoneD), currentHead(), jobOf(phoneD)});
    openStore();
    // The hook runs after claimWork has fetched its records and just before its save arrives. The
    // phone changes the control in that gap, so the version the Mac holds is outdated.
    container->faults().beforeNextCall(CloudOperation::modifyRecords, [this]() -> QCoro::Task<void> {
        auto reading = phone->fetch({QStringLiteral("control")}, {});
        Records fetched = co_await std::move(reading);
        fetched.at(0).value.as<CompanionControl>()->language = QStringLiteral("en");
        auto writing = phone->save(std::move(fetched), {});
        co_await std::move(writing);
    });
    EXPECT_EQ(transportFailureOf([&] { run(service->claimWork(requestA, macA, Date(T), {})); }),
              failureOf(Kind::conflict));
    // The phone touched the control alone, yet the job must still be queued: the conflict on one
    // record stops the whole batch.
    const Records stored = run(phone->fetch({QStringLiteral("control"), keyOf(jobOf(phoneD))}, {}));
    EXPECT_EQ(stored.at(0).value.as<CompanionControl>()->language, QStringLiteral("en"));
    EXPECT_EQ(stored.at(1).value.as<CompanionJob>()->state, CompanionJobState::queued);
}

TEST_F(CompanionSyncServiceCloudTest, AHungCallCannotPinThePass)
{
    openStore();
    // Keeps the wait for the unanswered call at 30 ms of real time.
    container->setDefaultTimeout(std::chrono::milliseconds(30));
    container->faults().neverAnswerNextCall(CloudOperation::fetchZoneChanges);
    EXPECT_EQ(transportFailureOf([&] { sync(); }), failureOf(Kind::temporarilyUnavailable));
    EXPECT_FALSE(service->isSyncing());
    // The pass has ended and the first retry is set 15 s after the time given to sync.
    EXPECT_EQ(service->retryAt(), Date(T + 15));
}

}  // namespace
}  // namespace pellora
