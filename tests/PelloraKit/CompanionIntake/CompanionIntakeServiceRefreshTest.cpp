/*
 * Checks how a refresh brings the share feed into the change cache and then sends out what is
 * queued for retirement. Each page is fetched between two account checks and applied with its
 * token, so a scan that breaks off keeps the pages it has already stored. The complete-scan flag
 * is what later lets processing run, and these tests follow it through expired tokens, account
 * changes and failed writes. Others cover two refreshes at once, the expiry of old intakes, and
 * single retirements, which are recorded locally before they are written.
 */
#include "tests/fixtures/PelloraKit/CompanionIntakeFixture.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"

namespace pellora::test {
namespace {

using Case = ShareCompanionTransportFailure::Case;
using Operation = ScriptedShareTransport::Operation;
using Reason = ShareCompanionTerminal::Reason;

class CompanionIntakeServiceRefreshTest : public CompanionIntakeFixture {
protected:
    std::optional<Case> refreshFailure(std::stop_token stop = {})
    {
        return thrownError<ShareCompanionTransportFailure>([&] { refresh(stop); },
                                                           &ShareCompanionTransportFailure::errorCase);
    }
    // A terminal of a cached intake, recorded and queued as processing would leave it.
    ShareCompanionChangeStore::Retirement queueRetirement(const ShareCompanionIntake& intake)
    {
        // The result is dereferenced without a check, so the intake's page has to be applied to
        // the cache first.
        return *changes.retire({intake.id(), intake.digest(), Reason::completed, Date(T)});
    }
};

TEST_F(CompanionIntakeServiceRefreshTest, PagesAreFetchedEachWithTheTokenThePreviousOneStored)
{
    // The first two pages announce more. The last one is empty, but it ends the scan and its token
    // is still stored.
    share->pages = {pageWith({intakeOf(intakeOne, bookmarkOne)}, "1", true),
                    pageWith({intakeOf(intakeTwo, bookmarkTwo)}, "2", true), pageWith({}, "3")};
    refresh();

    EXPECT_EQ(share->fetchTokens, (std::vector<std::optional<QByteArray>>{std::nullopt, "1", "2"}));
    EXPECT_EQ(changes.snapshot().token, QByteArray("3"));
    EXPECT_EQ(cachedIntakeIDs(), (std::vector<QUuid>{intakeOne, intakeTwo}));
    EXPECT_TRUE(service.hasCompleteScan());
    EXPECT_FALSE(service.refreshing());
    // An account check before and after each fetch.
    EXPECT_EQ(share->scopeQueries, 6);
}

TEST_F(CompanionIntakeServiceRefreshTest, AnExpiredTokenRescansOnceAndASecondExpiryIsThrown)
{
    // Applied without the service, so that the first fetch starts from a stored token.
    changes.apply(pageWith({intakeOf(intakeOne, bookmarkOne)}, "old"));
    share->fail(Operation::fetchChanges, Case::tokenExpired);
    share->pages = {pageWith({intakeOf(intakeTwo, bookmarkTwo)}, "new")};
    refresh();
    EXPECT_EQ(share->fetchTokens, (std::vector<std::optional<QByteArray>>{QByteArray("old"), std::nullopt}));
    // The rescan starts without a token and replaces the cache: intakeOne is gone because the new
    // scan did not contain it.
    EXPECT_EQ(cachedIntakeIDs(), std::vector<QUuid>{intakeTwo});
    EXPECT_TRUE(service.hasCompleteScan());

    // One failure is for the fetch with the stored token and one for the rescan without a token.
    // That makes two more fetches, four in all.
    share->fail(Operation::fetchChanges, Case::tokenExpired);
    share->fail(Operation::fetchChanges, Case::tokenExpired);
    EXPECT_EQ(refreshFailure(), Case::tokenExpired);
    EXPECT_EQ(share->fetchTokens.size(), 4u);
    EXPECT_EQ(share->fetchTokens.back(), std::nullopt);
    // The complete scan from the first half of the test does not survive the failed one.
    EXPECT_FALSE(service.hasCompleteScan());
    EXPECT_FALSE(service.refreshing());
}

TEST_F(CompanionIntakeServiceRefreshTest, AnAccountChangeBetweenPagesKeepsTheFirstPageAndNoCompleteScan)
{
    share->pages
        = {pageWith({intakeOf(intakeOne, bookmarkOne)}, "1", true), pageWith({intakeOf(intakeTwo, bookmarkTwo)}, "2")};
    share->duringFetch = [&](int index) {
        // The index counts from zero, so the account changes while the second page is being
        // fetched. The check after that fetch fails before the page is applied, and the cache
        // stays at token 1 with intakeOne alone.
        if (index == 1)
            share->scope = QStringLiteral("_other");
    };
    EXPECT_EQ(refreshFailure(), Case::accountUnavailable);
    EXPECT_EQ(changes.snapshot().token, QByteArray("1"));
    EXPECT_EQ(cachedIntakeIDs(), std::vector<QUuid>{intakeOne});
    EXPECT_FALSE(service.hasCompleteScan());
    EXPECT_FALSE(service.refreshing());
}

TEST_F(CompanionIntakeServiceRefreshTest, ARefreshWaitsForTheRunningOneAndACancelledWaiterLeavesItsFlag)
{
    Completion<void> release;
    // Keeps the first refresh inside its fetch until release is completed, so the others find it
    // running.
    share->holdNextFetch = &release;
    auto first = service.refresh(clock.now(), {});
    ASSERT_TRUE(spinUntil([&] { return share->fetchTokens.size() == 1; }));
    ASSERT_TRUE(service.refreshing());

    // A waiter that is cancelled while it polls.
    std::stop_source cancelled;
    auto waiter = service.refresh(clock.now(), cancelled.get_token());
    // A waiting refresh sleeps on the monotonic clock between polls, so one sleeper shows that the
    // waiter has reached its wait.
    ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() == 1; }));
    cancelled.request_stop();
    EXPECT_THROW(awaitTask(std::move(waiter)), CancellationError);
    // The flag belongs to the refresh that is still running, and a waiter that gives up must not
    // clear it.
    EXPECT_TRUE(service.refreshing());

    // A waiter that runs once the first is over, with every step of its own.
    auto second = service.refresh(clock.now(), {});
    ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() == 1; }));
    EXPECT_EQ(share->fetchTokens.size(), 1u);
    release.complete();
    awaitTask(std::move(first));
    // The first refresh is over, but the second does not know yet: its poll sleep ends only when
    // the clock is advanced.
    EXPECT_EQ(share->fetchTokens.size(), 1u);
    monotonic.advance(CompanionIntakeService::refreshPollInterval);
    awaitTask(std::move(second));
    EXPECT_EQ(share->fetchTokens.size(), 2u);
    EXPECT_FALSE(service.refreshing());
    EXPECT_TRUE(service.hasCompleteScan());
}

