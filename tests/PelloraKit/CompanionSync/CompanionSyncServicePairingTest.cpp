/*
 * Plays both sides of pairing against the in-memory transport. A Mac publishes its status with a
 * short-lived challenge, a typed code is matched against the statuses in the change feed, and
 * approving the resulting candidate selects that Mac in the control. The candidate links the last
 * two steps, since it carries the operation ID and the expected generation that the approval is
 * checked with. Further tests cover expiry, conflicts, the page limit of the feed and the
 * publishing of a phone's device context.
 */
#include "CompanionSyncServiceFixture.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"

namespace pellora::test {
namespace {

using Pairing = CompanionPairingFailure::Case;
using Kind = CompanionTransportFailure::Case;

// Reduces a thrown pairing failure to its case, so that a test can compare it directly; transport
// failures are checked through a separate helper.
template <typename Body>
std::optional<Pairing> pairingFailureOf(Body body)
{
    return thrownError<CompanionPairingFailure>(body, &CompanionPairingFailure::errorCase);
}

// These calls take no time argument. The service reads the fixture's clock, so a test moves that
// clock to issue or expire a challenge.
class CompanionSyncServicePairingTest : public CompanionSyncServiceFixture {
protected:
    CompanionStatus publish(const QUuid& mac = macA, const QString& name = QStringLiteral("Study"))
    {
        return awaitTask(service.updateControl(mac, name, QStringLiteral("ready"), {}));
    }
    CompanionPairingCandidate candidateFor(const QString& code)
    {
        return awaitTask(service.pairingCandidate(code, {}));
    }
    void approve(const CompanionPairingCandidate& candidate, std::optional<CompanionDeviceContext> context = {})
    {
        awaitTask(service.approvePairing(candidate, std::move(context), {}));
    }
    // "ABCDE-fghjk" style: hyphenated, spaced and lower case.
    static QString typed(const QString& code)
    {
        // Only the first five characters are lowered: ABCDEFGHJK becomes abcde-FGHJK with a space
        // at either end. A lookup has to undo case, hyphen and spaces alike.
        return QStringLiteral(" ") + code.left(5).toLower() + QStringLiteral("-") + code.mid(5) + QStringLiteral(" ");
    }
};

TEST_F(CompanionSyncServicePairingTest, PublishingTheStatusCreatesTheControlAndCutsTheName)
{
    clock.setNow(at(1));
    const CompanionStatus status = publish(macA, QString(81, u'n'));
    // A name over 80 characters is cut and not refused: 81 go in and 80 are stored.
    EXPECT_EQ(status.displayName, QString(80, u'n'));
    EXPECT_EQ(status.lastResponseAt, at(1));
    ASSERT_TRUE(status.pairingChallenge);
    EXPECT_EQ(status.pairingChallenge->issuedAt, at(1));
    // A challenge lasts 300 seconds from its issue, so one issued at 1 ends at 301.
    EXPECT_EQ(status.pairingChallenge->expiresAt, at(301));
    ASSERT_EQ(transport.saveCount(), 1);
    const CompanionTransport::Records& batch = transport.savedBatches.back();
    EXPECT_EQ(keyOf(batch[0].value), controlKey);
    // The control did not exist before, so it is saved without a tag, in the same batch as the
    // status.
    EXPECT_EQ(batch[0].tag(), std::nullopt);
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey), CompanionControl{});
    EXPECT_EQ(transport.stored<CompanionStatus>(statusKey(macA)), status);

    // Each call replaces the challenge.
    const CompanionStatus again = publish();
    EXPECT_NE(again.pairingChallenge->nonce, status.pairingChallenge->nonce);
}

// Moves the fixture's clock one second on at every reading, so that each reading shows.
class TickingClock final : public Clock {
public:
    // Keeps a reference, so the base clock must outlive this one, and moving the base also moves
    // what is read here.
    explicit TickingClock(ManualClock& base) : base_(base) {}
    Date now() const override
    {
        // The time is taken before the step, so the first reading after setting the clock to 50
        // gives 50 and the next gives 51.
        const Date read = base_.now();
        base_.advance(1);
        return read;
    }

private:
    ManualClock& base_;
};

