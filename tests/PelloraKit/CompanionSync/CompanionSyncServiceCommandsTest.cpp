/*
 * Drives the commands of the sync service against the fake transport: submitting and cancelling
 * jobs, changing the control, and selecting or disconnecting a Mac. A test puts records into the
 * fake zone, performs a command, and then looks at the stored records, the saved batches and the
 * cache. A command whose precondition no longer holds ends without an error and without a save,
 * while exhausted counters, failed calls and lasting conflicts reach the caller as exceptions.
 * Fetch and save counts add up over a whole test, so later expectations include the earlier
 * commands.
 */
#include "CompanionSyncServiceFixture.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"

#include <limits>

namespace pellora {
namespace {

using namespace test;
using Kind = CompanionTransportFailure::Case;
using Operation = FakeCompanionTransport::Operation;
// A revision or generation at this value cannot be raised by one without signed overflow, so a
// command that needs the next number has to refuse.
constexpr qint64 maximum = std::numeric_limits<qint64>::max();

class CompanionSyncServiceCommandsTest : public CompanionSyncServiceFixture {
protected:
    // Control selecting macA (generation 3) without device context, and a bookmark without a head.
    void SetUp() override { transport.put(controlSelecting()); }

    // `expected` is the request the bookmark's head should name at the moment of submitting;
    // leaving it out says that no head is expected yet.
    CompanionCommand submitOf(CompanionJob job, std::optional<QUuid> expected = std::nullopt)
    {
        return CompanionCommand::submit(std::move(job), expected);
    }
};

TEST_F(CompanionSyncServiceCommandsTest, SubmitWritesTheJobAsTheBookmarksCurrentRequest)
{
    const CompanionJob job = jobOf(std::nullopt);
    perform(submitOf(job));
    EXPECT_EQ(transport.stored<CompanionJob>(jobKey(requestA)), job);
    const CompanionHead head = *transport.stored<CompanionHead>(headKey(bookmarkA));
    // The first head of a bookmark starts at generation 1, with no last result.
    EXPECT_EQ(head, CompanionHead::make(bookmarkA, requestA, 1, std::nullopt, false));
    // The control is part of the same single save as the head and the job, and its revision goes
    // from 0 to 1 although none of its settings change.
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->revision, 1);
    ASSERT_EQ(transport.saveCount(), 1);
    EXPECT_EQ(transport.savedBatches[0][2].tag(), std::nullopt);  // the job is always new
    EXPECT_EQ(store.cache().jobs.size(), 1u);

    // Performing the same submit again is harmless: the head already names this request, so it
    // counts as done even though the command expected no head.
    const std::size_t saves = transport.saveCount();
    perform(submitOf(job));  // already current
    EXPECT_EQ(transport.saveCount(), saves);
}

TEST_F(CompanionSyncServiceCommandsTest, SubmitTakesOverTheLastResultOfAHeadThatWasNotCancelled)
{
    const QUuid lastResult = uuid("9C9C9C9C-0000-4000-8000-00000000009C");
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        transport.put(CompanionHead::make(bookmarkA, requestB, 7, lastResult, cancelled));
        // Each round needs a new request id, because the job of the first round stays in the zone
        // and a job that exists already makes a submit stale.
        const CompanionJob job = jobOf(std::nullopt, Uuid::random());
        perform(submitOf(job, requestB));
        const CompanionHead head = *transport.stored<CompanionHead>(headKey(bookmarkA));
        EXPECT_EQ(head.currentRequestID, job.requestID);
        // The new head continues the numbering of the one it replaces, 7 + 1.
        EXPECT_EQ(head.generation, 8);
        // The earlier result stays reachable while the new job runs, unless the replaced head had
        // been cancelled.
        EXPECT_EQ(head.lastResultID, cancelled ? std::nullopt : std::optional(lastResult));
        EXPECT_FALSE(head.cancelled);
    }
}

