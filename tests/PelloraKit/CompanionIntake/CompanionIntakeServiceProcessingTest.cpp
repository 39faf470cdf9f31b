/*
 * Checks what one processing call does with the cached intakes: which one it picks, what it leaves
 * in the zone, what it retires on the share side and whether it blocks an intake for a while. Most
 * tests deliver intakes, set an acquisition body that succeeds, throws or changes the world during
 * the fetch, and then compare the stored head and job, the retired terminals and the retry map.
 * The intakes are taken by share date, oldest first, whatever their order in the page. Tests that
 * loop over several cases share one fixture, so each round resets the state that the round before
 * it left behind.
 */
#include "tests/fixtures/PelloraKit/CompanionIntakeFixture.h"

#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/network/TransportError.h"
#include "tests/support/LogLines.h"

namespace pellora::test {
namespace {

using Case = ShareCompanionTransportFailure::Case;
using Reason = ShareCompanionTerminal::Reason;
using Failure = CompanionIntakeReservation::Failure;
using Status = CompanionIntakeReservation::Status;

class CompanionIntakeServiceProcessingTest : public CompanionIntakeFixture {
protected:
    // The terminals the share transport took, in the order of writing, cut down to id and reason
    // so that they compare with plain literals.
    std::vector<std::pair<QUuid, Reason>> retiredReasons() const
    {
        std::vector<std::pair<QUuid, Reason>> reasons;
        for (const ShareCompanionTerminal& terminal : share->retired)
            reasons.emplace_back(terminal.intakeID, terminal.reason);
        return reasons;
    }
    // Covers failures of the share transport only. Those of the companion side have a type of
    // their own, CompanionTransportFailure, and are read with transportFailureOf.
    std::optional<Case> processFailure(std::stop_token stop = {})
    {
        return thrownError<ShareCompanionTransportFailure>([&] { process(stop); },
                                                           &ShareCompanionTransportFailure::errorCase);
    }
};

TEST_F(CompanionIntakeServiceProcessingTest, AnIntakeIsReservedAcquiredResolvedAndRetiredAsCompleted)
{
    deliver({intakeOf(intakeOne, bookmarkOne)});
    const auto resolution = process();

    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->intakeID, intakeOne);
    EXPECT_EQ(acquired, std::vector<QUuid>{intakeOne});
    // A call that succeeds asks three times whether it is still current, so a check added to or
    // dropped from the sequence shows up here.
    EXPECT_EQ(stillCurrentQuestions, 3);
    const auto job = storedJob(intakeOne);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, CompanionJobState::queued);
    // The job is stored under the intake's own id, and its fingerprint ties it to the resolution
    // that the head carries and the call returns.
    EXPECT_EQ(job->fingerprint, resolution->fingerprint);
    EXPECT_EQ(storedHead(bookmarkOne)->intakeResolution, resolution);
    EXPECT_EQ(retiredReasons(), (std::vector<std::pair<QUuid, Reason>>{{intakeOne, Reason::completed}}));
    EXPECT_TRUE(cachedIntakeIDs().empty());
    EXPECT_FALSE(service.processing());
}

TEST_F(CompanionIntakeServiceProcessingTest, TheGateReturnsNoneAndTouchesNothing)
{
    share->pages.push_back(pageWith({intakeOf(intakeOne, bookmarkOne)}, "1"));
    // No complete scan yet: the refresh fails after applying the page.
    share->fail(ScriptedShareTransport::Operation::retire, Case::temporarilyUnavailable);
    // Switching the account while the fetch runs makes the account check after the fetch fail, so
    // the scan never counts as complete.
    share->duringFetch = [&](int) { share->scope = QStringLiteral("_other"); };
    EXPECT_EQ(
        thrownError<ShareCompanionTransportFailure>([&] { refresh(); }, &ShareCompanionTransportFailure::errorCase),
        Case::accountUnavailable);
    ASSERT_FALSE(service.hasCompleteScan());
    // The count is taken after the failed refresh. If it is unchanged after process, the gate
    // answered before any account check was made.
    const int queries = share->scopeQueries;
    EXPECT_EQ(process(), std::nullopt);
    EXPECT_EQ(share->scopeQueries, queries);
    EXPECT_TRUE(acquired.empty());
    EXPECT_FALSE(service.processing());
}

