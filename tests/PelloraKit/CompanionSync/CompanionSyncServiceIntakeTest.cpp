/*
 * Follows a shared intake through the service: it is reserved, then resolved into a job, failed,
 * expired, promoted after a failure, or cancelled. The state sits in the bookmark's head, where a
 * reservation is later replaced by a resolution, and the tested steps raise the head's generation
 * as they write. A step that arrives with a replaced reservation or head writes nothing. The
 * helpers supply a reference and a control that fit each other, so a test spoils just the part it
 * is about and then reads the stored records or the disposition.
 */
#include "CompanionSyncServiceFixture.h"

#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"

namespace pellora::test {
namespace {

using Status = CompanionIntakeReservation::Status;
using Disposition = CompanionIntakeDisposition::Case;

const QUuid intakeI = uuid("9C9C9C9C-0000-4000-8000-00000000009C");
const QUuid otherRequest = uuid("ADADADAD-0000-4000-8000-0000000000AD");

// An intake of phone D for macA, shared 100 s before T under the control's automatic mode.
class CompanionSyncServiceIntakeTest : public CompanionSyncServiceFixture {
protected:
    static constexpr double sharedAt = T - 100;
    // 900 s before the intake was shared, so the share falls within the automatic mode.
    static constexpr double automaticSince = T - 1000;
    // Counted from the share and not from the reservation: seven days after T - 100, which is T +
    // 604700.
    static constexpr double expiry = sharedAt + 604800;

    static CompanionIntakeReference reference()
    {
        CompanionIntakeReference reference;
        reference.deviceContext = deviceContextFor(phoneD);
        reference.targetMacID = macA;
        reference.ownerGeneration = 3;
        reference.id = intakeI;
        reference.bookmarkID = bookmarkR;
        reference.accountScope = QStringLiteral("_scope");
        reference.originalDigest = QString(64, u'd');
        reference.createdAt = Date(sharedAt);
        reference.automaticSince = Date(automaticSince);
        // The same revision that the admitting control carries.
        reference.controlRevision = 5;
        reference.urlIdentity = QStringLiteral("https://example.com/article");
        return reference;
    }
    static CompanionControl admittingControl() { return intakeAdmittingControl(Date(automaticSince)); }
    static CompanionIntakeSource source()
    {
        // 400 characters pass the 300 that a standard article needs.
        return {QStringLiteral("Title"), QString(400, u'x'), ContentProcessingProfile::standardArticle,
                CompanionIntakeSource::Origin::safariCapture};
    }

    // `at` is an absolute time here, unlike the offset taken by the fixture's at(). The parameter
    // hides that method, which is why the date is built directly.
    std::optional<CompanionIntakeReservation> reserve(const CompanionIntakeReference& ref = reference(), double at = T)
    {
        return awaitTask(service.reserveIntake(ref, macA, Date(at), {}));
    }
    // The reference and the source stay the same on each call; the reservation and the time are
    // what a test can vary.
    std::optional<CompanionIntakeResolution> resolve(const CompanionIntakeReservation& reservation, double at = T)
    {
        return awaitTask(service.resolveIntake(reference(), reservation, source(), macA, Date(at), {}));
    }
    CompanionIntakeDisposition disposition(double at = T)
    {
        return awaitTask(service.intakeDisposition(reference(), Date(at), {}));
    }
    std::optional<CompanionHead> storedHead() const { return transport.stored<CompanionHead>(headKey(bookmarkR)); }
    std::optional<CompanionControl> storedControl() const { return transport.stored<CompanionControl>(controlKey); }
};

TEST_F(CompanionSyncServiceIntakeTest, AReservationTakenAgainSupersedesTheFirst)
{
    transport.put(admittingControl());
    const auto first = reserve();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, Status::fetching);
    EXPECT_EQ(first->ownerGeneration, 3);
    EXPECT_EQ(first->sharedAt, Date(sharedAt));
    EXPECT_EQ(storedHead()->generation, 1);
    EXPECT_EQ(storedHead()->currentRequestID, intakeI);
    // Reserving writes the control as well, 5 to 6. The next reserve still sends a reference with
    // revision 5, so a control that has moved on since the share is accepted.
    EXPECT_EQ(storedControl()->revision, 6);
    EXPECT_EQ(store.cache().heads.size(), 1u);

    const auto second = reserve();
    ASSERT_TRUE(second);
    // The attempt id tells two reservations of the same intake apart; everything that uses a
    // reservation later depends on it.
    EXPECT_NE(second->attemptID, first->attemptID);
    EXPECT_EQ(storedHead()->generation, 2);
    EXPECT_EQ(storedHead()->intakeReservation, second);