TEST_F(CompanionSyncServiceCommandsTest, AStaleSubmitOnlyRefreshesTheCache)
{
    CompanionJob running = jobOf(std::nullopt);
    running.state = CompanionJobState::running;
    CompanionJob noInput = jobOf(std::nullopt);
    noInput.input.reset();
    CompanionJob expired = jobOf(std::nullopt);
    // Equal to the time of the command, which already counts as expired.
    expired.expiresAt = at(0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        CompanionCommand command;
        // Whether the command gets as far as asking the server. The first three cases can be
        // refused from the job alone; the others need the fetched control, head or job.
        bool fetches;
    };
    CompanionJob otherTarget = jobOf(phoneD);
    otherTarget.input->targetMacID = macB;
    CompanionJob noTarget = jobOf(phoneD);
    noTarget.input->targetMacID.reset();
    CompanionJob oldGeneration = jobOf(phoneD);
    oldGeneration.input->ownerGeneration = 2;
    CompanionControl otherApproval = controlSelecting();
    // The approval is moved to generation 2 while the job stays at 3, so the selected Mac matches
    // and the generation does not.
    otherApproval.pairingApproval->ownerGeneration = 2;
    const Case cases[] = {
        {"running job", [] {}, submitOf(running), false},
        {"job without input", [] {}, submitOf(noInput), false},
        {"job expired at now", [] {}, submitOf(expired), false},
        {"no Mac selected", [&] { transport.put(CompanionControl{}); }, submitOf(jobOf(std::nullopt)), true},
        {"approval of another generation", [&] { transport.put(otherApproval); }, submitOf(jobOf(std::nullopt)), true},
        {"another phone", [&] { transport.put(phoneControl(phoneD)); }, submitOf(jobOf(phoneE)), true},
        {"another target Mac", [&] { transport.put(phoneControl(phoneD)); }, submitOf(otherTarget), true},
        {"no target Mac", [&] { transport.put(phoneControl(phoneD)); }, submitOf(noTarget), true},
        {"older owner generation", [&] { transport.put(phoneControl(phoneD)); }, submitOf(oldGeneration), true},
        {"a head where none was expected", [&] { transport.put(headFor(bookmarkA, requestB)); },
         submitOf(jobOf(std::nullopt)), true},
        {"a head of another request", [&] { transport.put(headFor(bookmarkA, requestB)); },
         submitOf(jobOf(std::nullopt), requestC), true},
        {"no head where one was expected", [] {}, submitOf(jobOf(std::nullopt), requestB), true},
        {"the job exists already", [&] { transport.put(jobOf(std::nullopt)); }, submitOf(jobOf(std::nullopt)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport.records.clear();
        // The usual control goes in before the case is arranged, so that a case can replace it.
        transport.put(controlSelecting());
        c.arrange();
        // With an empty cache, a control found there afterwards must come from this case's fetch.
        store.resetCache();
        const int fetches = transport.fetchCount();
        perform(c.command);
        EXPECT_EQ(transport.saveCount(), 0);
        EXPECT_EQ(transport.fetchCount() - fetches, c.fetches ? 1 : 0);
        EXPECT_EQ(store.cache().control.has_value(), c.fetches);
    }
    // Without a device context in the control, the phone checks are skipped.
    transport.records.clear();
    transport.put(controlSelecting());
    // The job aims at macB while macA is selected. The same job was refused above, when the
    // control carried phone D's context.
    perform(submitOf(otherTarget));
    EXPECT_EQ(transport.saveCount(), 1);
}

TEST_F(CompanionSyncServiceCommandsTest, CancelMarksTheHeadAndTheJob)
{
    transport.put(currentHead());
    transport.put(jobOf(std::nullopt));
    perform(CompanionCommand::cancel(bookmarkA, requestA));
    const CompanionJob job = *transport.stored<CompanionJob>(jobKey(requestA));
    EXPECT_EQ(job.state, CompanionJobState::cancelled);
    // A cancelled job gives up its input, so the article text does not stay in the zone.
    EXPECT_FALSE(job.input);
    EXPECT_TRUE(transport.stored<CompanionHead>(headKey(bookmarkA))->cancelled);
    EXPECT_EQ(transport.stored<CompanionHead>(headKey(bookmarkA))->generation, 1);
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->revision, 1);
    // The job comes first in the batch.
    EXPECT_EQ(transport.savedBatches[0][0].value.recordKey(), jobKey(requestA));

    perform(CompanionCommand::cancel(bookmarkA, requestA));  // already cancelled
    perform(CompanionCommand::cancel(bookmarkA, requestB));  // no longer current
    EXPECT_EQ(transport.saveCount(), 1);
}

TEST_F(CompanionSyncServiceCommandsTest, CancelWithoutAJobRecordStillCancelsTheHead)
{
    transport.put(CompanionHead::make(bookmarkA, requestA, 4, std::nullopt, false));
    perform(CompanionCommand::cancel(bookmarkA, requestA));
    // Cancelling raises the head's generation from 4 to 5 and keeps its current request.
    EXPECT_EQ(transport.stored<CompanionHead>(headKey(bookmarkA)),
              CompanionHead::make(bookmarkA, requestA, 5, std::nullopt, true));
    // Two records instead of the three of a cancel with a job: no job is made up for the missing
    // one.
    EXPECT_EQ(transport.savedBatches.at(0).size(), 2u);
}

TEST_F(CompanionSyncServiceCommandsTest, CountersAtTheirLimitFailBeforeAnySave)
{
    CompanionControl limit = controlSelecting();
    limit.revision = maximum;
    transport.put(limit);
    EXPECT_EQ(transportFailureOf([&] {
                  // The expected revision equals the stored one, so the command passes the
                  // revision check and fails on the increment.
                  perform(CompanionCommand::SetAutomatic{true, maximum});
              }),
              failureOf(Kind::invalidRecord));
    EXPECT_EQ(transportFailureOf([&] { perform(submitOf(jobOf(std::nullopt))); }), failureOf(Kind::invalidRecord));

    transport.put(controlSelecting());
    // Now the head is at the limit and there is no job, so the service itself refuses with
    // invalidRecord.
    transport.put(CompanionHead::make(bookmarkA, requestA, maximum, std::nullopt, false));
    EXPECT_EQ(transportFailureOf([&] { perform(CompanionCommand::cancel(bookmarkA, requestA)); }),
              failureOf(Kind::invalidRecord));
    // Once the job exists, the cancel transition meets the exhausted head first, and the error is
    // a transition failure instead.
    transport.put(jobOf(std::nullopt));
    EXPECT_EQ(transitionFailureOf([&] { perform(CompanionCommand::cancel(bookmarkA, requestA)); }),
              CompanionTransitionFailure::Case::invalidState);
    // Submitting also has to raise the generation of the head it replaces; the expected request
    // matches, so the counter is what stops it.
    transport.put(CompanionHead::make(bookmarkA, requestB, maximum, std::nullopt, false));
    EXPECT_EQ(transportFailureOf([&] { perform(submitOf(jobOf(std::nullopt, requestC), requestB)); }),
              failureOf(Kind::invalidRecord));

    // Disconnecting needs the next owner generation, which is a separate counter from the
    // revision.
    CompanionControl generationLimit = controlSelecting(macA, maximum);
    transport.put(generationLimit);
    EXPECT_EQ(transportFailureOf([&] {
                  perform(CompanionCommand::DisconnectMac{macA, maximum});
              }),
              failureOf(Kind::invalidRecord));
    // Covers every command above: each one failed before anything was sent.
    EXPECT_EQ(transport.saveCount(), 0);
}

TEST_F(CompanionSyncServiceCommandsTest, SetAutomaticOnAnEmptyZoneCreatesTheControl)
{
    transport.records.clear();
    // Revision 0 stands for a control that does not exist yet. Automatic mode dates from the time
    // of the command, here T + 5.
    perform(CompanionCommand::SetAutomatic{true, 0}, 5);
    CompanionControl expected;
    expected.revision = 1;
    expected.automaticEnabled = true;
    expected.automaticSince = at(5);
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey), expected);
    EXPECT_EQ(transport.savedBatches.at(0).at(0).tag(), std::nullopt);
    EXPECT_EQ(store.cache().control, expected);

    perform(CompanionCommand::SetAutomatic{false, 1});
    expected.revision = 2;
    expected.automaticEnabled = false;
    // Switching off also clears the start time, so a later start cannot inherit it.
    expected.automaticSince.reset();
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey), expected);
}