TEST_F(CompanionSyncServicePairingTest, TheStatusReadsTheClockTwiceOnceFetched)
{
    TickingClock ticking(clock);
    // A second service shares the transport and store but reads the ticking clock; the fixture's
    // own service keeps the manual one.
    CompanionSyncService reading(transport, store, ticking, monotonic);
    // The clock jumps to 50 once the fetch is done. A status time of 50 therefore proves that no
    // earlier reading was used, and the challenge takes the second reading, 51, and ends at 351.
    transport.afterNextFetch = [&] { clock.setNow(at(50)); };
    const CompanionStatus status
        = awaitTask(reading.updateControl(macA, QStringLiteral("Mac"), QStringLiteral("ready"), {}));
    EXPECT_EQ(status.lastResponseAt, at(50));
    ASSERT_TRUE(status.pairingChallenge);
    EXPECT_EQ(status.pairingChallenge->issuedAt, at(51));
    EXPECT_EQ(status.pairingChallenge->expiresAt, at(351));
}

TEST_F(CompanionSyncServicePairingTest, AnEmptyDisplayNameIsRefusedAndNothingIsStored)
{
    EXPECT_EQ(transportFailureOf([&] { publish(macA, QString()); }), failureOf(Kind::invalidRecord));
    // The control must be absent too: the name is refused before the batch that would create it is
    // saved.
    EXPECT_TRUE(transport.records.empty());
    EXPECT_EQ(store.cache().statuses.value_or(std::vector<CompanionStatus>{}).size(), 0u);
}

TEST_F(CompanionSyncServicePairingTest, TheActiveMacDoesNotPublishAChallenge)
{
    transport.put(controlSelecting(macA));
    EXPECT_EQ(pairingFailureOf([&] { publish(); }), Pairing::ownerChanged);
    EXPECT_EQ(transport.saveCount(), 0);
    // Selected without a matching approval: not active, so it may publish.
    CompanionControl unapproved = controlSelecting(macA);
    // The approval's generation no longer matches the control's. Being selected is not enough to
    // be active, so this Mac can still offer itself for pairing.
    unapproved.pairingApproval->ownerGeneration = 2;
    transport.put(unapproved);
    publish();
    EXPECT_EQ(transport.saveCount(), 1);
}

TEST_F(CompanionSyncServicePairingTest, ATypedCodeFindsTheMacAndTheApprovalSelectsIt)
{
    const CompanionStatus status = publish();
    const CompanionPairingCandidate candidate = candidateFor(typed(status.pairingChallenge->code));
    EXPECT_EQ(candidate.status, status);
    // The candidate remembers the generation it saw, 0 for a new control, and the approval raises
    // it to 1.
    EXPECT_EQ(candidate.expectedGeneration, 0);
    EXPECT_EQ(candidate.accountScope, QStringLiteral("_scope"));
    EXPECT_TRUE(store.cache().token == std::nullopt);  // the feed read touched no stored token

    approve(candidate, deviceContextFor(phoneD));
    const CompanionControl control = *transport.stored<CompanionControl>(controlKey);
    EXPECT_EQ(control.activeMacID(), macA);
    EXPECT_EQ(control.ownerGeneration, 1);
    EXPECT_EQ(control.revision, 1);
    EXPECT_EQ(control.pairingApproval->operationID, candidate.operationID);
    EXPECT_EQ(control.deviceContext, deviceContextFor(phoneD));
    // Approval marks the challenge with the operation that used it, which ties the status to the
    // approval in the control.
    EXPECT_EQ(transport.stored<CompanionStatus>(statusKey(macA))->pairingChallenge->consumedBy, candidate.operationID);

    // The same candidate again finds its own approval and writes nothing; an older one fails.
    const int saves = transport.saveCount();
    approve(candidate);
    EXPECT_EQ(transport.saveCount(), saves);
    CompanionPairingCandidate stale = candidate;
    // Only the operation ID differs. Without it the control's approval is not recognised as the
    // candidate's own, and the owner has already moved on from the expected generation 0.
    stale.operationID = operationA;
    EXPECT_EQ(pairingFailureOf([&] { approve(stale); }), Pairing::ownerChanged);
}