    const int saves = transport.saveCount();
    // The head now holds the second attempt, so the first can neither be resolved nor marked as
    // failed. Without this, a slow first attempt could end the second one.
    EXPECT_EQ(resolve(*first), std::nullopt);
    awaitTask(service.failIntakeReservation(reference(), *first, macA,
                                            CompanionIntakeReservation::Failure::unavailableSource, at(), {}));
    EXPECT_EQ(transport.saveCount(), saves);

    const auto resolution = resolve(*second);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->requestID, intakeI);
    EXPECT_EQ(resolution->policyVersion, 7);
    EXPECT_EQ(resolution->profile, QStringLiteral("standardArticle"));
    EXPECT_EQ(resolution->origin, CompanionIntakeSource::Origin::safariCapture);
    const auto job = transport.stored<CompanionJob>(jobKey(intakeI));
    ASSERT_TRUE(job);
    // The job dates from the share, not from the moment it was resolved, so fetching the source
    // does not extend its life.
    EXPECT_EQ(job->createdAt, Date(sharedAt));
    EXPECT_EQ(job->expiresAt, Date(expiry));
    EXPECT_EQ(job->intakeID, intakeI);
    EXPECT_EQ(job->fingerprint, resolution->fingerprint);
    EXPECT_EQ(storedHead()->intakeResolution, resolution);
    // The resolution takes the place of the reservation; the head does not keep both.
    EXPECT_EQ(storedHead()->intakeReservation, std::nullopt);
    // Two reservations and one resolution, one step each.
    EXPECT_EQ(storedHead()->generation, 3);
    EXPECT_EQ(disposition().value(), Disposition::promoted);

    // A repeat gives the stored resolution without writing, also once no longer admitted.
    const int resolvedSaves = transport.saveCount();
    EXPECT_EQ(resolve(*second, expiry + 10), resolution);
    EXPECT_EQ(transport.saveCount(), resolvedSaves);
}

TEST_F(CompanionSyncServiceIntakeTest, AFailedReservationExpiresFromTheSeventhDay)
{
    // The failure is reported one second before the limit and exactly at it. The limit itself
    // already counts as expired.
    for (const auto& [at, expected] : {std::pair{expiry - 1, Status::failed}, std::pair{expiry, Status::expired}}) {
        // Starts each round from an empty zone, so the head begins again at generation 1 and the
        // failure brings it to 2.
        transport.records.clear();
        transport.put(admittingControl());
        const auto reservation = reserve();
        ASSERT_TRUE(reservation);
        awaitTask(service.failIntakeReservation(reference(), *reservation, macA,
                                                CompanionIntakeReservation::Failure::insufficientSource, Date(at), {}));
        EXPECT_EQ(storedHead()->intakeReservation->status, expected);
        // The reason is kept even when the status becomes expired.
        EXPECT_EQ(storedHead()->intakeReservation->failure, CompanionIntakeReservation::Failure::insufficientSource);
        EXPECT_EQ(storedHead()->generation, 2);
    }
}

TEST_F(CompanionSyncServiceIntakeTest, CancellingOnAnEmptyZoneLeavesACancelledHead)
{
    // Neither a control nor a head exists yet, so both have to be created in the one batch.
    awaitTask(service.cancelIntake(reference(), {}));
    ASSERT_EQ(transport.saveCount(), 1);
    const CompanionTransport::Records& batch = transport.savedBatches.back();
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(keyOf(batch[0].value), controlKey);
    EXPECT_EQ(batch[0].tag(), std::nullopt);
    EXPECT_EQ(storedControl()->revision, 1);
    // The cancelled head stays behind as a marker that lets a later reservation of the same intake
    // be refused.
    EXPECT_EQ(storedHead(), CompanionHead::make(bookmarkR, intakeI, 1, std::nullopt, true));

    EXPECT_EQ(disposition().value(), Disposition::cancelled);
    // With an admitting control in place, the refusal below is due to the cancelled head and not
    // to a missing control.
    transport.put(admittingControl());
    EXPECT_EQ(reserve(), std::nullopt);
    // Cancelled already: nothing more is written.
    awaitTask(service.cancelIntake(reference(), {}));
    EXPECT_EQ(transport.saveCount(), 1);
}