TEST_F(CompanionIntakeServiceRefreshTest, AFailedRetirementWriteStaysQueuedBehindACompleteScan)
{
    const ShareCompanionIntake one = intakeOf(intakeOne, bookmarkOne);
    const ShareCompanionIntake two = intakeOf(intakeTwo, bookmarkTwo);
    changes.apply(pageWith({one, two}, "1"));
    const auto first = queueRetirement(one);
    const auto second = queueRetirement(two);

    // Fails one write only, the one for the first entry of the queue.
    share->fail(Operation::retire, Case::temporarilyUnavailable);
    EXPECT_EQ(refreshFailure(), Case::temporarilyUnavailable);
    // The scan was finished before the queue was written, so the failed write is reported but does
    // not undo it.
    EXPECT_TRUE(service.hasCompleteScan());
    EXPECT_FALSE(service.refreshing());
    EXPECT_EQ(changes.snapshot().effectiveRetirementQueue(),
              (std::vector<ShareCompanionChangeStore::Retirement>{first, second}));

    // No further failure is scripted, so this refresh writes both terminals in the order in which
    // they were queued.
    refresh();
    EXPECT_EQ(share->retired, (std::vector<ShareCompanionTerminal>{first.terminal, second.terminal}));
    EXPECT_TRUE(changes.snapshot().effectiveRetirementQueue().empty());
}

