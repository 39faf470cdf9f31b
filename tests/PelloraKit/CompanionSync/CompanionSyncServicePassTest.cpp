/*
 * Runs whole sync passes against an in-memory transport and a file-backed store, at times each
 * test chooses. A pass stores every fetched page before its callback runs, performs queued
 * commands, cancels jobs that no longer fit the control and cleans up finished ones. The tests
 * follow what one pass leaves for the next: the cache with its token, the outbox, the failure
 * count with its retry time, and the cleaned requests. Callers that overlap take turns.
 */
#include "CompanionSyncServiceFixture.h"

#include "platform/foundation/TaskHandle.h"

#include <limits>

namespace pellora {
namespace {

using namespace test;
using Kind = CompanionTransportFailure::Case;
using Operation = FakeCompanionTransport::Operation;

class CompanionSyncServicePassTest : public CompanionSyncServiceFixture {
protected:
    // The offset must not lie before retryAt. Such a pass returns false without fetching, and the
    // unused failure would strike a later one.
    void failPass(double offset, CompanionTransportFailure failure)
    {
        transport.fail(Operation::fetchChanges, failure);
        EXPECT_EQ(transportFailureOf([&] { sync(offset); }), failure);
    }
};

TEST_F(CompanionSyncServicePassTest, ANewServiceTouchesNothing)
{
    EXPECT_FALSE(service.isSyncing());
    EXPECT_EQ(service.retryAt(), Date::distantPast());
    EXPECT_EQ(service.failureCount(), 0);
    EXPECT_TRUE(service.cleanedRequestIDs().empty());
    EXPECT_EQ(transport.fetchCount() + transport.saveCount() + int(transport.feedTokens.size()), 0);

    CompanionCachedPage copy = service.cachedPage();
    copy.jobs.push_back(jobOf(phoneD));
    EXPECT_TRUE(store.cache().jobs.empty());
}

TEST_F(CompanionSyncServicePassTest, APassAppliesEveryPageFromTheStoredToken)
{
    // The five writes have sequences 1 to 5, so pages of two end at 2, 4 and 5. The job is
    // seedJob's third write and therefore arrives with the second page.
    transport.pageSize = 2;
    seedJob();
    transport.put(statusOf());
    transport.put(resultOf(phoneD, requestB));
    int applied = 0;
    std::vector<std::size_t> cachedJobs;
    EXPECT_TRUE(sync(0, [&]() -> QCoro::Task<void> {
        ++applied;
        cachedJobs.push_back(store.cache().jobs.size());
        co_return;
    }));
    EXPECT_EQ(applied, 3);
    EXPECT_EQ(transport.feedTokens,
              (std::vector<std::optional<QByteArray>>{std::nullopt, QByteArray("2"), QByteArray("4")}));
    EXPECT_EQ(cachedJobs, (std::vector<std::size_t>{0, 1, 1}));  // each page stored before the callback
    const CompanionCachedPage cache = store.cache();
    EXPECT_EQ(cache.token, QByteArray("5"));
    EXPECT_EQ(cache.control, phoneControl(phoneD));
    EXPECT_EQ(cache.heads.size(), 1u);
    EXPECT_EQ(cache.results.size(), 1u);
    EXPECT_EQ(cache.statuses->size(), 1u);

    transport.remove(jobKey(requestA));
    EXPECT_TRUE(sync(1));
    EXPECT_EQ(transport.feedTokens.back(), QByteArray("5"));
    EXPECT_TRUE(store.cache().jobs.empty());
}

// The delay is 15 seconds, doubled for each earlier failure in a row and added to the time the
// caller passed in. The count stops at 8, which holds the delay at 15 * 2^7 = 1920 seconds.
TEST_F(CompanionSyncServicePassTest, FailuresBackOffExponentiallyFromThePassesNow)
{
    failPass(0, failureOf(Kind::temporarilyUnavailable));
    EXPECT_EQ(service.failureCount(), 1);
    EXPECT_EQ(service.retryAt(), at(15));
    EXPECT_FALSE(service.isSyncing());

    // A pass asked for too early must leave everything as it is. If it moved the retry time,
    // frequent callers would keep pushing the next attempt away.
    const std::size_t feeds = transport.feedTokens.size();
    const QByteArray file = contents(store.destination());
    EXPECT_FALSE(awaitTask(service.sync(Date(T + 15 - 0.000001), {}, {})));
    EXPECT_EQ(transport.feedTokens.size(), feeds);
    EXPECT_EQ(contents(store.destination()), file);
    EXPECT_EQ(service.retryAt(), at(15));

    double now = 15;
    const double delays[] = {30, 60, 120, 240, 480, 960, 1920, 1920, 1920};
    int count = 2;
    // Each pass starts exactly at the previous retry time, which is already late enough to run.
    for (const double delay : delays) {
        SCOPED_TRACE(count);
        failPass(now, failureOf(Kind::quotaExceeded));
        EXPECT_EQ(service.failureCount(), std::min(count++, 8));
        EXPECT_EQ(service.retryAt(), at(now + delay));
        now += delay;
    }
    EXPECT_TRUE(sync(now));
    EXPECT_EQ(service.failureCount(), 0);
    EXPECT_EQ(service.retryAt(), Date::distantPast());
}

TEST_F(CompanionSyncServicePassTest, RetryAfterWaitsAtLeastASecondAndStillCounts)
{
    struct Case {
        double seconds;
        double delay;
    };
    double now = 0;
    int count = 0;
    // A hint replaces the computed delay but is raised to at least one second, so 0.2 and -4 both
    // give 1. NaN has its own case because every ordered comparison with it is false and a simple
    // range check can let it through.
    for (const Case c : {Case{0.2, 1}, Case{30, 30}, Case{std::nan(""), 1}, Case{-4, 1}}) {
        SCOPED_TRACE(c.seconds);
        transport.fail(Operation::fetchChanges, CompanionTransportFailure::retryAfter(c.seconds));
        EXPECT_THROW(sync(now), CompanionTransportFailure);
        EXPECT_EQ(service.failureCount(), ++count);
        EXPECT_EQ(service.retryAt(), at(now + c.delay));
        now += c.delay;
    }
    // A plain failure continues the series.
    failPass(now, failureOf(Kind::conflict));
    // Four hinted failures came before, so this fifth one waits 15 * 2^4 = 240 seconds.
    EXPECT_EQ(service.failureCount(), 5);
    EXPECT_EQ(service.retryAt(), at(now + 240));
}

TEST_F(CompanionSyncServicePassTest, AServersHintWaitsNoLongerThanTheLongestBackOff)
{
    double now = 0;
    // Hints are cut to 3600 seconds, above the 1920 that plain failures reach. An infinite hint
    // would otherwise stop syncing for good.
    for (const double seconds : {std::numeric_limits<double>::infinity(), 1e9, 3601.0}) {
        SCOPED_TRACE(seconds);
        transport.fail(Operation::fetchChanges, CompanionTransportFailure::retryAfter(seconds));
        EXPECT_THROW(sync(now), CompanionTransportFailure);
        EXPECT_EQ(service.retryAt(), at(now + 3600));
        now += 3600;
    }
    // The passes go on: a year later, and an hour after the last hint.
    EXPECT_TRUE(sync(now + 365 * 86400.0));
}

TEST_F(CompanionSyncServicePassTest, AnExpiredTokenResetsTheCacheAndRefetchesOnce)
{
    seedJob();
    EXPECT_TRUE(sync());
    transport.put(resultOf(phoneD));
    // The page keeps the real token, and the result above was written after it. A fetch from that
    // token would bring the result but leave requestR cached; a reset is what drops it.
    CompanionCachedPage stale = pageOf({jobOf(phoneD, requestR)});  // a cached job the reset drops
    stale.token = store.cache().token;
    stale.statuses.emplace();
    store.applyPage(stale);

    transport.fail(Operation::fetchChanges, failureOf(Kind::tokenExpired));
    int applied = 0;
    EXPECT_TRUE(sync(1, [&]() -> QCoro::Task<void> {
        ++applied;
        co_return;
    }));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(transport.feedTokens.back(), std::nullopt);
    const CompanionCachedPage cache = store.cache();
    ASSERT_EQ(cache.jobs.size(), 1u);
    EXPECT_EQ(cache.jobs[0].requestID, requestA);
    EXPECT_EQ(cache.results.size(), 1u);
    EXPECT_EQ(service.failureCount(), 0);

    // The second expiry hits a fetch that already starts without a token, so another reset cannot
    // help and the pass fails. The cache was emptied before that fetch and stays empty. The retry
    // time is 2 + 15 = 17.
    transport.fail(Operation::fetchChanges, failureOf(Kind::tokenExpired));
    transport.fail(Operation::fetchChanges, failureOf(Kind::tokenExpired));
    EXPECT_EQ(transportFailureOf([&] { sync(2); }), failureOf(Kind::tokenExpired));
    EXPECT_EQ(service.failureCount(), 1);
    EXPECT_EQ(service.retryAt(), at(17));
    EXPECT_TRUE(store.cache().jobs.empty());
}

TEST_F(CompanionSyncServicePassTest, AnExpiredTokenForgetsCleanedRequests)
{
    CompanionJob finished = jobOf(phoneD);
    finished.state = CompanionJobState::cancelled;
    finished.input.reset();
    transport.put(finished);
    EXPECT_TRUE(sync());
    EXPECT_EQ(service.cleanedRequestIDs(), std::set<QUuid>{requestA});
    transport.fail(Operation::fetchChanges, failureOf(Kind::tokenExpired));
    // The job must leave the server too, or the refetch would bring it back and the same pass
    // would list it again.
    transport.remove(jobKey(requestA));
    EXPECT_TRUE(sync(1));
    EXPECT_TRUE(service.cleanedRequestIDs().empty());
}

TEST_F(CompanionSyncServicePassTest, ACallbackErrorFailsThePassAfterItsPageIsStored)
{
    seedJob();
    const auto failing = []() -> QCoro::Task<void> {
        throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
        // Not reached, but the keyword makes the lambda a coroutine, so the exception is kept in
        // the task and thrown where that is awaited.
        co_return;
    };
    EXPECT_EQ(transportFailureOf([&] { sync(0, failing); }), failureOf(Kind::invalidRecord));
    // The token is stored with the page, so the next pass continues after sequence 3 and this page
    // is not delivered again.
    EXPECT_EQ(store.cache().jobs.size(), 1u);
    EXPECT_EQ(store.cache().token, QByteArray("3"));
    EXPECT_EQ(service.failureCount(), 1);
}

TEST_F(CompanionSyncServicePassTest, OutboxEntriesArePerformedInOrderAndRemovedOneByOne)
{
    enqueue(CompanionCommand::SetAutomatic{true, 0});
    enqueue(CompanionCommand::SetLanguage{QStringLiteral("en"), 1});
    // The first command meets both conflicts and succeeds on its third save; the second command
    // needs one. The fake counts refused saves as well, which makes four.
    transport.failConflicts(2);
    EXPECT_TRUE(sync());
    EXPECT_TRUE(store.outbox().empty());
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->language, QStringLiteral("en"));
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->revision, 2);
    EXPECT_EQ(transport.saveCount(), 4);