TEST_F(CompanionSyncServiceIntakeTest, CancellingAResolvedIntakeCancelsItsJob)
{
    transport.put(admittingControl());
    ASSERT_TRUE(resolve(*reserve()));
    awaitTask(service.cancelIntake(reference(), {}));
    const auto job = transport.stored<CompanionJob>(jobKey(intakeI));
    EXPECT_EQ(job->state, CompanionJobState::cancelled);
    EXPECT_EQ(job->input, std::nullopt);
    EXPECT_TRUE(storedHead()->cancelled);
    // The resolution survives the cancel, so the head still shows what the intake had become.
    EXPECT_TRUE(storedHead()->intakeResolution);
    EXPECT_EQ(keyOf(transport.savedBatches.back()[0].value), jobKey(intakeI));
}

TEST_F(CompanionSyncServiceIntakeTest, AHeadOfAnotherRequestIsLeftAlone)
{
    transport.put(admittingControl());
    // The bookmark already has a current request that does not come from this intake. Reserving or
    // cancelling the intake must not disturb it.
    const CompanionHead users = CompanionHead::make(bookmarkR, otherRequest, 4, std::nullopt, false);
    transport.put(users);
    EXPECT_EQ(reserve(), std::nullopt);
    awaitTask(service.cancelIntake(reference(), {}));
    EXPECT_EQ(transport.saveCount(), 0);
    EXPECT_EQ(storedHead(), users);
    EXPECT_EQ(disposition().value(), Disposition::superseded);
}

TEST_F(CompanionSyncServiceIntakeTest, NothingIsAdmittedWithoutAControlRecord)
{
    EXPECT_EQ(reserve(), std::nullopt);
    CompanionIntakeReservation reservation;
    reservation.intakeID = intakeI;
    reservation.payloadDigest = reference().originalDigest;
    reservation.sharedAt = Date(sharedAt);
    // The head names the intake and its reservation repeats the reference's id, digest and share
    // time, so it looks like the failed attempt that a promotion would start from.
    CompanionHead failedHead = CompanionHead::make(bookmarkR, intakeI, 1, std::nullopt, false);
    failedHead.intakeReservation = reservation;
    failedHead.intakeReservation->status = Status::failed;
    failedHead.intakeReservation->failure = CompanionIntakeReservation::Failure::unavailableSource;
    transport.put(failedHead);
    // The first empty argument is the commit check, left out here.
    EXPECT_EQ(awaitTask(service.promoteIntake(reference(), failedHead, source(), at(), {}, {})), std::nullopt);
    EXPECT_EQ(transport.saveCount(), 0);
}

TEST_F(CompanionSyncServiceIntakeTest, AdmissionRule)
{
    // Applies one change to a fresh pair of reference and control and asks the rule directly. The
    // rule is static, so no zone or store is involved.
    const auto admitted
        = [](const std::function<void(CompanionIntakeReference&, CompanionControl&)>& change, double at = T) {
              CompanionIntakeReference ref = reference();
              CompanionControl control = admittingControl();
              change(ref, control);
              return CompanionSyncService::intakeAdmitted(ref, control, Date(at));
          };
    EXPECT_TRUE(admitted([](auto&, auto&) {}));
    // The last moment still counts; the limit itself, on the next line, does not.
    EXPECT_TRUE(admitted([](auto&, auto&) {}, expiry - 0.001));
    EXPECT_FALSE(admitted([](auto&, auto&) {}, expiry));
    EXPECT_FALSE(admitted([](auto& ref, auto&) { ref.deviceContext = deviceContextFor(phoneE); }));
    EXPECT_FALSE(admitted([](auto& ref, auto&) { ref.targetMacID = macB; }));
    // With a device context in the control, a reference that lacks an owner generation is refused
    // rather than taken as matching.
    EXPECT_FALSE(admitted([](auto& ref, auto&) { ref.ownerGeneration.reset(); }));
    EXPECT_FALSE(admitted([](auto&, auto& control) { control.automaticEnabled = false; }));
    // The start times must be equal. A control whose automatic mode began at another moment does
    // not admit the intake, even though the share at T - 100 came after the new start at T - 999.
    EXPECT_FALSE(admitted([](auto&, auto& control) { control.automaticSince = Date(automaticSince + 1); }));
    // Shared one second before automatic mode began.
    EXPECT_FALSE(admitted([](auto& ref, auto&) { ref.createdAt = Date(automaticSince - 1); }));
    // The reference has seen revision 6 while the control is still at 5, so the control is older
    // than the one the intake was shared under.
    EXPECT_FALSE(admitted([](auto& ref, auto&) { ref.controlRevision = 6; }));
    EXPECT_FALSE(admitted([](auto&, auto& control) { control.pairingApproval.reset(); }));
    // Without a device context the phone's three checks are skipped.
    EXPECT_TRUE(admitted([](auto& ref, auto& control) {
        control.deviceContext.reset();
        ref.deviceContext.reset();
        ref.ownerGeneration.reset();
    }));
}

