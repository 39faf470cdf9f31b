/*
 * Checks how a companion session builds its stack, the binding that holds its store and intake,
 * and what becomes of a round when that stack or the session goes away under it. Holds on the fake
 * connector pause a round at a known point, the test swaps the binding or halts the session, and
 * the round is then released and must end without reporting an error. Account losses are fed in
 * directly through the rounds object.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

namespace pellora::test {
namespace {

using State = CompanionConnectionState;

class CompanionSessionStackTest : public SessionFixture {};

TEST_F(CompanionSessionStackTest, ANewStackKeepsOnlyItsAccountsHandoffsAndTheUsersIntakeChoice)
{
    const auto session = phone(phoneD);
    // Two hand-off stores are opened before the session knows its account. Building the stack
    // keeps the one whose name matches the account's scope and drops the other.
    session->handoffStore(QStringLiteral("other"));
    session->handoffStore(QStringLiteral("_scope"));
    // Set before a stack exists, so the choice has to be carried into the new intake when it is
    // built.
    session->setAutomaticOverride(false);
    const auto stack = run(session->ensureBinding());
    ASSERT_TRUE(stack.intake);
    EXPECT_TRUE(stack.intake->locallyDisabled()) << "switched off before the first reload";
    ASSERT_EQ(session->handoffStores().size(), 1u);
    EXPECT_EQ(session->handoffStores().begin()->first, QStringLiteral("_scope"));
    EXPECT_TRUE(QFileInfo(stack.store->destination())
                    .absoluteFilePath()
                    .startsWith(companion() + QLatin1Char('/') + Uuid::text(phoneD) + "/"));
    EXPECT_EQ(run(session->ensureBinding()).id, stack.id) << "an installed stack is never rebuilt";
}

TEST_F(CompanionSessionStackTest, InvalidatingHandoffsWithNothingKnownChangesNothing)
{
    const auto session = phone(phoneD, nullptr, false);
    int notified = 0;
    QObject::connect(session.get(), &CompanionSession::invalidatedSourceScopesChanged, [&] { ++notified; });
    session->invalidateSourceHandoffs();
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(session->handoffStores().empty());

    session->handoffStore(QStringLiteral("_scope"));
    // The scope is now known, so it is invalidated, and it leaves the set again once its store has
    // been emptied.
    session->invalidateSourceHandoffs();
    EXPECT_TRUE(session->invalidatedSourceScopes().empty()) << "emptied, so no longer being discarded";
}

TEST_F(CompanionSessionStackTest, APageOfAReplacedStackEndsTheRoundSilently)
{
    const auto session = phone(phoneD);
    session->setDrivesWorker(true);
    const auto stack = run(session->ensureBinding());
    connector->transport(phoneD).put(CompanionRecord(phoneControl(phoneD)));
    // Pauses the sync pass so that the binding can be replaced in the middle of the round.
    connector->syncScripts[phoneD].hold.armed = true;
    const auto task = session->refresh();
    ASSERT_TRUE(spinUntil([&] { return connector->syncScripts[phoneD].hold.isHeld(); }));
    // The copy keeps the same store and intake. Only the new ID tells the round that its page
    // belongs to a replaced stack.
    auto replaced = stack;
    replaced.id = Uuid::random();
    session->setBinding(replaced);
    connector->syncScripts[phoneD].hold.release();
    run(task.value());
    // The state and key are those of a round still under way: the round stops without setting a
    // result or a failure.
    EXPECT_EQ(session->connectionState(), State::checking);
    EXPECT_EQ(session->messageKey(), QStringLiteral("companion.connecting"));
    EXPECT_FALSE(session->lastSync());
    EXPECT_TRUE(connector->work.empty());
    EXPECT_FALSE(session->cache().control) << "the page was not applied to the session";
}

TEST_F(CompanionSessionStackTest, AHaltDuringTheListingLeavesThePrimaryAsItWas)
{
    const auto main = primary();
    connector->clients = {registered(phoneD)};
    connector->listingHold.armed = true;
    const auto task = main->refresh();
    ASSERT_TRUE(spinUntil([&] { return connector->listingHold.isHeld(); }));
    // Halting while the listing is pending means that the phone it returns must not become a
    // session, and the message key stays as it was.
    main->halt();
    connector->listingHold.release();
    run(task.value());
    EXPECT_TRUE(main->macClientSessions().empty());
    EXPECT_EQ(main->connectionState(), State::stopped);
    EXPECT_EQ(main->messageKey(), QStringLiteral("companion.connecting"));
    EXPECT_FALSE(main->lastSync());
    EXPECT_FALSE(main->refreshTask());
}

TEST_F(CompanionSessionStackTest, AnAccountLossWithoutAStackStillStartsANewLife)
{
    const auto session = phone(phoneD);
    // The second loss finds the session already without an account and must still bring a new
    // epoch and refresh ID.
    for (int loss = 0; loss < 2; ++loss) {
        const QUuid epoch = session->epoch();
        const QUuid refreshID = session->refreshID();
        session->rounds().handleFailure(shareFailure(ShareCompanionTransportFailure::Case::accountUnavailable));
        EXPECT_NE(session->epoch(), epoch);
        EXPECT_NE(session->refreshID(), refreshID);
        EXPECT_EQ(session->connectionState(), State::accountUnavailable);
        EXPECT_EQ(session->messageKey(), QStringLiteral("companion.accountUnavailable"));
    }
    session->rounds().handleFailure(transportFailure(CompanionTransportFailure::Case::conflict));
    EXPECT_EQ(session->connectionState(), State::failed);
    EXPECT_EQ(session->messageKey(), QStringLiteral("companion.retryLater"));
    // The mapping itself does give a share quota error its own key. A cancellation falls back to
    // the retry key.
    EXPECT_EQ(companionMessageKey(shareFailure(ShareCompanionTransportFailure::Case::quotaExceeded)),
              QStringLiteral("companion.quotaExceeded"));
    EXPECT_EQ(companionMessageKey(std::make_exception_ptr(CancellationError())),
              QStringLiteral("companion.retryLater"));

    round(*session);
    EXPECT_EQ(session->connectionState(), State::connected);
}

}  // namespace
}  // namespace pellora::test