TEST_F(CompanionSyncServiceCommandsTest, ControlChangesNeedTheExpectedRevision)
{
    perform(CompanionCommand::SetAutomatic{true, 1});   // another revision
    perform(CompanionCommand::SetAutomatic{false, 0});  // already off
    perform(CompanionCommand::SetLanguage{QStringLiteral("en"), 4});
    EXPECT_EQ(transport.saveCount(), 0);
    // The three refused commands still left the fetched control in the cache.
    EXPECT_EQ(store.cache().control, controlSelecting());

    perform(CompanionCommand::SetLanguage{QStringLiteral("en"), 0});
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->language, QStringLiteral("en"));
    // Revision 1 is the right one now, so the equal value is what prevents a second save.
    perform(CompanionCommand::SetLanguage{QStringLiteral("en"), 1});  // already set
    EXPECT_EQ(transport.saveCount(), 1);
}

TEST_F(CompanionSyncServiceCommandsTest, DisconnectRetriesConflictsUpToThreeSaves)
{
    // Two saves fail and the third goes through. Failed saves are counted too.
    transport.failConflicts(2);
    perform(CompanionCommand::DisconnectMac{macA, 3});
    EXPECT_EQ(transport.saveCount(), 3);
    const CompanionControl control = *transport.stored<CompanionControl>(controlKey);
    EXPECT_EQ(control.selectedMacID, std::nullopt);
    EXPECT_EQ(control.pairingApproval, std::nullopt);
    EXPECT_EQ(control.ownerGeneration, 4);
    // Despite three attempts the revision rises once, as the failed ones leave no trace in the
    // stored control.
    EXPECT_EQ(control.revision, 1);

    // The first half removed the selection, so it is restored for the run in which all three saves
    // conflict and the last conflict is thrown.
    transport.put(controlSelecting());
    transport.failConflicts(3);
    EXPECT_EQ(transportFailureOf([&] {
                  perform(CompanionCommand::DisconnectMac{macA, 3});
              }),
              failureOf(Kind::conflict));
    EXPECT_EQ(transport.saveCount(), 6);
}