    const QUuid third = enqueue(CompanionCommand::SetLanguage{QStringLiteral("fr"), 2});
    // A third conflict in a row uses up the tries for one command, which stays queued while the
    // pass fails.
    transport.failConflicts(3);
    EXPECT_EQ(transportFailureOf([&] { sync(1); }), failureOf(Kind::conflict));
    ASSERT_EQ(store.outbox().size(), 1u);
    EXPECT_EQ(store.outbox()[0].id, third);
    EXPECT_EQ(service.retryAt(), at(16));
}

TEST_F(CompanionSyncServicePassTest, AnEmptyOutboxGoesStraightToReconciliation)
{
    seedJob(phoneD);
    CompanionJob otherMac = jobOf(phoneD, requestR, bookmarkR);
    // The job targets another Mac than the control selects, so it is cancelled and its head moves
    // from generation 4 to 5.
    otherMac.input->targetMacID = macB;
    transport.put(CompanionHead::make(bookmarkR, requestR, 4, std::nullopt, false));
    transport.put(otherMac);
    EXPECT_TRUE(sync());
    EXPECT_EQ(transport.stored<CompanionJob>(jobKey(requestR))->state, CompanionJobState::cancelled);
    EXPECT_EQ(transport.stored<CompanionHead>(headKey(bookmarkR))->generation, 5);
    EXPECT_EQ(transport.stored<CompanionJob>(jobKey(requestA))->state, CompanionJobState::queued);
}

