/*
 * Tests the commands a user can give a session: switching the automatic mode, cancelling a request
 * and disconnecting the Mac. A command is expected in the session's outbox, followed by an awaited
 * refresh, so the tests read the outbox and count the passes of a scripted sync. Holds on the
 * account query and on the sync stop a flow halfway, which exposes what it does before its first
 * wait and after an account change. The session lookup by client identity is covered as well.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include <variant>

namespace pellora::test {
namespace {

using State = CompanionConnectionState;

// Adds helpers that read the outbox by command type, build a phone session with a cached control,
// and let an account change overtake a running flow.
class CompanionSessionCommandsTest : public SessionFixture {
public:
    // The commands of one case in a session's outbox.
    template <typename Case>
    static std::vector<Case> queued(const CompanionSession& session)
    {
        // Keeps the outbox order, so back() on the result is the command queued last.
        std::vector<Case> found;
        for (const CompanionOutboxEntry& entry : session.pending()) {
            if (const auto* command = std::get_if<Case>(&entry.command.value()))
                found.push_back(*command);
        }
        return found;
    }
    // A phone session of phone D whose cache holds its control selecting macA.
    std::shared_ptr<CompanionSession> selectingPhone(std::shared_ptr<CompanionMacWorker> worker = nullptr)
    {
        // The record is put on the transport before the round, which is what carries it into the
        // session's cache. The round also leaves the session with a binding, which callers use
        // directly.
        connector->transport(phoneD).put(CompanionRecord(phoneControl(phoneD)));
        const auto session = phone(phoneD, std::move(worker));
        round(*session);
        EXPECT_TRUE(session->cache().control);
        return session;
    }
    // Holds the account query until `during` ran, with the loops the account change starts ended.
    void changeAccountDuringTheQuery(CompanionSession& session, const std::function<void()>& start,
                                     std::exception_ptr queryFailure = nullptr)
    {
        // The order matters: the flow has to be waiting in the query before the account changes,
        // and a failure has to be queued before the release so that the held query ends with it.
        // The hold is sticky because the change starts queries of its own.
        connector->accountHold.armed = true;
        connector->accountHold.sticky = true;
        start();
        ASSERT_TRUE(spinUntil([&] { return connector->accountHold.isHeld(); }));
        run(session.handleAccountChange());
        // Loops started by the account change would go on working and could alter the state the
        // caller compares.
        for (const auto* task : {&session.loop(), &session.heartbeatLoop()}) {
            if (*task)
                (*task)->cancel();
        }
        spinTurns();
        if (queryFailure)
            connector->accountFailures.push_back(queryFailure);
        connector->accountHold.release();
    }
};

TEST_F(CompanionSessionCommandsTest, SwitchingOffWithoutAControlQueuesItAndHoldsAtOnce)
{
    const auto session = phone(phoneD);
    // A skipped pass is still counted, while the queued commands stay in the outbox for the checks
    // below.
    connector->syncScripts[phoneD].skipPass = true;
    connector->accountHold.armed = true;
    // The query is held, so whatever is visible before the release was done before the first wait.
    auto switching = session->setAutomatic(false);
    EXPECT_FALSE(session->isAutomatic()) << "before any wait";
    EXPECT_EQ(session->automaticOverride(), false);
    connector->accountHold.release();
    run(std::move(switching));

    // With no cached control there is no revision to name, so the command carries 0.
    EXPECT_EQ(queued<CompanionCommand::SetAutomatic>(*session),
              (std::vector<CompanionCommand::SetAutomatic>{{false, 0}}));
    EXPECT_TRUE(session->invalidatedSourceScopes().empty());
    EXPECT_EQ(connector->syncScripts[phoneD].passes, 1) << "a refresh was awaited";

    run(session->setAutomatic(true));
    // Checks that the override is gone, not that it is false: an optional converts to whether it
    // holds a value. Above, the comparison with false asks for a value that is present.
    EXPECT_FALSE(session->automaticOverride());
    EXPECT_EQ(queued<CompanionCommand::SetAutomatic>(*session).back(), (CompanionCommand::SetAutomatic{true, 0}));
}

TEST_F(CompanionSessionCommandsTest, SwitchingOffEmptiesTheHandOffsOfEveryScope)
{
    const auto session = selectingPhone();
    connector->syncScripts[phoneD].skipPass = true;
    const auto other = session->handoffStore(QStringLiteral("_other"));
    const auto own = session->handoffStore(session->binding()->scope);
    run(session->setAutomatic(false));
    EXPECT_TRUE(other->entries().empty());
    EXPECT_TRUE(own->entries().empty());
    EXPECT_TRUE(session->invalidatedSourceScopes().empty()) << "every store could be emptied";
    // Here a control is cached, so the command names its revision, unlike the 0 used without one.
    EXPECT_EQ(queued<CompanionCommand::SetAutomatic>(*session),
              (std::vector<CompanionCommand::SetAutomatic>{{false, session->cache().control->revision}}));
}

TEST_F(CompanionSessionCommandsTest, AFlowThatOutlivesAnAccountChangeLeavesTheResetAlone)
{
    // Each flow runs twice: once when only the account change cuts it off, and once when its old
    // query also reports the account as lost.
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(CompanionSession&)> flow;
        bool staleAccountLoss;
    };
    const auto setAutomatic = [](CompanionSession& session) { return session.setAutomatic(false); };
    const auto cancel = [](CompanionSession& session) { return session.cancel(bookmarkA); };
    const auto disconnect = [](CompanionSession& session) { return session.disconnectMac(); };
    const std::vector<Case> cases{
        {"setAutomatic, cancelled", setAutomatic, false},
        {"setAutomatic, a stale account loss", setAutomatic, true},
        {"cancel, cancelled", cancel, false},
        {"cancel, a stale account loss", cancel, true},
        {"disconnect, cancelled", disconnect, false},
        {"disconnect, a stale account loss", disconnect, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->reset();
        const auto session = phone(phoneD);
        // A cached control selecting this Mac, without a binding yet: the flow must build one.
        CompanionCachedPage page = CompanionCachedPage::empty();
        page.control = phoneControl(phoneD);
        session->setCache(page);
        std::optional<QCoro::Task<void>> running;
        changeAccountDuringTheQuery(
            *session, [&] { running.emplace(c.flow(*session)); },
            c.staleAccountLoss ? transportFailure(CompanionTransportFailure::Case::accountUnavailable) : nullptr);
        // Taken after the account change has reset the session and before the flow ends, so a
        // second reset by the flow would show as another epoch.
        const QUuid epoch = session->epoch();
        run(std::move(*running));

        // The state must stay as the reset left it. A flow that reported its own cancellation or
        // the old account's loss would overwrite it.
        EXPECT_EQ(session->connectionState(), State::checking);
        EXPECT_EQ(session->messageKey(), "companion.connecting");
        EXPECT_EQ(session->epoch(), epoch) << "no second reset";
        EXPECT_FALSE(session->isDisconnectingMac());
        // The hold is sticky, so it has to be cleared before a new binding can query the account.
        // The binding then gives access to the outbox, which must not contain a command from the
        // old flow.
        connector->accountHold = {};
        run(session->ensureBinding());
        EXPECT_TRUE(queued<CompanionCommand::DisconnectMac>(*session).empty());
        EXPECT_TRUE(queued<CompanionCommand::Cancel>(*session).empty());
    }
}

TEST_F(CompanionSessionCommandsTest, ADisconnectWaitsForTheRunningRefreshAndOneMore)
{
    const auto session = selectingPhone();
    SyncScript& script = connector->syncScripts[phoneD];
    // Building the session already ran a pass, so the count is compared with this value and not
    // with zero.
    const int before = script.passes;
    script.hold.armed = true;
    const CompanionSession::Task running = session->refresh();
    ASSERT_TRUE(spinUntil([&] { return script.hold.isHeld(); }));
    auto disconnecting = session->disconnectMac();
    spinTurns();
    EXPECT_TRUE(session->isDisconnectingMac());
    EXPECT_TRUE(session->worker().disconnectPending()) << "an own worker is held back at once";
    script.hold.release();
    run(std::move(disconnecting));
    // Two more passes: the refresh that was already running when the disconnect began, and one
    // after it. The running one may have started too early to carry the command.
    EXPECT_EQ(script.passes, before + 2);
    EXPECT_FALSE(session->isDisconnectingMac());
}

TEST_F(CompanionSessionCommandsTest, ADisconnectIsQueuedOnlyForTheSelectedMac)
{
    struct Case {
        const char* name;
        std::optional<CompanionControl> control;
        bool disconnectWaits;
        bool queues;
    };
    const std::vector<Case> cases{
        {"this Mac selected", phoneControl(phoneD), false, true},
        {"another Mac selected", phoneControl(phoneD, macB), false, false},
        {"no control", std::nullopt, false, false},
        {"a disconnect already waits", phoneControl(phoneD), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connector->reset();
        connector->syncScripts[phoneD].skipPass = true;
        const auto session = phone(phoneD);
        run(session->ensureBinding());
        if (c.disconnectWaits) {
            // Puts a disconnect into the store by hand; the reload is needed for the session to
            // see it.
            session->binding()->store->enqueue(Uuid::random(), CompanionCommand::DisconnectMac{macA, 3});
            run(session->reload(*session->binding()));
        }
        CompanionCachedPage page = CompanionCachedPage::empty();
        page.control = c.control;
        // Set after the binding and the reload, so the flow decides on the control of this case
        // and not on one read from the store.
        session->setCache(page);
        const size_t waiting = queued<CompanionCommand::DisconnectMac>(*session).size();
        run(session->disconnectMac());
        // Expected counts are relative: with nothing waiting, a queued command gives 0 + 1, and
        // with a disconnect already waiting the count stays at 1 + 0.
        EXPECT_EQ(queued<CompanionCommand::DisconnectMac>(*session).size(), waiting + (c.queues ? 1 : 0));
        if (c.queues) {
            EXPECT_EQ(queued<CompanionCommand::DisconnectMac>(*session).back(),
                      (CompanionCommand::DisconnectMac{macA, 3}));
            EXPECT_TRUE(session->worker().disconnectPending()) << "the command still waits";
        }
        EXPECT_FALSE(session->isDisconnectingMac());
    }
}

TEST_F(CompanionSessionCommandsTest, TheRowLookupComparesTheClientIdentity)
{
    const auto main = primary();
    const auto identified = selectingPhone(main->sharedWorker());
    ASSERT_TRUE(identified->clientIdentity());
    const auto anonymous = phone(phoneE, main->sharedWorker());  // an override, but no identity yet
    main->setMacClientSessions({anonymous, identified});
    // No identity, or one that no phone session has, falls back to the primary. Phone E falls back
    // too, although a session was made for it, because that session has no identity to compare.
    EXPECT_EQ(main->session(std::nullopt), main);
    EXPECT_EQ(main->session(phoneD), identified);
    EXPECT_EQ(main->session(phoneE), main);
    EXPECT_EQ(main->session(macB), main);
    EXPECT_EQ(identified->session(phoneD), identified) << "a phone session has no phone sessions";
}

TEST_F(CompanionSessionCommandsTest, ACancelQueuesACommandOnlyForAStandingRequest)
{
    const auto session = selectingPhone();
    SyncScript& script = connector->syncScripts[phoneD];
    script.skipPass = true;
    // The queued submit is what makes request A stand for bookmark A. The cancel has to find it
    // there, name it in its own command and take the submit back.
    session->binding()->store->enqueue(requestA, CompanionCommand::submit(jobOf(phoneD)));
    run(session->reload(*session->binding()));
    const int passes = script.passes;
    run(session->cancel(bookmarkA));
    EXPECT_EQ(queued<CompanionCommand::Cancel>(*session),
              (std::vector<CompanionCommand::Cancel>{{bookmarkA, requestA}}));
    EXPECT_TRUE(queued<CompanionCommand::Submit>(*session).empty()) << "the queued submit is dropped";
    EXPECT_EQ(script.passes, passes + 1);

    run(session->cancel(bookmarkB));
    // Still the one command from the first cancel.
    EXPECT_EQ(queued<CompanionCommand::Cancel>(*session).size(), 1u) << "no request stands for B";
    EXPECT_EQ(script.passes, passes + 2) << "a refresh is still awaited";
}

TEST_F(CompanionSessionCommandsTest, AFailingCancelStepEndsTheCancellation)
{
    const auto session = selectingPhone();
    SyncScript& script = connector->syncScripts[phoneD];
    script.skipPass = true;
    session->binding()->store->enqueue(requestA, CompanionCommand::submit(jobOf(phoneD)));
    run(session->reload(*session->binding()));
    // The hand-off folder cannot be made: the first step that touches it fails.
    const QString base = session->handoffBaseDirectory();
    // The parent folder must exist for the file to be created. A plain file under the folder's own
    // name then keeps the folder from being made.
    QDir().mkpath(QFileInfo(base).path());
    QFile blocker(base);
    ASSERT_TRUE(QDir(base).removeRecursively());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const int passes = script.passes;
    run(session->cancel(bookmarkA));
    EXPECT_EQ(session->connectionState(), State::failed);
    // The step that fails comes before the queueing, so the outbox gets no cancel command.
    EXPECT_TRUE(queued<CompanionCommand::Cancel>(*session).empty());
    EXPECT_EQ(script.passes, passes) << "no refresh after a failure";
}

}  // namespace
}  // namespace pellora::test
