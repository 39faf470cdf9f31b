/*
 * Pins the rules by which a companion job moves between its states: claiming, completing, failing,
 * cancelling, and the retention step that ages stored jobs. The fixture holds one job, head,
 * control and clock; CompanionTransition changes the job, and for a cancellation the head, in
 * place or refuses by throwing CompanionTransitionFailure. A test alters one of these values,
 * makes the call and compares the refusal with the expected case. State carries over between calls
 * within a test, so a completion needs an earlier claim, whose returned value is passed on as the
 * lease.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraKit/CompanionRecords/CompanionTransition.h"
#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"

namespace pellora {
namespace {

using namespace test;
using Failure = CompanionTransitionFailure::Case;

// Runs `operation` and gives the case it refused with; absent when it succeeded.
template <typename Operation>
std::optional<Failure> refusal(Operation operation)
{
    // Only CompanionTransitionFailure counts as a refusal. Another exception type passes through
    // and reaches the test framework as an error, so it can't be mistaken for an expected case.
    try {
        operation();
    } catch (const CompanionTransitionFailure& failure) {
        return failure.errorCase();
    }
    return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so a test may change these members freely without
// affecting the next one. The members are valid together as they stand: a claim by macA with
// attemptA succeeds until a test breaks something.
class CompanionTransitionTest : public ::testing::Test {
protected:
    CompanionJob job = queuedJob();
    CompanionHead head = currentHead();
    // The number 3 ends up in the claim, which becomes {requestA, attemptA, 3}. A control rebuilt
    // with another number therefore no longer fits a claim made earlier.
    CompanionControl control = controlSelecting(macA, 3);
    Date now = createdA.addingSeconds(10);

    // Tries the claim on the shared job and gives the refusal instead of throwing. The copy taken
    // first proves that a refusal is all or nothing, which lets a test go on with the same job
    // after a refused call. On success the job stays changed.
    std::optional<Failure> claim(const QUuid& attempt = attemptA)
    {
        const CompanionJob before = job;
        const auto failure = refusal([&] { CompanionTransition::claim(job, head, control, macA, attempt, now); });
        if (failure) {
            EXPECT_EQ(job, before) << "a refused claim changed the job";
        }
        return failure;
    }
    // Used as a setup step that has to succeed: a refusal isn't caught here and ends the test. The
    // returned claim is what complete and fail later ask for.
    CompanionClaim claimed() { return CompanionTransition::claim(job, head, control, macA, attemptA, now); }
    // Works like the claim wrapper, with the claim passed in so that a test can offer one the job
    // doesn't hold. Only the job is compared after a refusal; the head is not.
    std::optional<Failure> complete(const CompanionClaim& claim, const CompanionResult& result)
    {
        const CompanionJob before = job;
        const auto failure
            = refusal([&] { CompanionTransition::complete(job, head, control, macA, claim, result, now); });
        if (failure) {
            EXPECT_EQ(job, before) << "a refused completion changed the job";
        }
        return failure;
    }
};

TEST_F(CompanionTransitionTest, ClaimAtExpiryIsExpiredAndJustBeforeSucceeds)
{
    // The deadline itself is already too late: with now equal to expiresAt the claim is refused.
    now = job.expiresAt;
    EXPECT_EQ(claim(), Failure::expired);
    // For a positive time, nextafter towards 0.0 gives the closest smaller double. No
    // representable moment lies between the refused and the accepted one, so an off-by-one
    // comparison would show.
    now = Date(std::nextafter(job.expiresAt.secondsSinceReferenceDate, 0.0));
    EXPECT_EQ(claim(), std::nullopt);
    EXPECT_EQ(job.state, CompanionJobState::running);
    EXPECT_EQ(job.claim, (CompanionClaim{requestA, attemptA, 3}));
}

TEST_F(CompanionTransitionTest, ClaimChecksInputText)
{
    // One flag is a single visible character made of two code points, each a surrogate pair, so it
    // takes four UTF-16 units. 8000 flags are 32000 units and still pass, while 8001 plain letters
    // are refused: the limit counts visible characters, not QString::size().
    const QString flag = QStringLiteral("\U0001F1EF\U0001F1F5");
    struct Case {
        const char* name;
        std::function<void(CompanionJob&)> change;
        std::optional<Failure> failure;
    };
    // An input that is there but doesn't fit, by its length, bookmark or fingerprint, is reported
    // in the same way as no input at all. Of the finished states, failed can be claimed again,
    // while completed and cancelled can't.
    const std::vector<Case> cases{
        {"8000 flags", [&](auto& j) { j.input->text = flag.repeated(8000); }, std::nullopt},
        {"8001 characters", [](auto& j) { j.input->text = QString(8001, u'x'); }, Failure::missingInput},
        {"empty text", [](auto& j) { j.input->text.clear(); }, Failure::missingInput},
        {"other fingerprint", [](auto& j) { j.input->fingerprint = QString(64, u'b'); }, Failure::missingInput},
        {"other bookmark", [](auto& j) { j.input->bookmarkID = macB; }, Failure::missingInput},
        {"no input", [](auto& j) { j.input.reset(); }, Failure::missingInput},
        {"completed without input",
         [](auto& j) {
             // Two reasons for refusal apply here, and invalidState is the one reported. The state
             // is thus judged before the input, which matters because a completed job has normally
             // lost its input.
             j.input.reset();
             j.state = CompanionJobState::completed;
         },
         Failure::invalidState},
        {"cancelled", [](auto& j) { j.state = CompanionJobState::cancelled; }, Failure::invalidState},
        {"failed", [](auto& j) { j.state = CompanionJobState::failed; }, std::nullopt},
    };
    for (const Case& testCase : cases) {
        // The rows that succeed leave the job running with a claim. Without a new job, the next
        // row with attemptA would meet that claim instead of the condition it is about.
        job = queuedJob();
        testCase.change(job);
        EXPECT_EQ(claim(), testCase.failure) << testCase.name;
    }
}

TEST_F(CompanionTransitionTest, ClaimReplacesAnotherAttemptButNotTheSame)
{
    claimed();
    // The control moves from 3 to 5, so the repeated claim differs from the held one in its
    // number. It is refused all the same, because attemptA already holds the job. A different
    // attempt takes over the running job and records 5.
    control = controlSelecting(macA, 5);
    EXPECT_EQ(claim(attemptA), Failure::staleClaim);
    EXPECT_EQ(claim(operationA), std::nullopt);
    EXPECT_EQ(job.claim, (CompanionClaim{requestA, operationA, 5}));
}

TEST_F(CompanionTransitionTest, ClaimNeedsTheActiveMac)
{
    // The control is rebuilt after each refusal so that one condition at a time is broken. Here no
    // approval is left at all.
    control.pairingApproval.reset();
    EXPECT_EQ(claim(), Failure::notSelectedMac);
    control = controlSelecting(macA, 3);
    control.pairingApproval->macID = macB;
    EXPECT_EQ(claim(), Failure::notSelectedMac);
    control = controlSelecting(macA, 3);
    // The approval names the right Mac here, so the differing ownerGeneration alone is enough for
    // the refusal.
    control.pairingApproval->ownerGeneration = 2;
    EXPECT_EQ(claim(), Failure::notSelectedMac);
    // This control selects macB, while the fixture's claim is still made on behalf of macA.
    control = controlSelecting(macB, 3);
    EXPECT_EQ(claim(), Failure::notSelectedMac);
}

TEST_F(CompanionTransitionTest, CancelledHeadSupersedesBeforeExpiry)
{
    // The lease has to be taken while the head is still current, since no claim can be had after
    // the cancellation.
    const CompanionClaim lease = claimed();
    head.cancelled = true;
    // One second past the deadline both superseded and expired would be true. Getting superseded
    // from claim and complete alike shows that the head is judged before the clock.
    now = job.expiresAt.addingSeconds(1);
    EXPECT_EQ(claim(operationA), Failure::superseded);
    EXPECT_EQ(complete(lease, validResult()), Failure::superseded);
    head = currentHead();
    // The head isn't cancelled now but points to another request, which supersedes this job just
    // as well. The clock is still past the deadline, so the same order of checks holds here.
    head.currentRequestID = macB;
    EXPECT_EQ(claim(operationA), Failure::superseded);
}

TEST_F(CompanionTransitionTest, CompleteAppliesTheStoredResultRules)
{
    // One lease serves every row and the final success, which works only because a refused
    // completion leaves the job running with its claim.
    const CompanionClaim lease = claimed();
    struct Case {
        const char* name;
        std::function<void(CompanionResult&)> change;
        std::optional<Failure> failure;
    };
    // Each row spoils one member of an otherwise valid result. Blank text is refused like overlong
    // text, and dropping the tags alone makes the result invalid too.
    const std::vector<Case> cases{
        {"1201 characters", [](auto& r) { r.text = QString(1201, u's'); }, Failure::invalidResult},
        {"blank text", [](auto& r) { r.text = QStringLiteral(" \n\t"); }, Failure::invalidResult},
        // Untrimmed text over the limit would be refused by every reader once stored.
        {"1200 padded", [](auto& r) { r.text = QStringLiteral(" \n") + QString(1200, u's') + u' '; },
         Failure::invalidResult},
        {"empty model revision", [](auto& r) { r.modelRevision.clear(); }, Failure::invalidResult},
        {"model revision of 129", [](auto& r) { r.modelRevision = QString(129, u'm'); }, Failure::invalidResult},
        {"other request", [](auto& r) { r.requestID = macB; }, Failure::invalidResult},
        {"other fingerprint", [](auto& r) { r.fingerprint = QString(64, u'c'); }, Failure::invalidResult},
        {"partial classification", [](auto& r) { r.tags.reset(); }, Failure::invalidResult},
    };
    for (const Case& testCase : cases) {
        CompanionResult result = validResult();
        testCase.change(result);
        EXPECT_EQ(complete(lease, result), testCase.failure) << testCase.name;
    }

    // Exactly 1200 characters are accepted, one fewer than the first refused row. This is the only
    // completion in the test that changes the job.
    EXPECT_EQ(complete(lease, validResult(QString(1200, u's'))), std::nullopt);
    EXPECT_EQ(job.state, CompanionJobState::completed);
    // Completion drops the input but keeps the claim, so the stored job still tells which attempt
    // finished it. The head is used for the checks and stays as it was.
    EXPECT_EQ(job.claim, lease);
    EXPECT_FALSE(job.input);
    EXPECT_EQ(head, currentHead());
}

TEST_F(CompanionTransitionTest, CompleteRefusesAStaleClaim)
{
    const CompanionClaim lease = claimed();
    control = controlSelecting(macA, 4);  // re-paired since the claim
    // The lease carries 3 and the control now says 4, so the lease no longer counts although the
    // job itself still holds it.
    EXPECT_EQ(complete(lease, validResult()), Failure::staleClaim);
    // Going back to 3 removes the first reason, so the next refusal can come only from operationA,
    // an attempt that never claimed the job.
    control = controlSelecting(macA, 3);
    EXPECT_EQ(complete(CompanionClaim{requestA, operationA, 3}, validResult()), Failure::staleClaim);
    // As with claiming, the deadline itself is too late. The lease fits in all its parts here, so
    // the time is what refuses it.
    now = job.expiresAt;
    EXPECT_EQ(complete(lease, validResult()), Failure::expired);
}

TEST_F(CompanionTransitionTest, CancelMarksTheHeadOnce)
{
    CompanionTransition::cancel(job, head, requestA);
    EXPECT_EQ(head.generation, 1);
    EXPECT_TRUE(head.cancelled);
    EXPECT_EQ(job.state, CompanionJobState::cancelled);
    EXPECT_FALSE(job.input);
    // Repeating the cancellation is accepted and changes nothing: the generation stays at 1
    // instead of going to 2. A caller that doesn't know whether its first call went through can
    // therefore repeat it.
    CompanionTransition::cancel(job, head, requestA);
    EXPECT_EQ(head.generation, 1);
    EXPECT_EQ(job.state, CompanionJobState::cancelled);

    // Both records are replaced because the cancellation changed both. The refusal below then
    // stems from macB not being the head's request, not from the earlier cancellation.
    job = queuedJob();
    head = currentHead();
    EXPECT_EQ(refusal([&] { CompanionTransition::cancel(job, head, macB); }), Failure::superseded);
}

TEST_F(CompanionTransitionTest, CancelAtTheLargestGeneration)
{
    // Cancelling raises the generation by one, and raising the largest qint64 would be signed
    // overflow, which is undefined in C++. The call refuses instead, before touching the job or
    // the head.
    head.generation = std::numeric_limits<qint64>::max();
    const CompanionJob jobBefore = job;
    const CompanionHead headBefore = head;
    EXPECT_EQ(refusal([&] { CompanionTransition::cancel(job, head, requestA); }), Failure::invalidState);
    EXPECT_EQ(job, jobBefore);
    EXPECT_EQ(head, headBefore);

    // A head that is already cancelled needs no further step of the generation, so the same
    // largest value is no obstacle and the job is still cancelled.
    head.cancelled = true;
    CompanionTransition::cancel(job, head, requestA);
    EXPECT_EQ(head.generation, std::numeric_limits<qint64>::max());
    EXPECT_EQ(job.state, CompanionJobState::cancelled);
}

TEST_F(CompanionTransitionTest, CancelOfACompletedJob)
{
    // The job is taken through a real claim and completion first. A completed job can still be
    // cancelled, and it keeps the claim it was completed under.
    const CompanionClaim lease = claimed();
    CompanionTransition::complete(job, head, control, macA, lease, validResult(), now);
    job.input = queuedJob().input;  // even a stray input goes
    CompanionTransition::cancel(job, head, requestA);
    EXPECT_EQ(job.state, CompanionJobState::cancelled);
    EXPECT_FALSE(job.input);
    EXPECT_EQ(job.claim, lease);
}

TEST_F(CompanionTransitionTest, FailNeedsTheHeldClaim)
{
    // The claim looks right but the queued job holds none yet, so there is nothing to fail.
    EXPECT_EQ(refusal([&] {
                  CompanionTransition::fail(job, CompanionClaim{requestA, attemptA, 3}, now);
              }),
              Failure::staleClaim);
    const CompanionClaim lease = claimed();
    // The claim has to match as a whole: first the attempt differs, then only the number, 2
    // instead of 3. Both are refused, so an overtaken attempt can't fail the work of its
    // successor.
    EXPECT_EQ(refusal([&] {
                  CompanionTransition::fail(job, CompanionClaim{requestA, operationA, 3}, now);
              }),
              Failure::staleClaim);
    EXPECT_EQ(refusal([&] {
                  CompanionTransition::fail(job, CompanionClaim{requestA, attemptA, 2}, now);
              }),
              Failure::staleClaim);

    // Working on a copy keeps the failed job at hand for the second half, after the original has
    // been claimed again.
    CompanionJob beforeExpiry = job;
    CompanionTransition::fail(beforeExpiry, lease, now);
    EXPECT_EQ(beforeExpiry.state, CompanionJobState::failed);
    // Before the deadline the input is kept, since a new attempt needs it to claim the job.
    EXPECT_TRUE(beforeExpiry.input);
    EXPECT_EQ(beforeExpiry.claim, lease);
    // A failed job can be claimed again by a new attempt.
    job = beforeExpiry;
    EXPECT_EQ(claim(operationA), std::nullopt);

    CompanionJob afterExpiry = beforeExpiry;
    // Only the state has to be set back, because failing left the claim in place and the lease
    // still fits.
    afterExpiry.state = CompanionJobState::running;
    // At the deadline a failure isn't refused, as a completion would be. The job ends as expired
    // and loses its input, so no attempt can take it up again.
    CompanionTransition::fail(afterExpiry, lease, afterExpiry.expiresAt);
    EXPECT_EQ(afterExpiry.state, CompanionJobState::expired);
    EXPECT_FALSE(afterExpiry.input);
}

TEST(CompanionRetentionTest, ExpiresOpenJobsAndDropsFinishedInputs)
{
    CompanionJob failed = queuedJob();
    failed.state = CompanionJobState::failed;
    // One second before the deadline a failed job comes back unchanged, input included, because it
    // may still be claimed.
    const Date before = Date(failed.expiresAt.secondsSinceReferenceDate - 1);
    EXPECT_EQ(CompanionRetention::applied(failed, before), failed);

    CompanionJob completed = queuedJob();
    completed.state = CompanionJobState::completed;
    // A completed job loses its input whatever the time is, and its state stays as it was.
    const CompanionJob kept = CompanionRetention::applied(completed, before);
    EXPECT_EQ(kept.state, CompanionJobState::completed);
    EXPECT_FALSE(kept.input);

    // The deadline itself already expires an open job, which matches the boundary used for claims.
    // The record without input is still one that may be stored.
    const CompanionJob expired = CompanionRetention::applied(queuedJob(), queuedJob().expiresAt);
    EXPECT_EQ(expired.state, CompanionJobState::expired);
    EXPECT_FALSE(expired.input);
    EXPECT_TRUE(expired.isValidStoredRecord());
}

}  // namespace
}  // namespace pellora