TEST_F(CompanionSyncServiceIntakeTest, DispositionByTheFetchedRecords)
{
    EXPECT_EQ(disposition().value(), Disposition::pending);
    // The time rule needs no record: an intake without a head expires as well.
    EXPECT_EQ(disposition(expiry).value(), Disposition::expired);

    transport.put(admittingControl());
    auto reservation = reserve();
    EXPECT_EQ(disposition().value(), Disposition::fetching);
    // Time also wins over a reservation that is still fetching.
    EXPECT_EQ(disposition(expiry).value(), Disposition::expired);
    awaitTask(service.failIntakeReservation(reference(), *reservation, macA,
                                            CompanionIntakeReservation::Failure::unavailableSource, at(), {}));
    const CompanionIntakeDisposition failed = disposition();
    ASSERT_EQ(failed.value(), Disposition::sourceFailed);
    // The disposition hands out the head it was judged by, which is what a promotion later expects
    // to find unchanged.
    EXPECT_EQ(failed.head(), storedHead());

    // Another payload under the same id: superseded.
    CompanionIntakeReference changed = reference();
    changed.originalDigest = QString(64, u'e');
    EXPECT_EQ(awaitTask(service.intakeDisposition(changed, at(), {})).value(), Disposition::superseded);

    // A resolution whose job is missing falls through to the time rule and the (absent) reservation.
    CompanionHead resolved = *storedHead();
    resolved.intakeReservation.reset();
    // The first two ids are equal because an intake uses its own id as the request id of its job.
    resolved.intakeResolution = CompanionIntakeResolution{intakeI,
                                                          intakeI,
                                                          bookmarkR,
                                                          QStringLiteral("_scope"),
                                                          reference().originalDigest,
                                                          reference().urlIdentity,
                                                          QString(64, u'f'),
                                                          7,
                                                          QStringLiteral("standardArticle"),
                                                          CompanionIntakeSource::Origin::urlFetch};
    transport.put(resolved);
    // The head has a resolution but neither a job nor a reservation, so nothing is left that could
    // make the intake pending or promoted.
    EXPECT_EQ(disposition().value(), Disposition::superseded);
    // Eight days after the share is past the seven allowed, and the time rule comes before the
    // missing reservation.
    EXPECT_EQ(disposition(sharedAt + 8 * 86400).value(), Disposition::expired);
}

TEST_F(CompanionSyncServiceIntakeTest, PromotionRunsTheCommitCheckLast)
{
    transport.put(admittingControl());
    // Promotion starts from a failed reservation, so one is made first.
    awaitTask(service.failIntakeReservation(reference(), *reserve(), macA,
                                            CompanionIntakeReservation::Failure::unavailableSource, at(), {}));
    const CompanionHead failedHead = *disposition().head();
    const int saves = transport.saveCount();
    int checks = 0;
    // Builds a commit check that gives a fixed answer and counts how often it runs.
    const auto answering = [&](bool answer) {
        return [&checks, answer]() -> QCoro::Task<bool> {
            ++checks;
            co_return answer;
        };
    };
    // The check runs once, and its refusal leaves the zone as it was.
    EXPECT_EQ(awaitTask(service.promoteIntake(reference(), failedHead, source(), at(), answering(false), {})),
              std::nullopt);
    EXPECT_EQ(transport.saveCount(), saves);

    CompanionIntakeSource shortSource = source();
    shortSource.text = QStringLiteral("short");
    // The source is judged before the check is asked: the count stays at 1 although the check
    // would have agreed.
    EXPECT_THROW(awaitTask(service.promoteIntake(reference(), failedHead, shortSource, at(), answering(true), {})),
                 CompanionIntakeSourceFailure);
    EXPECT_EQ(checks, 1);

    const auto resolution
        = awaitTask(service.promoteIntake(reference(), failedHead, source(), at(), answering(true), {}));
    ASSERT_TRUE(resolution);
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(storedHead()->generation, failedHead.generation + 1);
    EXPECT_EQ(disposition().value(), Disposition::promoted);
    // The head moved on: the same expected head no longer promotes.
    EXPECT_EQ(awaitTask(service.promoteIntake(reference(), failedHead, source(), at(), {}, {})), std::nullopt);
}