TEST_F(CompanionIntakeServiceProcessingTest,
       ATransientFailureBlocksThatIntakeForSixtySecondsAndTheNextCallTakesANewerOne)
{
    // The older intake comes second in the page on purpose: with ages 50 and 100 it is still
    // intakeOne that is tried first.
    deliver({intakeOf(intakeTwo, bookmarkTwo, 50), intakeOf(intakeOne, bookmarkOne, 100)});
    acquireBody = [](const ShareCompanionIntake& intake, const std::stop_token&) {
        if (intake.id() == intakeOne)
            throw CompanionTransportFailure(CompanionTransportFailure::Case::temporarilyUnavailable);
        return articleSource();
    };
    const LogLines log(QStringLiteral("CompanionIntake"));
    EXPECT_EQ(transportFailureOf([&] { process(); })->errorCase(),
              CompanionTransportFailure::Case::temporarilyUnavailable);
    // The block is kept as the time at which it ends, here T + 60.
    EXPECT_EQ(service.retryAfter(), (std::map<QUuid, Date>{{intakeOne, Date(T + 60)}}));
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("intake ") + Uuid::text(intakeOne)
                          + QStringLiteral(" not acquired: CompanionTransportFailure.temporarilyUnavailable"
                                           " - tried again in 60 s")});
    // A transient failure leaves the reservation at fetching and not at failed, and the same
    // intake can still be resolved further down.
    EXPECT_EQ(storedHead(bookmarkOne)->intakeReservation->status, Status::fetching);
    EXPECT_FALSE(service.processing());

    // At T + 59 the block on intakeOne has one second left, so the walk passes over it and takes
    // intakeTwo.
    clock.advance(59);
    const auto resolution = process();
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->intakeID, intakeTwo);
    EXPECT_EQ(acquired, (std::vector<QUuid>{intakeOne, intakeTwo}));

    // A block that ends now no longer blocks.
    clock.advance(1);
    acquireBody = [](const ShareCompanionIntake&, const std::stop_token&) { return articleSource(); };
    const auto again = process();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->intakeID, intakeOne);
    // The block goes with the first call that no longer finds its intake.
    EXPECT_EQ(service.retryAfter().size(), 1u);
    // Both intakes are retired by now, so there is nothing left to resolve.
    EXPECT_EQ(process(), std::nullopt);
    EXPECT_TRUE(service.retryAfter().empty());
}

TEST_F(CompanionIntakeServiceProcessingTest, ASourceFailureMarksTheReservationFailedWithoutABlock)
{
    for (const Failure failure : {Failure::insufficientSource, Failure::unavailableSource}) {
        SCOPED_TRACE(toRaw(failure).toStdString());
        // The intake failed before stays cached; its failed reservation refuses a new one.
        const QUuid id = Uuid::random();
        const QUuid bookmark = Uuid::random();
        // The failing intake has age 100 and intakeTwo age 10, so the failing one is reached first
        // in each round.
        deliver({intakeOf(id, bookmark), intakeOf(intakeTwo, bookmarkTwo, 10)});
        acquireBody = [failure](const ShareCompanionIntake&, const std::stop_token&) -> CompanionIntakeSource {
            throw CompanionIntakeSourceFailure(failure);
        };
        // The list would otherwise still hold the id acquired in the first round.
        acquired.clear();
        const LogLines log(QStringLiteral("CompanionIntake"));
        // A source failure is not thrown to the caller. It ends the call without a resolution, and
        // intakeTwo is not tried in the same call although it is waiting.
        EXPECT_EQ(process(), std::nullopt);
        EXPECT_EQ(acquired, std::vector<QUuid>{id});
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("intake ") + Uuid::text(id)
                              + QStringLiteral(" failed: CompanionIntakeSourceFailure.") + toRaw(failure)});
        const auto reservation = storedHead(bookmark)->intakeReservation;
        ASSERT_TRUE(reservation);
        // The failure is kept in the zone's reservation, and that is what holds the intake back
        // later. A timed block would only put off another attempt.
        EXPECT_EQ(reservation->status, Status::failed);
        EXPECT_EQ(reservation->failure, failure);
        EXPECT_TRUE(service.retryAfter().empty());
        EXPECT_FALSE(storedJob(id));
    }
}