TEST_F(CompanionSyncServicePairingTest, CodesThatMatchNoneOrSeveralMacs)
{
    EXPECT_EQ(pairingFailureOf([&] { candidateFor(QStringLiteral("ABCDEFGHI1")); }), Pairing::invalidCode);
    EXPECT_EQ(transport.feedTokens.size(), 0u);  // no code: no network
    const CompanionStatus first = publish(macA);
    // A well-formed code that no Mac offers gives the same failure as a malformed one.
    EXPECT_EQ(pairingFailureOf([&] { candidateFor(QStringLiteral("ZZZZZZZZZZ")); }), Pairing::invalidCode);

    // The copy shares the first Mac's challenge and so its code. With two live matches the service
    // refuses to choose.
    CompanionStatus twin = first;
    twin.macID = macB;
    twin.displayName.reset();
    transport.put(twin);
    EXPECT_EQ(pairingFailureOf([&] { candidateFor(first.pairingChallenge->code); }), Pairing::ambiguousCode);
    // A status deleted later in the feed no longer counts; one without a name pairs as "Mac".
    transport.remove(statusKey(macA));
    const CompanionPairingCandidate candidate = candidateFor(first.pairingChallenge->code);
    EXPECT_EQ(candidate.status.macID, macB);
    // Expired by the clock: no match.
    clock.setNow(at(300));
    EXPECT_EQ(pairingFailureOf([&] { candidateFor(first.pairingChallenge->code); }), Pairing::invalidCode);
}

TEST_F(CompanionSyncServicePairingTest, TheFeedIsReadForAtMostAHundredPages)
{
    const CompanionStatus status = publish();  // the control and the status: two changes
    // With one change per page, the two published records and 98 heads fill exactly 100 pages.
    // Random bookmark IDs keep each head a separate change, and one more pushes the feed past the
    // limit.
    transport.pageSize = 1;
    for (int i = 0; i < 98; ++i)
        transport.put(CompanionHead::make(Uuid::random(), requestA, 0, std::nullopt, false));
    EXPECT_EQ(candidateFor(status.pairingChallenge->code).status.macID, macA);  // exactly 100 pages
    transport.put(CompanionHead::make(Uuid::random(), requestA, 0, std::nullopt, false));
    EXPECT_EQ(transportFailureOf([&] { candidateFor(status.pairingChallenge->code); }),
              failureOf(Kind::temporarilyUnavailable));
}

TEST_F(CompanionSyncServicePairingTest, TheApprovalRetriesOnlyItsWrite)
{
    const CompanionPairingCandidate candidate = candidateFor(publish().pairingChallenge->code);
    const int saves = transport.saveCount();
    // Two conflicts and a success make three saves. The same candidate serves them all, so the
    // code need not be typed again.
    transport.failConflicts(2);
    approve(candidate);
    EXPECT_EQ(transport.saveCount(), saves + 3);
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->activeMacID(), macA);
}

TEST_F(CompanionSyncServicePairingTest, AChallengeThatRunsOutBeforeTheWriteIsRefused)
{
    const CompanionPairingCandidate candidate = candidateFor(publish().pairingChallenge->code);
    const int saves = transport.saveCount();
    // The candidate was found in time, but expiry is checked again on approval, so a valid
    // candidate is no guarantee.
    clock.setNow(at(300));
    EXPECT_EQ(pairingFailureOf([&] { approve(candidate); }), Pairing::expiredOrUsed);
    EXPECT_EQ(transport.saveCount(), saves);
    // Turning the clock back makes the challenge valid again, so the next refusal is due to the
    // context without categories and not to expiry.
    clock.setNow(at(0));
    EXPECT_EQ(transportFailureOf([&] {
                  CompanionDeviceContext invalid = deviceContextFor(phoneD);
                  invalid.categories.clear();
                  approve(candidate, invalid);
              }),
              failureOf(Kind::invalidRecord));
}

TEST_F(CompanionSyncServicePairingTest, ADeviceContextIsPublishedOnceAndNeverReplacesAnotherPhones)
{
    awaitTask(service.publishDeviceContext(deviceContextFor(phoneD), {}));
    EXPECT_EQ(transport.stored<CompanionControl>(controlKey)->revision, 1);
    awaitTask(service.publishDeviceContext(deviceContextFor(phoneD), {}));
    // Publishing an unchanged context saves nothing and leaves the revision alone.
    EXPECT_EQ(transport.saveCount(), 1);
    EXPECT_EQ(store.cache().control->deviceContext, deviceContextFor(phoneD));
    EXPECT_EQ(transportFailureOf([&] { awaitTask(service.publishDeviceContext(deviceContextFor(phoneE), {})); }),
              failureOf(Kind::invalidRecord));

    CompanionDeviceContext changed = deviceContextFor(phoneD);
    changed.language = QStringLiteral("en");
    transport.failConflicts(3);
    EXPECT_EQ(transportFailureOf([&] { awaitTask(service.publishDeviceContext(changed, {})); }),
              failureOf(Kind::conflict));
    // One save from the first publication and three conflicting attempts make four. The repeat and
    // the other phone's refused context added none.
    EXPECT_EQ(transport.saveCount(), 4);
}

}  // namespace
}  // namespace pellora::test
