/*
 * Runs the sender against a store in a scratch directory and a fake transport whose answers each
 * test scripts. Intakes are queued in the store, a pass submits those that are due, and the
 * outcome is read back both as the status of each entry and as the sender's combined status for
 * the bookmark. The store, the transport and the manual clock are shared between the test and the
 * sender, so a test can change settings, account or time between passes. Settings must be saved
 * before anything is sent or queried, which SetUp does.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionSender.h"

#include "platform/foundation/ManualClock.h"
#include "tests/fixtures/PelloraShareCore/FakeShareCompanionTransport.h"
#include "tests/fixtures/PelloraShareCore/ShareTransportFixtures.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace pellora::test {
namespace {

using Status = SharedCompanionStore::Status;
using Reason = ShareCompanionTerminal::Reason;
using Case = ShareCompanionTransportFailure::Case;

class ShareCompanionSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShareCompanionSettings settings;
        settings.accountScope = scopeA;
        settings.automaticEnabled = true;
        // The same moment, 20 s before sharing, that intakeOf gives its intakes by default;
        // StatusNeedsTheCurrentSettings relies on the two agreeing.
        settings.automaticSince = Date(sharedAt - 20);
        settings.controlRevision = 5;
        settings.selectedMacID = macM;
        settings.pairingApproved = true;
        settings.selectedMacSupportsIntake = true;
        store.saveSettings(settings);
        // The fake must report the sender's own scope, otherwise a pass ends with
        // accountUnavailable.
        transport->scope = scopeA;
    }
    Status statusOf(const QUuid& id) const
    {
        for (const auto& entry : store.entries(scopeA))
            if (entry.id == id)
                return entry.status;
        // Marks the test as failed without ending it; the value returned afterwards merely
        // satisfies the signature.
        ADD_FAILURE() << "no entry";
        return Status::pending;
    }
    void send(std::optional<QUuid> bookmark = std::nullopt) { awaitTask(sender.sendPending(bookmark, {})); }
    // Builds a scripted answer whose terminal is made from the submitted intake itself, so its
    // digest matches and the sender can accept it.
    static std::function<ShareCompanionSubmission(const ShareCompanionIntake&)> retiredAs(Reason reason)
    {
        return [reason](const ShareCompanionIntake& intake) {
            return ShareCompanionSubmission::retired(terminalOf(intake, reason));
        };
    }

    // Members are constructed in this order and destroyed in reverse: the directory must exist
    // before the store opens its file in it, and the sender is built from the store, the transport
    // and the clock.
    ScratchDirectory scratch;
    ManualClock clock{Date(sharedAt + 100)};
    SharedCompanionStore store{scratch.file(QStringLiteral("store"))};
    std::shared_ptr<FakeShareCompanionTransport> transport = std::make_shared<FakeShareCompanionTransport>();
    ShareCompanionSender sender{store, transport, scopeA, &clock};
    const ShareCompanionIntake first = intakeOf(intakeNumber(1));
    const ShareCompanionIntake second = intakeOf(intakeNumber(2));
    const ShareCompanionIntake third = intakeOf(intakeNumber(3));
};

TEST_F(ShareCompanionSenderTest, OutcomesAreRecordedPerIntake)
{
    for (const auto& intake : {first, second, third})
        store.enqueue(intake);
    // One answer per submission, used in the order in which the intakes were queued.
    transport->answers = {[](const ShareCompanionIntake&) { return ShareCompanionSubmission::accepted(); },
                          retiredAs(Reason::expired), retiredAs(Reason::cancelled)};
    EXPECT_EQ(sender.status(bookmarkB), ShareCompanionSendStatus::pending);
    send();
    EXPECT_EQ(statusOf(first.id()), Status::sent);
    EXPECT_EQ(statusOf(second.id()), Status::completed);  // an expired terminal completes the entry
    EXPECT_EQ(statusOf(third.id()), Status::cancelled);
    // All three intakes belong to the same bookmark, and one sent entry is enough for it to show
    // as sent beside a completed and a cancelled one.
    EXPECT_EQ(sender.status(bookmarkB), ShareCompanionSendStatus::sent);
    // 604800 s is 7 × 86400, counted from the sharing time and not from the pass at sharedAt +
    // 100.
    clock.setNow(Date(sharedAt + 604800));
    EXPECT_EQ(sender.status(bookmarkB), std::nullopt);  // exactly 7 days old: no longer counts as sent
}

TEST_F(ShareCompanionSenderTest, AnEntryCancelledDuringItsSubmissionStaysCancelled)
{
    store.enqueue(first);
    // The cancellation lands while the submission is under way. When the answer arrives, recording
    // it must not turn the cancelled entry into a sent one.
    transport->duringWrite = [&](const ShareCompanionIntake& intake) { store.markCancelled(intake.id(), scopeA); };
    send();
    EXPECT_EQ(statusOf(first.id()), Status::cancelled);
    EXPECT_EQ(transport->submitted.size(), 1u);
}

TEST_F(ShareCompanionSenderTest, FailuresStopThePassAndRecordNothingForTheIntakeAtHand)
{
    for (const auto& intake : {first, second, third})
        store.enqueue(intake);
    // The second answer carries a terminal with a foreign digest. The pass throws there: the first
    // intake keeps its sent status, the second stays pending so that it can be tried again, and
    // the third is not submitted, which leaves two submissions.
    transport->answers = {[](const ShareCompanionIntake&) { return ShareCompanionSubmission::accepted(); },
                          [](const ShareCompanionIntake& intake) {
                              ShareCompanionTerminal foreign = terminalOf(intake);
                              foreign.digest = QString(64, u'0');
                              return ShareCompanionSubmission::retired(foreign);
                          }};
    EXPECT_EQ(shareFailureOf([&] { send(); }), shareFailure(Case::identityConflict));
    EXPECT_EQ(statusOf(first.id()), Status::sent);
    EXPECT_EQ(statusOf(second.id()), Status::pending);
    EXPECT_EQ(statusOf(third.id()), Status::pending);
    EXPECT_EQ(transport->submitted.size(), 2u);

    // Two entries are still pending, so the unchanged count of two shows that the account is
    // checked before anything is submitted.
    transport->scope = QStringLiteral("_userB");
    EXPECT_EQ(shareFailureOf([&] { send(); }), shareFailure(Case::accountUnavailable));
    EXPECT_EQ(transport->submitted.size(), 2u);
}

// Covers both ways of having nothing due, an empty store and a filter that matches no entry.
// Neither may even ask for the account scope.
TEST_F(ShareCompanionSenderTest, NothingDueTouchesNoTransport)
{
    send();
    store.enqueue(first);
    send(intakeNumber(9));  // another bookmark
    EXPECT_EQ(transport->scopeQueries, 0);
    EXPECT_TRUE(transport->submitted.empty());
}

TEST_F(ShareCompanionSenderTest, StatusNeedsTheCurrentSettings)
{
    store.enqueue(first);
    send();
    ASSERT_EQ(sender.status(bookmarkB), ShareCompanionSendStatus::sent);
    // Each change is made alone on settings that yield sent, and undone afterwards. The last moves
    // automaticSince to 10 s before sharing, still earlier than the intake, so the status vanishes
    // because the value no longer equals the intake's own and not because the intake is too old.
    for (const auto& change : std::vector<std::function<void(ShareCompanionSettings&)>>{
             [](auto& s) { s.pairingApproved.reset(); }, [](auto& s) { s.selectedMacSupportsIntake = false; },
             [](auto& s) { s.controlRevision.reset(); }, [](auto& s) { s.automaticSince = Date(sharedAt - 10); }}) {
        ShareCompanionSettings settings = store.loadSettings();
        const ShareCompanionSettings kept = settings;
        change(settings);
        store.saveSettings(settings);
        EXPECT_EQ(sender.status(bookmarkB), std::nullopt);
        store.saveSettings(kept);
    }
}

}  // namespace
}  // namespace pellora::test