TEST_F(CompanionIntakeServiceProcessingTest, AnAccountChangeBlocksOnlyWhenItIsNoticedAfterTheAcquisition)
{
    deliver({intakeOf(intakeOne, bookmarkOne)});
    // The account is already wrong when the call starts, so it fails before anything is acquired
    // and there is no attempt to block.
    share->scope = QStringLiteral("_other");
    EXPECT_EQ(processFailure(), Case::accountUnavailable);
    EXPECT_TRUE(acquired.empty());
    EXPECT_TRUE(service.retryAfter().empty());

    share->scope = scope;
    acquireBody = [&](const ShareCompanionIntake&, const std::stop_token&) {
        // Here the account changes during the fetch. The source is delivered, but the check that
        // follows fails: the intake is blocked until T + 60 and no job is written.
        share->scope = QStringLiteral("_other");
        return articleSource();
    };
    EXPECT_EQ(processFailure(), Case::accountUnavailable);
    EXPECT_EQ(service.retryAfter(), (std::map<QUuid, Date>{{intakeOne, Date(T + 60)}}));
    EXPECT_FALSE(storedJob(intakeOne));
}

TEST_F(CompanionIntakeServiceProcessingTest, CancellationAndAFalseStillCurrentAnswerSetNoBlock)
{
    struct Row {
        const char* name;
        bool stopDuringAcquire;
        bool answerFalseAfterAcquire;
    };
    for (const Row& row : {Row{"a stopped transfer reported as a network error", true, false},
                           Row{"still-current false after the acquisition", false, true}}) {
        SCOPED_TRACE(row.name);
        // Both rounds use bookmarkOne, so the head written by the first one has to go. Clearing
        // removes the control as well, which is why it is put back.
        zone.records.clear();
        zone.put(admittingControl());
        const QUuid id = Uuid::random();
        deliver({intakeOf(id, bookmarkOne)});
        std::stop_source stop;
        stillCurrent = true;
        acquireBody = [&](const ShareCompanionIntake&, const std::stop_token&) {
            if (row.stopDuringAcquire) {
                // The stop is requested before the throw, so the service sees a network error and
                // a stopped token together. The token decides, and the caller gets a
                // CancellationError.
                stop.request_stop();
                throw TransportError(TransportError::Case::cancelled);
            }
            // The answer turns false only once the acquisition has run, so the questions asked
            // before it were still answered with true.
            stillCurrent = !row.answerFalseAfterAcquire;
            return articleSource();
        };
        EXPECT_THROW(process(stop.get_token()), CancellationError);
        EXPECT_TRUE(service.retryAfter().empty());
        // Neither way of stopping marks the reservation failed; it stays at fetching and no job
        // exists.
        EXPECT_EQ(storedHead(bookmarkOne)->intakeReservation->status, Status::fetching);
        EXPECT_FALSE(storedJob(id));
        EXPECT_FALSE(service.processing());
    }
}

TEST_F(CompanionIntakeServiceProcessingTest, ACorruptChangeCacheEndsTheCallWithInvalidData)
{
    deliver({intakeOf(intakeOne, bookmarkOne)});
    // The file is damaged after the complete scan, so the call gets past the gate and fails on
    // reading the cache. The processing flag must be cleared on this path too.
    FileSystem::writeAtomically(changes.fileURL(), "{ not json");
    EXPECT_EQ(thrownError<SharedCompanionStoreError>([&] { process(); }, &SharedCompanionStoreError::errorCase),
              SharedCompanionStoreError::Case::invalidData);
    EXPECT_FALSE(service.processing());
}