TEST_F(CompanionSyncServicePassTest, APassFetchesEachOpenJobOnce)
{
    transport.put(phoneControl(phoneD));
    std::vector<std::pair<QUuid, QUuid>> requests;  // request, bookmark
    for (int i = 0; i < 40; ++i) {
        const QUuid request = Uuid::random(), bookmark = Uuid::random();
        transport.put(CompanionHead::make(bookmark, request, 2, std::nullopt, false));
        transport.put(jobOf(phoneD, request, bookmark));
        requests.emplace_back(request, bookmark);
    }
    ASSERT_TRUE(sync());  // caches them; its own reconciliation counts too
    transport.fetchedKeys.clear();

    EXPECT_TRUE(sync(1));
    EXPECT_EQ(transport.fetchCount(), 40);
    for (const auto& [request, bookmark] : requests) {
        // A call counts if it names any of the three keys, so reading the job and its head
        // separately would give 2. fetchJob makes two calls per job and would need eighty here.
        const QStringList own{jobKey(request), headKey(bookmark), resultKey(request)};
        const auto calls
            = std::count_if(transport.fetchedKeys.begin(), transport.fetchedKeys.end(), [&](const QStringList& keys) {
                  return std::any_of(own.begin(), own.end(), [&](const QString& key) { return keys.contains(key); });
              });
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(transport.saveCount(), 0);  // every job still matches the control
}

TEST_F(CompanionSyncServicePassTest, CancellationInTheOutboxKeepsPerformedEntriesRemovedAndTheBackOff)
{
    failPass(0, failureOf(Kind::temporarilyUnavailable));
    enqueue(CompanionCommand::SetAutomatic{true, 0});
    const QUuid second = enqueue(CompanionCommand::SetLanguage{QStringLiteral("en"), 1});
    std::stop_source stop;
    // The fake has already checked for cancellation at this point, so the first save completes and
    // its command is removed. The stop takes effect before the second command is performed.
    transport.beforeNextSave = [&] { stop.request_stop(); };
    EXPECT_THROW(sync(15, {}, stop.get_token()), CancellationError);
    ASSERT_EQ(store.outbox().size(), 1u);
    EXPECT_EQ(store.outbox()[0].id, second);
    EXPECT_TRUE(transport.stored<CompanionControl>(controlKey)->automaticEnabled);
    // Cancellation is neither failure nor success: the count and retry time of the earlier failed
    // pass remain.
    EXPECT_EQ(service.failureCount(), 1);
    EXPECT_EQ(service.retryAt(), at(15));
    EXPECT_FALSE(service.isSyncing());
}

TEST_F(CompanionSyncServicePassTest, ASecondCallerWaitsForTheRunningPassThenRunsItsOwn)
{
    Completion<void> held;
    transport.holdNextFeed = &held;
    // A QCoro task starts running inside the call, so the pass has already reached the held feed
    // when sync returns.
    auto first = service.sync(at(0), {}, {});
    ASSERT_TRUE(service.isSyncing());

    bool secondDone = false;
    std::optional<bool> secondResult;
    // The closure needs a name because the coroutine uses its captures after suspending, when a
    // temporary closure would be gone.
    auto secondBody = [&]() -> QCoro::Task<void> {
        auto waiting = service.sync(at(50), {}, {});
        secondResult = co_await std::move(waiting);
        secondDone = true;
    };
    auto second = secondBody();
    spinTurns();
    EXPECT_EQ(monotonic.sleeperCount(), 1u);
    // The waiter polls every 0.1 seconds. Each step wakes it, it finds the pass still running and
    // goes back to sleep without fetching.
    for (int i = 0; i < 3; ++i) {
        monotonic.advance(std::chrono::milliseconds(100));
        spinTurns();
        EXPECT_EQ(monotonic.sleeperCount(), 1u);
    }
    EXPECT_EQ(transport.feedTokens.size(), 1u);

    // The fake takes scripted failures after the hold ends, so this one still strikes the first
    // pass.
    transport.fail(Operation::fetchChanges, failureOf(Kind::temporarilyUnavailable));
    held.complete();
    EXPECT_THROW(awaitTask(std::move(first)), CompanionTransportFailure);
    EXPECT_EQ(service.retryAt(), at(15));
    // The waiter still sleeps out its 0.1 s, then tests the back-off with its own time.
    EXPECT_FALSE(secondDone);
    monotonic.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(spinUntil([&] { return secondDone; }));
    // Its own time, 50, is past the retry time of 15, so it runs a full pass. A time below 15
    // would give false.
    EXPECT_EQ(secondResult, true);
    EXPECT_EQ(transport.feedTokens.size(), 2u);
    EXPECT_EQ(service.failureCount(), 0);
}

TEST_F(CompanionSyncServicePassTest, AWaitingCallerCancelledLeavesTheRunningPassAlone)
{
    Completion<void> held;
    transport.holdNextFeed = &held;
    auto first = service.sync(at(0), {}, {});
    std::stop_source stop;
    bool cancelled = false;
    auto secondBody = [&]() -> QCoro::Task<void> {
        try {
            auto waiting = service.sync(at(0), {}, stop.get_token());
            co_await std::move(waiting);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    auto second = secondBody();
    spinTurns();
    // The monotonic clock stands still here, so the stop alone ends the wait. The syncing state
    // belongs to the first pass and must survive it.
    stop.request_stop();
    ASSERT_TRUE(spinUntil([&] { return cancelled; }));
    EXPECT_TRUE(service.isSyncing());
    held.complete();
    EXPECT_TRUE(awaitTask(std::move(first)));
    EXPECT_FALSE(service.isSyncing());
}

TEST_F(CompanionSyncServicePassTest, StoreFailuresFailThePassWithBackOff)
{
    seedJob();
    // A failed local write counts like a transport failure and must also end the syncing state.
    blockWrites(store.destination());
    EXPECT_THROW(sync(), CompanionStoreFailure);
    EXPECT_EQ(service.failureCount(), 1);
    EXPECT_FALSE(service.isSyncing());
}

}  // namespace
}  // namespace pellora
