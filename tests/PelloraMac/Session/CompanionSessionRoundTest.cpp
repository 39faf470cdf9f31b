/*
 * Runs whole refresh rounds of companion sessions against the fixture's fake connector and checks
 * what each round leaves behind. A test scripts failures, registered phones or holds on the
 * connector, runs a round directly, through a refresh task or through the heartbeat begun by
 * start(), and then reads the connection state, message key, call counters and child sessions.
 * Phone sessions can borrow the primary's worker, so several tests compare the worker's epoch and
 * its recorded calls to see who touched it. The heartbeat tests move a monotonic clock on by five
 * seconds to bring the next beat.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include <QFile>
#include <QFileInfo>

namespace pellora::test {
namespace {

using State = CompanionConnectionState;

class CompanionSessionRoundTest : public SessionFixture {};

TEST_F(CompanionSessionRoundTest, APhoneRoundEndsAsItsStepsDecide)
{
    // The script runs once the binding exists and just before the round. The fields after it are
    // what the round must leave behind.
    struct Case {
        const char* name;
        std::function<void(FakeConnector&, CompanionSession&)> script;
        State state;
        QString key;
        int workCalls;
        // Compared only when workCalls is not zero, because otherwise there is no recorded call to
        // inspect.
        bool workWithIntake;
        bool bindingKept;
        // True when the round must have changed the session's reload revision.
        bool reloaded;
        int capabilityPublishes;
        bool lastSyncSet;
    };
    // Writes the command straight into the session's store, so the binding must exist by then. The
    // round still ends connected with one capability publish, but makes no worker call although
    // this session drives the worker.
    const auto disconnectQueued = [](FakeConnector& fake, CompanionSession& session) {
        fake.syncScripts[phoneD].skipPass = true;
        session.binding()->store->enqueue(Uuid::random(), CompanionCommand::DisconnectMac{macA, 3});
    };
    // The rows differ in where the round is cut short. A back-off or a quota error in the sync
    // pass comes before the capability publish, so there are no publishes, no worker call and no
    // last sync. A capability failure comes later: unless the account is lost, the worker is still
    // called once, without intake, and the last sync is set.
    const std::vector<Case> cases{
        {"complete", [](FakeConnector&, CompanionSession&) {}, State::connected, "companion.connected", 1, true, true,
         true, 1, true},
        {"backing off", [](FakeConnector& fake, CompanionSession&) { fake.syncScripts[phoneD].backOff = true; },
         State::failed, "companion.retryLater", 0, false, true, false, 0, false},
        {"capability temporarily unavailable",
         [](FakeConnector& fake, CompanionSession&) {
             fake.shareTransport(phoneD).capabilityFailure
                 = shareFailure(ShareCompanionTransportFailure::Case::temporarilyUnavailable);
         },
         State::failed, "companion.retryLater", 1, false, true, true, 1, true},
        {"quota from the sync pass",
         [](FakeConnector& fake, CompanionSession&) {
             fake.syncScripts[phoneD].fails.push_back(transportFailure(CompanionTransportFailure::Case::quotaExceeded));
         },
         State::failed, "companion.quotaExceeded", 0, false, true, true, 0, false},
        {"quota from an intake step",
         [](FakeConnector& fake, CompanionSession&) {
             // The same quota error gives companion.quotaExceeded when the sync pass throws it,
             // but companion.retryLater when an intake step does, and here the round still goes on
             // to the worker.
             fake.shareTransport(phoneD).capabilityFailure
                 = shareFailure(ShareCompanionTransportFailure::Case::quotaExceeded);
         },
         State::failed, "companion.retryLater", 1, false, true, true, 1, true},
        {"account lost in an intake step",
         [](FakeConnector& fake, CompanionSession&) {
             // Of the three capability failures in the table, this one ends the round: the publish
             // was tried once, but the worker is not called, no last sync is set and the binding
             // is dropped.
             fake.shareTransport(phoneD).capabilityFailure
                 = shareFailure(ShareCompanionTransportFailure::Case::accountUnavailable);
         },
         State::accountUnavailable, "companion.accountUnavailable", 0, false, false, true, 1, false},
        {"a disconnect is queued", disconnectQueued, State::connected, "companion.connected", 0, false, true, true, 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one connector, so without the reset the counts and scripted failures of
        // one row would carry over into the next.
        connector->reset();
        const auto main = primary();
        const auto session = phone(phoneD, main->sharedWorker());
        // A phone on a borrowed worker calls it only while it drives it, so without this line no
        // row could expect a worker call.
        session->setDrivesWorker(true);
        // The binding is made before the script, which may dereference it, and before the
        // snapshots below, so that their changes come from the round alone.
        run(session->ensureBinding());
        c.script(*connector, *session);
        const QUuid revision = session->reloadRevision();
        const QUuid epoch = session->epoch();
        const QUuid workEpoch = main->worker().workEpoch();
        round(*session);

        EXPECT_EQ(session->connectionState(), c.state);
        EXPECT_EQ(session->messageKey(), c.key);
        EXPECT_EQ(connector->workCalls(phoneD), c.workCalls);
        if (c.workCalls) {
            EXPECT_EQ(connector->work.back().withIntake, c.workWithIntake);
        }
        EXPECT_EQ(bool(session->binding()), c.bindingKept);
        EXPECT_EQ(session->reloadRevision() != revision, c.reloaded);
        EXPECT_EQ(connector->shareTransport(phoneD).capabilityPublishes, c.capabilityPublishes);
        EXPECT_EQ(session->lastSync().has_value(), c.lastSyncSet);
        // An account loss starts a new life for the session: a new epoch and an empty cache. The
        // worker belongs to the primary, yet its work epoch must change too.
        if (c.state == State::accountUnavailable) {
            EXPECT_NE(session->epoch(), epoch);
            EXPECT_EQ(session->cache(), CompanionCachedPage::empty());
            EXPECT_NE(main->worker().workEpoch(), workEpoch) << "the shared worker's work is cancelled";
        }
        // Picks the rows that failed before the capability step, the back-off and the sync pass
        // quota, and checks that they never got as far as the feed.
        if (c.state == State::failed && !c.lastSyncSet) {
            EXPECT_EQ(connector->shareTransport(phoneD).feedFetches, 0);
        }
    }
}

TEST_F(CompanionSessionRoundTest, AFailedCapabilitySkipsTheReconciliationButNotTheWorker)
{
    // No worker is passed in and setDrivesWorker is not called, yet the rounds below reach a
    // worker, unlike a phone that borrows the primary's.
    const auto session = phone(phoneD);
    connector->shareTransport(phoneD).capabilityFailure
        = shareFailure(ShareCompanionTransportFailure::Case::temporarilyUnavailable);
    round(*session);
    EXPECT_EQ(connector->shareTransport(phoneD).feedFetches, 0);
    ASSERT_EQ(connector->workCalls(phoneD), 1);
    EXPECT_FALSE(connector->work.back().withIntake);

    // Once the failure is cleared, the next round of the same session fetches the feed and works
    // with intake again, so the skip lasts for one round only.
    connector->shareTransport(phoneD).capabilityFailure = nullptr;
    round(*session);
    EXPECT_GT(connector->shareTransport(phoneD).feedFetches, 0);
    EXPECT_TRUE(connector->work.back().withIntake);
    EXPECT_EQ(session->connectionState(), State::connected);
}

TEST_F(CompanionSessionRoundTest, APhoneRoundOutsideThePrimarysNeverCallsTheSharedWorker)
{
    const auto main = primary();
    const auto session = phone(phoneD, main->sharedWorker());
    // The round is run on the phone itself and not by the primary, so nobody has handed it the
    // worker. It must still end connected.
    round(*session);
    EXPECT_EQ(session->connectionState(), State::connected);
    EXPECT_TRUE(connector->work.empty());
}

TEST_F(CompanionSessionRoundTest, APhoneWhoseIntakeFolderCannotBeMadeIsRetriedNextRound)
{
    const auto main = primary();
    connector->clients = {registered(phoneD), registered(phoneE)};
    QDir().mkpath(companion());
    // A phone's folder lies below the companion directory and is named after its ID. A plain file
    // of that name keeps the folder from being created.
    QFile blocker(companion() + QLatin1Char('/') + Uuid::text(phoneE));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    round(*main);
    // The phone whose folder could be made keeps its session, but the primary fails and runs no
    // phone round at all, so even phoneD has made no pass.
    ASSERT_EQ(main->macClientSessions().size(), 1u);
    EXPECT_EQ(main->macClientSessions()[0]->clientDeviceIDOverride(), phoneD);
    EXPECT_EQ(main->connectionState(), State::failed);
    EXPECT_EQ(main->messageKey(), QStringLiteral("companion.retryLater"));
    EXPECT_EQ(connector->syncScripts[phoneD].passes, 0) << "no phone round";

    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    round(*main);
    // With the file gone, phoneE's session is added behind the existing one, and both phones get
    // exactly one pass and one worker call in this round.
    ASSERT_EQ(main->macClientSessions().size(), 2u);
    EXPECT_EQ(main->macClientSessions()[1]->clientDeviceIDOverride(), phoneE);
    EXPECT_EQ(main->connectionState(), State::connected);
    EXPECT_EQ(connector->syncScripts[phoneD].passes, 1);
    EXPECT_EQ(connector->syncScripts[phoneE].passes, 1);
    EXPECT_EQ(connector->workCalls(phoneD), 1);
    EXPECT_EQ(connector->workCalls(phoneE), 1);
    // A phone drives the worker only for its own turn, so the flag is off again after the round.
    EXPECT_FALSE(main->macClientSessions()[0]->drivesWorker());
}

TEST_F(CompanionSessionRoundTest, UnlistedPhonesAreRetiredUnlessAControlCommandWaits)
{
    const auto main = primary();
    connector->clients = {registered(phoneD), registered(phoneE)};
    round(*main);
    ASSERT_EQ(main->macClientSessions().size(), 2u);
    const auto kept = main->macClientSessions()[1];
    kept->binding()->store->enqueue(Uuid::random(), CompanionCommand::SetLanguage{QStringLiteral("ja"), 1});
    connector->syncScripts[phoneE].skipPass = true;
    // The command went straight into the store, so the session is reloaded before the next round
    // decides whether to keep it.
    run(kept->reload(*kept->binding()));
    const auto retired = main->macClientSessions()[0];

    // An empty listing names neither phone. The one without a waiting command is stopped and
    // removed, while the other must stay as the same session object, not a rebuilt one.
    connector->clients.clear();
    round(*main);
    EXPECT_TRUE(retired->isStopped());
    ASSERT_EQ(main->macClientSessions().size(), 1u);
    EXPECT_EQ(main->macClientSessions()[0], kept);
    EXPECT_EQ(main->connectionState(), State::connected);
}

TEST_F(CompanionSessionRoundTest, WhileOnePhoneDrivesTheWorkerAnotherNeverTouchesIt)
{
    const auto main = primary();
    connector->clients = {registered(phoneD), registered(phoneE)};
    // The hold stops the primary's round inside a worker call, which leaves phoneD driving for as
    // long as the test needs.
    connector->workHold.armed = true;
    const auto primaryRound = main->refresh();
    ASSERT_TRUE(spinUntil([&] { return connector->workHold.isHeld(); }));
    const auto driving = main->macClientSessions()[0];
    const auto other = main->macClientSessions()[1];
    ASSERT_TRUE(driving->drivesWorker());
    ASSERT_FALSE(other->drivesWorker());

    CompanionMacWorker& worker = main->worker();
    // Snapshots of the worker while phoneD drives it. The other phone's round must leave all of
    // them equal and must not fire the change signal.
    const QUuid workEpoch = worker.workEpoch();
    const auto owner = worker.observedOwner();
    const auto generation = worker.observedGeneration();
    int touched = 0;
    QObject::connect(&worker, &CompanionMacWorker::disconnectPendingChanged, [&] { ++touched; });

    const CompanionSession::Binding stack = run(other->ensureBinding());
    stack.store->enqueue(Uuid::random(), CompanionCommand::DisconnectMac{macA, 3});
    run(other->reload(stack));
    connector->syncScripts[phoneE].skipPass = true;
    round(*other);
    // The queued disconnect shows on the phone's own session, while the worker's pending flag
    // stays off because another phone is driving.
    EXPECT_TRUE(other->hasPendingDisconnect());
    EXPECT_EQ(worker.workEpoch(), workEpoch);
    EXPECT_EQ(worker.observedOwner(), owner);
    EXPECT_EQ(worker.observedGeneration(), generation);
    EXPECT_FALSE(worker.disconnectPending());
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(connector->workCalls(phoneE), 0);

    // Lets the held round finish, after which the first phone must have given the worker back.
    connector->workHold.release();
    run(primaryRound.value());
    EXPECT_FALSE(driving->drivesWorker());
}

TEST_F(CompanionSessionRoundTest, AFailedPhoneControlRefreshEndsTheHeartbeatRound)
{
    const auto main = primary();
    connector->clients = {registered(phoneD), registered(phoneE)};
    main->start();
    // Waits until both phones are bound and no refresh task is left, so that fetches of the first
    // round do not slip into the counts taken below.
    ASSERT_TRUE(spinUntil([&] {
        const auto& phones = main->macClientSessions();
        return phones.size() == 2 && phones[0]->binding() && phones[1]->binding() && !main->refreshTask();
    }));
    spinTurns(20);
    // Keeps full rounds waiting at the listing until the end of the test, so that the fetches
    // counted below belong to the heartbeat.
    connector->listingHold.armed = true;
    connector->listingHold.sticky = true;
    FakeCompanionTransport& first = connector->transport(phoneD);
    FakeCompanionTransport& second = connector->transport(phoneE);
    FakeCompanionTransport& own = connector->transport(std::nullopt);
    const auto counts = [&] { return std::tuple(first.fetchCount(), second.fetchCount(), own.fetchCount()); };

    first.fail(FakeCompanionTransport::Operation::fetch,
               CompanionTransportFailure(CompanionTransportFailure::Case::temporarilyUnavailable));
    const auto before = counts();
    const int saves = own.saveCount();
    // One beat takes five seconds. It goes through the phones in list order and then to this Mac's
    // own transport, so a failure at the first phone must leave the other two counts and the saves
    // unchanged.
    monotonic.advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return std::get<0>(counts()) > std::get<0>(before); }));
    spinTurns(20);
    EXPECT_EQ(std::get<1>(counts()), std::get<1>(before)) << "no later phone";
    EXPECT_EQ(std::get<2>(counts()), std::get<2>(before)) << "no own refresh, no status";
    EXPECT_EQ(own.saveCount(), saves);

    monotonic.advance(std::chrono::seconds(5));
    // The next beat gets through. Its own fetch comes after the phones, so once that count has
    // risen the second phone's count can be checked without more waiting.
    ASSERT_TRUE(spinUntil([&] { return std::get<2>(counts()) > std::get<2>(before); }));
    EXPECT_GT(std::get<1>(counts()), std::get<1>(before));
    connector->listingHold.release();
}

TEST_F(CompanionSessionRoundTest, TheHeartbeatPublishesThisMacsStatus)
{
    const auto main = primary();
    main->start();
    FakeCompanionTransport& own = connector->transport(std::nullopt);
    // The clock has not been moved, so the first status must come at the start and not after five
    // seconds.
    ASSERT_TRUE(spinUntil([&] { return own.stored<CompanionStatus>(statusKey(macA)).has_value(); }));
    const CompanionStatus status = *own.stored<CompanionStatus>(statusKey(macA));
    EXPECT_EQ(status.macID, macA);
    EXPECT_EQ(status.lastResponseAt, clock.now());
    EXPECT_EQ(status.stateRaw, main->worker().macState());
    EXPECT_FALSE(status.pairingChallenge);
}

TEST_F(CompanionSessionRoundTest, WithoutAnAccountTheHeartbeatPublishesNothingAndTriesAgainFiveSecondsLater)
{
    const auto main = primary();
    // Three failures cover the two queries made at the start and the one made by the first beat
    // after it. The fourth query succeeds.
    connector->accountFailures.assign(3, transportFailure(CompanionTransportFailure::Case::accountUnavailable));
    main->start();
    // The clock is moved only when both sleepers are waiting; a sleep that began after the advance
    // would need another five seconds.
    ASSERT_TRUE(spinUntil([&] { return connector->accountQueries == 2 && monotonic.sleeperCount() == 2; }));
    EXPECT_EQ(main->connectionState(), State::accountUnavailable);
    monotonic.advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return connector->accountQueries == 3 && monotonic.sleeperCount() == 2; }));
    FakeCompanionTransport& own = connector->transport(std::nullopt);
    EXPECT_EQ(own.saveCount(), 0);
    monotonic.advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return own.stored<CompanionStatus>(statusKey(macA)).has_value(); }));
    EXPECT_EQ(connector->accountQueries, 4);
}

TEST_F(CompanionSessionRoundTest, AnAccountLossHaltsAndDropsThePhonesAndResetsThePrimary)
{
    const auto main = primary();
    connector->clients = {registered(phoneD)};
    round(*main);
    const auto session = main->macClientSessions().at(0);
    const auto intake = session->binding()->intake;
    const QUuid refreshID = main->refreshID();

    // The failure is handed in directly, with no round running. It stops the phone and invalidates
    // its intake, but the primary is only reset and not stopped, so the next round can connect
    // again.
    main->rounds().handleFailure(transportFailure(CompanionTransportFailure::Case::accountUnavailable));
    EXPECT_TRUE(session->isStopped());
    EXPECT_TRUE(intake->invalidated());
    EXPECT_TRUE(main->macClientSessions().empty());
    EXPECT_FALSE(main->binding());
    EXPECT_FALSE(main->lastSync());
    EXPECT_NE(main->refreshID(), refreshID);
    EXPECT_EQ(main->connectionState(), State::accountUnavailable);
    EXPECT_FALSE(main->isStopped());

    round(*main);
    EXPECT_EQ(main->connectionState(), State::connected);
    EXPECT_EQ(main->messageKey(), QStringLiteral("companion.connected"));

    // After a halt a late failure must change nothing: the state stays stopped and the key is
    // still the one from the last round.
    main->halt();
    main->rounds().handleFailure(transportFailure(CompanionTransportFailure::Case::quotaExceeded));
    EXPECT_EQ(main->connectionState(), State::stopped);
    EXPECT_EQ(main->messageKey(), QStringLiteral("companion.connected"));
}

}  // namespace
}  // namespace pellora::test