TEST_F(CompanionSyncServiceCommandsTest, DisconnectOfAMacNoLongerSelectedRefreshesTheControl)
{
    // Called directly, disconnecting a Mac that is not selected throws. The same request sent as a
    // command below is settled quietly.
    EXPECT_THROW(awaitTask(service.disconnectMac(macB, 3, {})), CompanionPairingFailure);
    perform(CompanionCommand::DisconnectMac{macA, 2});
    perform(CompanionCommand::DisconnectMac{macB, 3});
    EXPECT_EQ(transport.saveCount(), 0);
    EXPECT_EQ(store.cache().control, controlSelecting());
}

TEST_F(CompanionSyncServiceCommandsTest, SelectMacIsSettledWithoutAnyCall)
{
    // Performing this command neither selects macB nor reads the control.
    perform(CompanionCommand::SelectMac{macB, 3});
    EXPECT_EQ(transport.fetchCount() + transport.saveCount(), 0);
}

TEST_F(CompanionSyncServiceCommandsTest, RefreshControlFollowsTheServer)
{
    EXPECT_EQ(awaitTask(service.refreshControl({})), controlSelecting());
    EXPECT_EQ(store.cache().control, controlSelecting());
    transport.remove(controlKey);
    // A missing record gives the caller a default control, but the cache holds no control at all,
    // so the two cases stay distinguishable there.
    EXPECT_EQ(awaitTask(service.refreshControl({})), CompanionControl{});
    EXPECT_EQ(store.cache().control, std::nullopt);
}

TEST_F(CompanionSyncServiceCommandsTest, ErrorsPassUnchangedAndNothingIsMergedAfterAFailedSave)
{
    // The delay of 4 must come through with the error.
    transport.fail(Operation::save, CompanionTransportFailure::retryAfter(4));
    EXPECT_EQ(transportFailureOf([&] {
                  perform(CompanionCommand::SetAutomatic{true, 0});
              }),
              CompanionTransportFailure::retryAfter(4));
    // The fetch before the failed save did succeed, yet its control is not cached. A stale
    // command, by contrast, does refresh the cache.
    EXPECT_EQ(store.cache().control, std::nullopt);
    transport.fail(Operation::fetch, failureOf(Kind::accountUnavailable));
    EXPECT_EQ(transportFailureOf([&] {
                  perform(CompanionCommand::SetAutomatic{true, 0});
              }),
              failureOf(Kind::accountUnavailable));
}

}  // namespace
}  // namespace pellora