TEST_F(CompanionIntakeServiceRefreshTest, OldIntakesAndReservationsExpireAtTheRefreshTime)
{
    // Shared 604750 seconds before T. After the clock moves on by 50 the age is exactly 604800,
    // seven days, and the intake expires, so the limit itself already counts as expired. The other
    // intake is only 150 seconds old by then and stays.
    const ShareCompanionIntake old = intakeOf(intakeOne, bookmarkOne, 604800 - 50);
    changes.apply(pageWith({old, intakeOf(intakeTwo, bookmarkTwo)}, "1"));
    CompanionHead head = headFor(bookmarkOne, intakeOne);
    // Built by hand with the date and digest of the old intake, so that the reservation matches
    // it.
    head.intakeReservation = CompanionIntakeReservation{
        intakeOne, attemptA, 3, old.createdAt(), old.digest(), CompanionIntakeReservation::Status::fetching, {}};
    zone.put(head);
    awaitTask(sync.fetchIntakeRecords(CompanionIntakeReference::from(old), {}));

    clock.advance(50);
    refresh();
    EXPECT_EQ(cachedIntakeIDs(), std::vector<QUuid>{intakeTwo});
    ASSERT_EQ(share->retired.size(), 1u);
    EXPECT_EQ(share->retired[0].intakeID, intakeOne);
    EXPECT_EQ(share->retired[0].reason, Reason::expired);
    // The refresh expires both sides: the intake is retired in the share zone, and its reservation
    // is marked in the companion zone.
    EXPECT_EQ(storedHead(bookmarkOne)->intakeReservation->status, CompanionIntakeReservation::Status::expired);
}

TEST_F(CompanionIntakeServiceRefreshTest, RetireRecordsBeforeItWritesAndAnEarlierQueuedTerminalWins)
{
    const ShareCompanionIntake one = intakeOf(intakeOne, bookmarkOne);
    changes.apply(pageWith({one}, "1"));

    // With the wrong account the call fails only after the local step. The intake has left the
    // cache and its terminal is queued, but nothing has been written.
    share->scope = QStringLiteral("_other");
    EXPECT_EQ(thrownError<ShareCompanionTransportFailure>(
                  [&] { awaitTask(service.retire(one, Reason::cancelled, Date(T), {})); },
                  &ShareCompanionTransportFailure::errorCase),
              Case::accountUnavailable);
    EXPECT_TRUE(cachedIntakeIDs().empty());
    EXPECT_TRUE(share->retired.empty());
    ASSERT_EQ(changes.snapshot().effectiveRetirementQueue().size(), 1u);

    share->scope = scope;
    // The later reason and time are dropped in favour of the queued terminal, so the write carries
    // cancelled and T, not completed and T + 5.
    awaitTask(service.retire(one, Reason::completed, Date(T + 5), {}));
    ASSERT_EQ(share->retired.size(), 1u);
    EXPECT_EQ(share->retired[0].reason, Reason::cancelled);
    EXPECT_EQ(share->retired[0].retiredAt, Date(T));
    EXPECT_TRUE(changes.snapshot().effectiveRetirementQueue().empty());

    // Nothing queued any more: no account check, no write.
    const int queries = share->scopeQueries;
    awaitTask(service.retire(one, Reason::completed, Date(T + 9), {}));
    EXPECT_EQ(share->scopeQueries, queries);
    EXPECT_EQ(share->retired.size(), 1u);
}

TEST_F(CompanionIntakeServiceRefreshTest, ACancelledAccountCheckAsksNothing)
{
    std::stop_source stop;
    // The stop comes before the call, so the token has to be looked at before the transport is
    // asked for the account.
    stop.request_stop();
    EXPECT_THROW(awaitTask(service.checkAccount(stop.get_token())), CancellationError);
    EXPECT_EQ(share->scopeQueries, 0);
}

}  // namespace
}  // namespace pellora::test