TEST_F(CompanionSyncServiceIntakeTest, AnExpiredReservationIsMarkedOnlyAfterSevenDays)
{
    transport.put(admittingControl());
    const auto reservation = reserve();
    const CompanionHead fetched = *storedHead();
    awaitTask(service.expireIntakeReservation(fetched, QStringLiteral("_scope"), Date(expiry - 1), {}));
    // The time is tested first, so an early call costs no request.
    EXPECT_EQ(transport.fetchCount(), 1);  // the reserve's only: nothing fetched before its time
    awaitTask(service.expireIntakeReservation(fetched, QStringLiteral("_scope"), Date(expiry), {}));
    EXPECT_EQ(storedHead()->intakeReservation->status, Status::expired);
    // Expiring changes the status of the same attempt; it does not start a new one.
    EXPECT_EQ(storedHead()->intakeReservation->attemptID, reservation->attemptID);
    EXPECT_EQ(disposition(expiry).value(), Disposition::expired);
}

TEST_F(CompanionSyncServiceIntakeTest, AnotherAccountScopeFailsBeforeOrAfterTheFetch)
{
    transport.put(admittingControl());
    CompanionIntakeReference foreign = reference();
    foreign.accountScope = QStringLiteral("_other");
    // The scope in the reference differs from the transport's from the start, so the call ends
    // before any request.
    EXPECT_EQ(transportFailureOf([&] { awaitTask(service.fetchIntakeRecords(foreign, {})); }),
              failureOf(CompanionTransportFailure::Case::accountUnavailable));
    EXPECT_EQ(transport.fetchCount(), 0);

    // Here the account changes while the fetch is under way. The scope has to be compared again
    // afterwards, or records of one account could end up in the cache of another.
    transport.afterNextFetch = [&] { transport.scope = QStringLiteral("_switched"); };
    EXPECT_EQ(transportFailureOf([&] { reserve(); }), failureOf(CompanionTransportFailure::Case::accountUnavailable));
    EXPECT_EQ(transport.fetchCount(), 1);
    EXPECT_EQ(store.cache().control, std::nullopt);  // the fetched records never reached the cache
}

TEST_F(CompanionSyncServiceIntakeTest, CountersAtTheLimitWriteNothing)
{
    CompanionControl control = admittingControl();
    // Reserving has to raise the control's revision, which has no next value.
    control.revision = std::numeric_limits<qint64>::max();
    transport.put(control);
    CompanionIntakeReference ref = reference();
    EXPECT_EQ(transportFailureOf([&] { reserve(ref); }), failureOf(CompanionTransportFailure::Case::invalidRecord));
    EXPECT_EQ(transport.saveCount(), 0);
}

TEST_F(CompanionSyncServiceIntakeTest, AHeadAtTheGenerationLimitIsNeverWritten)
{
    using Kind = CompanionTransportFailure::Case;
    transport.put(admittingControl());
    const auto reservation = reserve();
    ASSERT_TRUE(reservation);
    CompanionHead limited = *storedHead();
    // Only the generation changes. The reservation in the head is still the current attempt, so
    // the calls below are not turned away as stale and do reach the exhausted counter.
    limited.generation = std::numeric_limits<qint64>::max();
    transport.put(limited);
    const int saves = transport.saveCount();
    EXPECT_EQ(transportFailureOf([&] { reserve(); }), failureOf(Kind::invalidRecord));
    EXPECT_EQ(transportFailureOf([&] { resolve(*reservation); }), failureOf(Kind::invalidRecord));
    EXPECT_EQ(transportFailureOf([&] {
                  awaitTask(service.failIntakeReservation(reference(), *reservation, macA,
                                                          CompanionIntakeReservation::Failure::unavailableSource, at(),
                                                          {}));
              }),
              failureOf(Kind::invalidRecord));
    EXPECT_EQ(transportFailureOf([&] { awaitTask(service.cancelIntake(reference(), {})); }),
              failureOf(Kind::invalidRecord));
    // None of the four refusals sent a batch.
    EXPECT_EQ(transport.saveCount(), saves);

    // With a job, the cancel transition itself refuses the head.
    limited.generation = 1;
    transport.put(limited);
    ASSERT_TRUE(resolve(*reservation));
    limited = *storedHead();
    limited.generation = std::numeric_limits<qint64>::max();
    transport.put(limited);
    const int resolvedSaves = transport.saveCount();
    // The same cancel gave invalidRecord above, when there was no job. Callers have to expect both
    // exception types.
    EXPECT_EQ(transitionFailureOf([&] { awaitTask(service.cancelIntake(reference(), {})); }),
              CompanionTransitionFailure::Case::invalidState);
    EXPECT_EQ(transport.saveCount(), resolvedSaves);
    EXPECT_FALSE(storedHead()->cancelled);
}

}  // namespace
}  // namespace pellora::test