TEST_F(CompanionIntakeServiceProcessingTest, DecidedIntakesAreRetiredAndTheWalkGoesOn)
{
    // One: its head names another request (superseded). Two: its own request, cancelled, even with
    // a resolution. Three: open, resolved in the same call.
    const ShareCompanionIntake one = intakeOf(intakeOne, bookmarkOne, 300);
    const ShareCompanionIntake two = intakeOf(intakeTwo, bookmarkTwo, 200);
    zone.put(headFor(bookmarkOne, requestA));
    CompanionHead cancelled = headFor(bookmarkTwo, intakeTwo, std::nullopt, true);
    zone.put(cancelled);
    // The page lists the newest first, while the ages 300, 200 and 100 make the walk go one, two,
    // three. The retirements below are expected in that order.
    deliver({intakeOf(intakeThree, bookmarkThree, 100), two, one});

    const auto resolution = process();
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->intakeID, intakeThree);
    EXPECT_EQ(retiredReasons(),
              (std::vector<std::pair<QUuid, Reason>>{
                  {intakeOne, Reason::superseded}, {intakeTwo, Reason::cancelled}, {intakeThree, Reason::completed}}));
    // The superseded intake leaves the head of the other request as it was.
    EXPECT_EQ(storedHead(bookmarkOne)->currentRequestID, requestA);
    EXPECT_EQ(acquired, std::vector<QUuid>{intakeThree});
}

TEST_F(CompanionIntakeServiceProcessingTest, AHeadAlreadyResolvedIsRetiredAndItsResolutionReturned)
{
    const ShareCompanionIntake one = intakeOf(intakeOne, bookmarkOne);
    // Reserving and resolving directly through the sync service, before the feed delivers the
    // intake, gives the state of a resolution that was stored but whose intake was not yet
    // retired.
    const auto reservation = awaitTask(sync.reserveIntake(one, macA, clock.now(), {}));
    const auto resolved = awaitTask(sync.resolveIntake(one, *reservation, articleSource(), macA, clock.now(), {}));
    ASSERT_TRUE(resolved);
    deliver({one});

    // The stored resolution is returned as it is. Only the retirement is made up for, without a
    // second acquisition.
    EXPECT_EQ(process(), resolved);
    EXPECT_TRUE(acquired.empty());
    EXPECT_EQ(retiredReasons(), (std::vector<std::pair<QUuid, Reason>>{{intakeOne, Reason::completed}}));
}

TEST_F(CompanionIntakeServiceProcessingTest, OnlyTheWithdrawalOfThePayloadDuringTheAcquisitionCancelsTheRequest)
{
    struct Row {
        const char* name;
        Reason reason;
        bool cancels;
    };
    for (const Row& row : {Row{"cancelled", Reason::cancelled, true}, Row{"expired", Reason::expired, false},
                           Row{"completed elsewhere", Reason::completed, false}}) {
        SCOPED_TRACE(row.name);
        zone.records.clear();
        zone.put(admittingControl());
        const QUuid id = Uuid::random();
        const ShareCompanionIntake intake = intakeOf(id, bookmarkOne);
        deliver({intake});
        ShareCompanionChangePage withdrawal;
        // The terminal carries the digest of the very intake that is being processed.
        withdrawal.terminals.push_back({id, intake.digest(), row.reason, Date(T)});
        withdrawal.token = QByteArray("t2");
        acquireBody = [&](const ShareCompanionIntake&, const std::stop_token&) {
            // The phone's terminal reaches the cache during the fetch.
            changes.apply(withdrawal);
            return articleSource();
        };
        EXPECT_EQ(process(), std::nullopt);
        // The acquisition did return a source, but an intake that was withdrawn meanwhile gets no
        // job, whatever the reason.
        EXPECT_FALSE(storedJob(id));
        // Only the reason cancelled reaches the head. After expired or completed the request stays
        // uncancelled.
        EXPECT_EQ(storedHead(bookmarkOne)->cancelled, row.cancels);
    }
}

}  // namespace
}  // namespace pellora::test
