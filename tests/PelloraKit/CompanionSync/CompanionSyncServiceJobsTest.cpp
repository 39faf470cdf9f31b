/*
 * Runs a companion job through claim, completion and failure, and checks the stored records
 * together with the number of saves. Most tests start with a claim, whose attempt must then
 * accompany the completion or failure of that job. The in-memory transport is the shared state:
 * putting or removing a record directly does not raise the save count, so an unchanged count shows
 * that the service wrote nothing. Refusals come in three forms, which the tests keep apart: an
 * empty claim or silent return, a transition failure, and a transport failure.
 */
#include "CompanionSyncServiceFixture.h"

#include <limits>

namespace pellora {
namespace {

using namespace test;
using Kind = CompanionTransportFailure::Case;
using Failure = CompanionTransitionFailure::Case;

// The helpers block on the service's tasks and turn offsets into seconds from at(0). Claims
// default to 0 and completions or failures to 1, so that a job's end comes after its claim.
class CompanionSyncServiceJobsTest : public CompanionSyncServiceFixture {
protected:
    // Seeds the control, head and job that a claim needs; a test that wants another starting point
    // overwrites or removes single records.
    void SetUp() override { seedJob(phoneD); }

    // An empty result means there was nothing to claim, whereas an unacceptable input throws. Only
    // this helper lets the Mac vary; completion and failure are sent as macA.
    std::optional<CompanionWork> claim(double offset = 0, const QUuid& mac = macA)
    {
        return awaitTask(service.claimWork(requestA, mac, at(offset), {}));
    }
    void complete(const CompanionResult& result, const CompanionClaim& claim, double offset = 1)
    {
        awaitTask(service.completeWork(result, claim, macA, at(offset), {}));
    }
    void fail(const CompanionClaim& claim, bool requeue, double offset = 1)
    {
        awaitTask(service.failWork(claim, macA, at(offset), requeue, {}));
    }
    // These three readers dereference without checking, so the record must exist when they are
    // called.
    CompanionJob storedJob() const { return *transport.stored<CompanionJob>(jobKey(requestA)); }
    CompanionHead storedHead() const { return *transport.stored<CompanionHead>(headKey(bookmarkA)); }
    CompanionControl storedControl() const { return *transport.stored<CompanionControl>(controlKey); }
};

TEST_F(CompanionSyncServiceJobsTest, AClaimRaisesTheCountersAndStoresTheClaim)
{
    const std::optional<CompanionWork> work = claim();
    ASSERT_TRUE(work);
    EXPECT_EQ(work->claim().requestID, requestA);
    // The seeded owner generation is 3, which is why the cases below use 2 as the older one and 4
    // as the newer one.
    EXPECT_EQ(work->claim().ownerGeneration, 3);
    EXPECT_EQ(work->input(), *jobOf(phoneD).input);
    const CompanionJob job = storedJob();
    EXPECT_EQ(job.state, CompanionJobState::running);
    EXPECT_EQ(job.claim, work->claim());
    EXPECT_EQ(storedHead().generation, 1);
    EXPECT_EQ(storedControl().revision, 1);
    ASSERT_EQ(transport.saveCount(), 1);
    // One save must carry all three records, so that the counters and the claim change together.
    // The comparison also fixes their order: control, head, job.
    QStringList order;
    for (const auto& record : transport.savedBatches[0])
        order << record.value.recordKey();
    EXPECT_EQ(order, (QStringList{controlKey, headKey(bookmarkA), jobKey(requestA)}));
    EXPECT_EQ(transport.fetchCount(), 2);
    // The local cache has to hold the same claim as the transport once the call returns.
    EXPECT_EQ(store.cache().jobs.at(0).claim, work->claim());

    // An interrupted attempt is claimed again under a new attempt.
    const std::optional<CompanionWork> again = claim(1);
    ASSERT_TRUE(again);
    // A fresh attempt ID is what lets the service tell a late answer to the earlier claim from one
    // to the current claim.
    EXPECT_NE(again->claim().attemptID, work->claim().attemptID);
    EXPECT_EQ(storedJob().claim, again->claim());
}

TEST_F(CompanionSyncServiceJobsTest, AClaimIsNothingWhenTheJobIsNotThisMacsNow)
{
    // The expiry instant is already too late: a claim at that second finds nothing, and one a
    // second earlier succeeds. The refused claim goes first because it leaves the job untouched
    // for the other.
    const double expiry = jobOf(phoneD).expiresAt.secondsSince(at(0));
    EXPECT_FALSE(claim(expiry));
    EXPECT_EQ(transport.saveCount(), 0);
    EXPECT_TRUE(claim(expiry - 1));

    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Builds an arrange step that overwrites the seeded job with an altered copy. The change is
    // captured by value because the parameter is gone by the time the step runs.
    const auto changeJob = [&](auto change) {
        return [this, change] {
            CompanionJob job = jobOf(phoneD);
            change(job);
            transport.put(job);
        };
    };
    // Each entry disturbs the otherwise claimable seed in one record, so a wrongly granted claim
    // points to the condition that was not checked.
    const Case cases[] = {
        {"no job", [&] { transport.remove(jobKey(requestA)); }},
        {"no head", [&] { transport.remove(headKey(bookmarkA)); }},
        {"no control", [&] { transport.remove(controlKey); }},
        {"another Mac selected", [&] { transport.put(phoneControl(phoneD, macB)); }},
        {"a cancelled head", [&] { transport.put(headFor(bookmarkA, requestA, std::nullopt, true)); }},
        {"a head of another request", [&] { transport.put(headFor(bookmarkA, requestB)); }},
        {"a failed job", changeJob([](CompanionJob& job) { job.state = CompanionJobState::failed; })},
        {"a job without input", changeJob([](CompanionJob& job) {
             job.state = CompanionJobState::cancelled;
             job.input.reset();
         })},
        {"another phone's input", changeJob([](CompanionJob& job) { job.input->deviceContext->client.id = phoneE; })},
        {"an input without device context", changeJob([](CompanionJob& job) { job.input->deviceContext.reset(); })},
        {"an input for another Mac", changeJob([](CompanionJob& job) { job.input->targetMacID = macB; })},
        {"an input for no Mac", changeJob([](CompanionJob& job) { job.input->targetMacID.reset(); })},
        {"an input of an older generation", changeJob([](CompanionJob& job) { job.input->ownerGeneration = 2; })},
        {"an input without generation", changeJob([](CompanionJob& job) { job.input->ownerGeneration.reset(); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reseeding removes what the previous case left behind. The save count runs on across
        // cases, so it is compared with its value just before the claim.
        transport.records.clear();
        seedJob(phoneD);
        c.arrange();
        const int saves = transport.saveCount();
        EXPECT_FALSE(claim());
        EXPECT_EQ(transport.saveCount(), saves);
    }
}

TEST_F(CompanionSyncServiceJobsTest, AClaimChecksTheInputItCarries)
{
    CompanionJob job = jobOf(phoneD);
    // The text limit is inclusive: 8001 characters throw missingInput and 8000 are claimed. Too
    // long a text is an error here, not an empty claim as for a job that belongs elsewhere.
    job.input->text = QString(8001, u'x');
    transport.put(job);
    EXPECT_EQ(transitionFailureOf([&] { claim(); }), Failure::missingInput);
    job.input->text = QString(8000, u'x');
    transport.put(job);
    EXPECT_TRUE(claim());
}

TEST_F(CompanionSyncServiceJobsTest, CompletionStoresTheResultOnce)
{
    const CompanionWork work = *claim();
    CompanionResult result = validResult();
    result.intakeID = requestB;  // the caller's value never survives
    complete(result, work.claim());

    const CompanionResult stored = *transport.stored<CompanionResult>(resultKey(requestA));
    // The intake ID comes from the job, which has none here, so requestB is dropped and not
    // stored.
    EXPECT_EQ(stored.intakeID, std::nullopt);
    EXPECT_EQ(stored.clientDeviceID, phoneD);
    EXPECT_EQ(stored.macID, macA);
    EXPECT_EQ(stored.ownerGeneration, 3);
    EXPECT_EQ(stored.text, result.text);
    EXPECT_EQ(storedJob().state, CompanionJobState::completed);
    // Completion drops the input from the job; the text of the answer lives on in the result
    // record.
    EXPECT_FALSE(storedJob().input);
    EXPECT_EQ(storedHead().generation, 2);
    EXPECT_EQ(storedHead().lastResultID, requestA);
    EXPECT_EQ(storedControl().revision, 2);
    // The result joins the control, head and job in the same save, so a completed job is not
    // stored without its result.
    EXPECT_EQ(transport.savedBatches.back().size(), 4u);
    EXPECT_EQ(store.cache().results.size(), 1u);

    // Repeating a completion with the same claim and result succeeds without a save, so a caller
    // may retry when unsure. A different text under the same claim is refused as stale and leaves
    // the first result in place.
    const int saves = transport.saveCount();
    complete(result, work.claim(), 2);
    EXPECT_EQ(transport.saveCount(), saves);
    EXPECT_EQ(transitionFailureOf([&] { complete(validResult(QStringLiteral("Another text")), work.claim(), 2); }),
              Failure::staleClaim);
    EXPECT_EQ(transport.saveCount(), saves);
}

TEST_F(CompanionSyncServiceJobsTest, CompletionTakesTheIntakeAndDeviceFieldsFromTheRecords)
{
    // With no device context in the control or the job there is nothing to overwrite the device
    // fields with. The caller's phoneE therefore stays and the Mac ID stays empty, whereas the
    // test above finds phoneD and macA.
    transport.put(controlSelecting());  // without device context
    CompanionJob intake = jobOf(std::nullopt);
    intake.intakeID = requestA;
    transport.put(intake);
    const CompanionWork work = *claim();
    CompanionResult result = validResult();
    result.clientDeviceID = phoneE;  // kept without a device context
    complete(result, work.claim());
    const CompanionResult stored = *transport.stored<CompanionResult>(resultKey(requestA));
    EXPECT_EQ(stored.intakeID, requestA);
    EXPECT_EQ(stored.clientDeviceID, phoneE);
    EXPECT_EQ(stored.macID, std::nullopt);
}

TEST_F(CompanionSyncServiceJobsTest, CompletionRefusesWhatTheTransitionRefuses)
{
    const CompanionWork work = *claim();
    // The result text may have 1200 characters but not 1201, and text of nothing but white space
    // counts as invalid too.
    EXPECT_EQ(transitionFailureOf([&] { complete(validResult(QString(1201, u'x')), work.claim()); }),
              Failure::invalidResult);
    EXPECT_EQ(transitionFailureOf([&] { complete(validResult(QStringLiteral(" \n ")), work.claim()); }),
              Failure::invalidResult);
    CompanionClaim otherAttempt = work.claim();
    // Only the attempt differs from the live claim, so a matching request and generation are not
    // enough.
    otherAttempt.attemptID = attemptA;
    EXPECT_EQ(transitionFailureOf([&] { complete(validResult(), otherAttempt); }), Failure::staleClaim);
    const double expiry = jobOf(phoneD).expiresAt.secondsSince(at(0));
    EXPECT_EQ(transitionFailureOf([&] { complete(validResult(), work.claim(), expiry); }), Failure::expired);
    // The single save is the claim's own. The refusals neither wrote nor used up the claim, so the
    // valid completion that follows still goes through as the second save.
    EXPECT_EQ(transport.saveCount(), 1);
    complete(validResult(QString(1200, u'x')), work.claim());
    EXPECT_EQ(transport.saveCount(), 2);
}

TEST_F(CompanionSyncServiceJobsTest, AfterThePhoneCancelledCompletionIsSupersededAndFailureWritesNothing)
{
    const CompanionWork work = *claim();
    perform(CompanionCommand::cancel(bookmarkA, requestA));
    const int saves = transport.saveCount();
    // The two calls answer a cancellation differently: completion throws, because its result is
    // lost, while failure returns quietly, because there is nothing left to release.
    EXPECT_EQ(transitionFailureOf([&] { complete(validResult(), work.claim()); }), Failure::superseded);
    fail(work.claim(), false);
    EXPECT_EQ(transport.saveCount(), saves);

    // Even with the job record gone the answer stays superseded, so callers need not handle a
    // missing job separately.
    transport.remove(jobKey(requestA));
    EXPECT_EQ(transitionFailureOf([&] { complete(validResult(), work.claim()); }), Failure::superseded);
}

TEST_F(CompanionSyncServiceJobsTest, FailureRequeuesOrFailsTheJob)
{
    const CompanionWork first = *claim();
    fail(first.claim(), true);
    EXPECT_EQ(storedJob().state, CompanionJobState::queued);
    // A requeued job keeps its last claim; the state, not an absent claim, marks it as waiting.
    // The counters reach 2 here, one step for the claim and one for the failure.
    EXPECT_EQ(storedJob().claim, first.claim());
    EXPECT_EQ(storedHead().generation, 2);
    EXPECT_EQ(storedControl().revision, 2);

    const CompanionWork second = *claim();
    EXPECT_NE(second.claim().attemptID, first.claim().attemptID);
    // The second claim replaced the first attempt, so a late failure from the first must not end
    // the job that the second is working on.
    EXPECT_EQ(transitionFailureOf([&] { fail(first.claim(), false); }), Failure::staleClaim);
    fail(second.claim(), false);
    EXPECT_EQ(storedJob().state, CompanionJobState::failed);
    // A failed job keeps its input, unlike a completed or expired one, yet it cannot be claimed
    // again.
    EXPECT_TRUE(storedJob().input);
    EXPECT_FALSE(claim());

    // Overdue: expired without input, also when asked to requeue.
    transport.put(jobOf(phoneD));
    const CompanionWork third = *claim();
    fail(third.claim(), true, jobOf(phoneD).expiresAt.secondsSince(at(0)));
    EXPECT_EQ(storedJob().state, CompanionJobState::expired);
    EXPECT_FALSE(storedJob().input);
}

TEST_F(CompanionSyncServiceJobsTest, FailureOfAJobNoLongerThisMacsWritesNothing)
{
    const CompanionWork work = *claim();
    const int saves = transport.saveCount();
    // Four situations follow in turn: another Mac selected, a newer owner generation, a head for
    // another request, and no head at all. Each call must return without throwing and without
    // saving.
    transport.put(phoneControl(phoneD, macB));
    fail(work.claim(), false);
    CompanionControl newOwner = phoneControl(phoneD);
    newOwner.ownerGeneration = 4;
    // The approval's generation rises with the control's, so that macA stays the approved Mac and
    // only the generation differs from the claim's 3.
    newOwner.pairingApproval->ownerGeneration = 4;
    transport.put(newOwner);
    fail(work.claim(), false);
    // Restores the original control, so that the next two calls are stopped by the head alone.
    transport.put(phoneControl(phoneD));
    transport.put(headFor(bookmarkA, requestB));
    fail(work.claim(), false);
    transport.remove(headKey(bookmarkA));
    fail(work.claim(), false);
    EXPECT_EQ(transport.saveCount(), saves);
}

TEST_F(CompanionSyncServiceJobsTest, CountersAtTheirLimitFailEveryJobWrite)
{
    // The claim made here gives the completion and failure below a live claim to present, so they
    // get as far as raising the counters.
    ASSERT_TRUE(claim());
    CompanionControl limit = phoneControl(phoneD);
    // The revision cannot go up by one from the largest qint64. Each write must report an invalid
    // record before saving, not wrap round to a negative number.
    limit.revision = std::numeric_limits<qint64>::max();
    transport.put(limit);
    const int saves = transport.saveCount();
    EXPECT_EQ(transportFailureOf([&] { claim(); }), failureOf(Kind::invalidRecord));
    EXPECT_EQ(transportFailureOf([&] { complete(validResult(), storedJob().claim.value()); }),
              failureOf(Kind::invalidRecord));
    EXPECT_EQ(transportFailureOf([&] { fail(storedJob().claim.value(), true); }), failureOf(Kind::invalidRecord));
    EXPECT_EQ(transport.saveCount(), saves);
}

TEST_F(CompanionSyncServiceJobsTest, PublishingAStatusKeepsTheStoredNameAndChallenge)
{
    CompanionStatus heartbeat = CompanionStatus::make(macA, at(0), QStringLiteral("running"));
    // With no status stored yet the given name is taken, but the challenge is dropped: this call
    // does not introduce one.
    heartbeat.displayName = QStringLiteral("Given");
    heartbeat.pairingChallenge = CompanionPairingChallenge::make(at(0));
    awaitTask(service.publishStatus(heartbeat, {}));
    CompanionStatus first = *transport.stored<CompanionStatus>(statusKey(macA));
    EXPECT_EQ(first.displayName, QStringLiteral("Given"));
    EXPECT_EQ(first.pairingChallenge, std::nullopt);

    CompanionStatus stored = statusOf();
    stored.pairingChallenge = CompanionPairingChallenge::make(at(0));
    transport.put(stored);
    // The later status has neither name nor challenge of its own, so both must be carried over
    // from the stored record while state and time are replaced.
    CompanionStatus later = CompanionStatus::make(macA, at(60), QStringLiteral("paused"));
    awaitTask(service.publishStatus(later, {}));
    const CompanionStatus second = *transport.stored<CompanionStatus>(statusKey(macA));
    EXPECT_EQ(second.displayName, QStringLiteral("Mac"));
    EXPECT_EQ(second.pairingChallenge, stored.pairingChallenge);
    EXPECT_EQ(second.stateRaw, QStringLiteral("paused"));
    EXPECT_EQ(second.lastResponseAt, at(60));
    // Publishing again for the same Mac replaces its cache entry and does not add a second.
    EXPECT_EQ(store.cache().statuses->size(), 1u);

    const int saves = transport.saveCount();
    // Refused saves count as well. Two conflicts and a success make three saves, while three
    // conflicts use up the attempts and surface as a conflict, which brings the total to six.
    transport.failConflicts(2);
    awaitTask(service.publishStatus(later, {}));
    EXPECT_EQ(transport.saveCount(), saves + 3);
    transport.failConflicts(3);
    EXPECT_EQ(transportFailureOf([&] { awaitTask(service.publishStatus(later, {})); }), failureOf(Kind::conflict));
    EXPECT_EQ(transport.saveCount(), saves + 6);
}

}  // namespace
}  // namespace pellora
