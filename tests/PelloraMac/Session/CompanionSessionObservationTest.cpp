/*
 * Pins down when a session notifies its observers and which source its answers come from: the
 * stored outbox, the cached page or an override. The tests either call the setters directly or
 * change the store or transport and then run a round or a reload, which carries the data into the
 * session's fields. A reload counts just for the binding the session currently holds, and a phone
 * passes its control on to a shared worker once it drives that worker. The retry tests go one step
 * further and follow a failed job from the cached page back into the outbox, including an account
 * change in the middle.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

namespace pellora::test {
namespace {

class CompanionSessionObservationTest : public SessionFixture {};

// The cases share one session and run in order, so each one starts from the value the previous one
// left. The override goes from absent to false (1 notification), false to false (0), then false to
// true (1), and reordering the rows would change these counts.
TEST_F(CompanionSessionObservationTest, AssignmentsNotifyByTheirChangeTest)
{
    const auto session = primary();
    const auto other = primary();
    CompanionStatus status = statusOf();
    CompanionStatus changed = status;
    changed.stateRaw = QStringLiteral("paused");

    struct Case {
        const char* name;
        void (CompanionSession::*signal)();
        std::function<void()> assign;
        int notifications;
    };
    // Two kinds of setter appear here. Most compare the new value with the old one and stay silent
    // when they are equal. The binding, the snapshot, the phone sessions and the busy ids notify
    // on assignment even if nothing differs, so observers of those must tolerate repeated signals.
    const std::vector<Case> cases{
        {"same key", &CompanionSession::messageKeyChanged,
         [&] { session->setMessageKey(QStringLiteral("companion.connecting")); }, 0},
        {"other key", &CompanionSession::messageKeyChanged,
         [&] { session->setMessageKey(QStringLiteral("companion.retryLater")); }, 1},
        {"same state", &CompanionSession::connectionStateChanged,
         [&] { session->setConnectionState(CompanionConnectionState::checking); }, 0},
        {"other state", &CompanionSession::connectionStateChanged,
         [&] { session->setConnectionState(CompanionConnectionState::failed); }, 1},
        {"override absent to false", &CompanionSession::automaticOverrideChanged,
         [&] { session->setAutomaticOverride(false); }, 1},
        {"override false to false", &CompanionSession::automaticOverrideChanged,
         [&] { session->setAutomaticOverride(false); }, 0},
        {"override false to true", &CompanionSession::automaticOverrideChanged,
         [&] { session->setAutomaticOverride(true); }, 1},
        {"no status to none", &CompanionSession::pairingStatusChanged, [&] { session->setPairingStatus(std::nullopt); },
         0},
        {"a status", &CompanionSession::pairingStatusChanged, [&] { session->setPairingStatus(status); }, 1},
        {"an equal status", &CompanionSession::pairingStatusChanged, [&] { session->setPairingStatus(status); }, 0},
        {"another status", &CompanionSession::pairingStatusChanged, [&] { session->setPairingStatus(changed); }, 1},
        {"same sync time", &CompanionSession::lastSyncChanged, [&] { session->setLastSync(std::nullopt); }, 0},
        {"a sync time", &CompanionSession::lastSyncChanged, [&] { session->setLastSync(clock.now()); }, 1},
        {"the same worker", &CompanionSession::workerChanged, [&] { session->setWorker(session->sharedWorker()); }, 0},
        {"another worker", &CompanionSession::workerChanged, [&] { session->setWorker(other->sharedWorker()); }, 1},
        {"an equal cache", &CompanionSession::cacheChanged, [&] { session->setCache(CompanionCachedPage::empty()); },
         0},
        {"an equal outbox", &CompanionSession::pendingChanged, [&] { session->setPending({}); }, 0},
        {"another outbox", &CompanionSession::pendingChanged,
         [&] {
             session->setPending({{requestA, CompanionCommand::SetAutomatic{true, 1}}});
         },
         1},
        {"no binding again", &CompanionSession::bindingChanged, [&] { session->setBinding(std::nullopt); }, 1},
        {"an empty snapshot again", &CompanionSession::summarySnapshotChanged, [&] { session->resetSummarySnapshot(); },
         1},
        {"no phones again", &CompanionSession::macClientSessionsChanged, [&] { session->setMacClientSessions({}); }, 1},
        {"a new busy id", &CompanionSession::busyIDsChanged, [&] { session->insertBusyID(bookmarkA); }, 1},
        {"the same busy id", &CompanionSession::busyIDsChanged, [&] { session->insertBusyID(bookmarkA); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int notified = 0;
        // The connection lasts for one assignment, which keeps a later case from incrementing a
        // counter that has gone out of scope.
        const auto connection = QObject::connect(session.get(), c.signal, [&] { ++notified; });
        c.assign();
        QObject::disconnect(connection);
        EXPECT_EQ(notified, c.notifications);
    }
}

TEST_F(CompanionSessionObservationTest, AReloadThatFindsNothingNewNotifiesNoStoredField)
{
    const auto session = phone(phoneD);
    connector->transport(phoneD).put(CompanionRecord(phoneControl(phoneD)));
    round(*session);
    // A copy of the binding is handed to reload below, with the same id as the session's own, so
    // the reload is accepted and its silence comes from equal values, not from being rejected as
    // stale.
    const auto binding = *session->binding();
    std::vector<QString> notified;
    // The signals are connected after the round, because the round itself fills these fields and
    // would notify.
    for (const auto& [name, signal] : std::vector<std::pair<QString, void (CompanionSession::*)()>>{
             {"cache", &CompanionSession::cacheChanged},
             {"pending", &CompanionSession::pendingChanged},
             {"preferences", &CompanionSession::summaryPreferencesChanged},
             {"intakeEntries", &CompanionSession::intakeEntriesChanged},
             {"receivedIntakes", &CompanionSession::receivedIntakesChanged},
             {"articleTitles", &CompanionSession::articleTitlesChanged},
             {"clientIdentity", &CompanionSession::clientIdentityChanged},
             {"pairingStatus", &CompanionSession::pairingStatusChanged},
         })
        QObject::connect(session.get(), signal, [&notified, name = name] { notified.push_back(name); });
    run(session->reload(binding));
    // The message is evaluated when the check fails, and then the list holds at least one name, so
    // front() is not called on an empty list.
    EXPECT_TRUE(notified.empty()) << notified.front().toStdString();
}

TEST_F(CompanionSessionObservationTest, AStaleOrOvertakenReloadAppliesNothing)
{
    const auto session = phone(phoneD);
    const auto stale = run(session->ensureBinding());
    // The command goes into the store without touching the session, so pending() shows whether a
    // reload has been applied.
    stale.store->enqueue(Uuid::random(), CompanionCommand::SetAutomatic{true, 1});
    // The replacement shares the store and differs in its id alone. Reloading with the old binding
    // must therefore leave pending() empty, although the queued command is there to be read, and
    // reloading with the new one finds that 1 entry.
    auto replaced = stale;
    replaced.id = Uuid::random();
    session->setBinding(replaced);
    run(session->reload(stale));
    EXPECT_TRUE(session->pending().empty());
    run(session->reload(replaced));
    EXPECT_EQ(session->pending().size(), 1u);
}

TEST_F(CompanionSessionObservationTest, OnlyTheDrivingPhonePassesItsControlToTheSharedWorker)
{
    const auto main = primary();
    // The phone works on the primary's worker, so what it passes on can be read from
    // main->worker().
    const auto session = phone(phoneD, main->sharedWorker());
    connector->transport(phoneD).put(CompanionRecord(phoneControl(phoneD)));
    round(*session);
    EXPECT_FALSE(main->worker().observedGeneration()) << "not driving: the worker keeps its view";

    // Changing the flag is followed by a reload, which is the step that hands the cached control
    // with generation 3 to the worker.
    session->setDrivesWorker(true);
    run(session->reload(*session->binding()));
    EXPECT_EQ(main->worker().observedGeneration(), 3);

    // The epoch is read before the disconnect is queued. The reload then has to move the worker to
    // a new epoch and clear its observed owner, even though the cached control still names this
    // Mac.
    const QUuid workEpoch = main->worker().workEpoch();
    session->binding()->store->enqueue(Uuid::random(), CompanionCommand::DisconnectMac{macA, 3});
    run(session->reload(*session->binding()));
    EXPECT_TRUE(main->worker().disconnectPending());
    EXPECT_NE(main->worker().workEpoch(), workEpoch);
    EXPECT_FALSE(main->worker().observedOwner());
    EXPECT_FALSE(session->selectedMacID()) << "a queued disconnect hides the selection";
}

TEST_F(CompanionSessionObservationTest, AControlNamingAnotherPhoneLeavesTheClientIdentityAlone)
{
    const auto session = phone(phoneD);
    // The control is cached as it arrives, but it names phoneE and so gives phoneD no identity.
    // Without an identity the handoff directory stays the shared base directory.
    CompanionControl foreign = phoneControl(phoneE);
    connector->transport(phoneD).put(CompanionRecord(foreign));
    round(*session);
    ASSERT_TRUE(session->cache().control);
    EXPECT_FALSE(session->clientIdentity());
    EXPECT_EQ(session->handoffBaseDirectory(), companion());

    connector->transport(phoneD).put(CompanionRecord(phoneControl(phoneD)));
    round(*session);
    ASSERT_TRUE(session->clientIdentity());
    EXPECT_EQ(session->clientIdentity()->id, phoneD);
    // Once the identity is known, the handoff files move into a subdirectory named after the
    // phone, so the path must not be kept from before the control arrived.
    EXPECT_EQ(session->handoffBaseDirectory(), companion() + QLatin1Char('/') + Uuid::text(phoneD));
    // Asking twice for one scope returns the same store, while scopes that differ just in letter
    // case get separate stores.
    EXPECT_TRUE(session->handoffStore("_scope") == session->handoffStore("_scope"));
    EXPECT_FALSE(session->handoffStore("_scope") == session->handoffStore("_Scope"));
}

TEST_F(CompanionSessionObservationTest, ControlQueriesReadTheOutboxAndTheCachedControl)
{
    const auto main = primary();
    const auto session = phone(phoneD, main->sharedWorker());
    // The disconnect names macB, not the Mac of the fixture's control, to show that a queued
    // disconnect counts whichever Mac it is aimed at.
    const auto disconnect = CompanionOutboxEntry{requestA, CompanionCommand::DisconnectMac{macB, 3}};
    const auto automatic = CompanionOutboxEntry{requestA, CompanionCommand::SetAutomatic{true, 1}};
    const auto submit = CompanionOutboxEntry{requestA, CompanionCommand::submit(jobOf(phoneD))};
    struct Case {
        const char* name;
        std::vector<CompanionOutboxEntry> outbox;
        bool control;
        bool disconnect;
    };
    // A submit is not a control command. In the third case the automatic setting behind the submit
    // is still found, so the whole outbox is searched and not just its first entry.
    for (const Case& c : std::vector<Case>{{"empty", {}, false, false},
                                           {"submit only", {submit}, false, false},
                                           {"automatic", {submit, automatic}, true, false},
                                           {"another Mac's disconnect", {disconnect}, true, true}}) {
        SCOPED_TRACE(c.name);
        session->setPending(c.outbox);
        EXPECT_EQ(session->hasPendingControlCommand(), c.control);
        EXPECT_EQ(session->hasPendingDisconnect(), c.disconnect);
    }

    // The last case leaves a disconnect queued, and that can hide the selection, so the outbox is
    // emptied before the cached control is queried.
    session->setPending({});
    CompanionCachedPage page = CompanionCachedPage::empty();
    page.control = phoneControl(phoneD);
    session->setCache(page);
    EXPECT_EQ(session->selectedMacID(), macA);
    // The primary has no control of its own to go by and answers from its phone sessions. It
    // reports macA while a phone has selected it, and nothing once that phone's control names
    // macB.
    EXPECT_FALSE(main->selectedMacID()) << "without phone sessions";
    main->setMacClientSessions({session});
    EXPECT_EQ(main->selectedMacID(), macA);
    page.control = phoneControl(phoneD, macB);
    session->setCache(page);
    EXPECT_FALSE(main->selectedMacID());

    EXPECT_FALSE(session->isAutomatic());
    page.control->automaticEnabled = true;
    session->setCache(page);
    EXPECT_TRUE(session->isAutomatic());
    // The override takes precedence over the cached control: automaticEnabled is still true here,
    // and the answer is false all the same.
    session->setAutomaticOverride(false);
    EXPECT_FALSE(session->isAutomatic());
}

TEST_F(CompanionSessionObservationTest, TheCurrentRequestComesFromTheOutboxThenTheHeadsThenTheIntakes)
{
    const auto session = phone(phoneD);
    const QUuid older = Uuid::random();
    const QUuid newer = Uuid::random();
    CompanionCachedPage page = CompanionCachedPage::empty();
    // With an empty outbox the head decides, so requestA is the current request.
    page.heads = {headFor(bookmarkA, requestA)};
    session->setCache(page);
    EXPECT_EQ(session->requestID(bookmarkA), requestA);
    // A queued submit outranks the head, and the latest submit outranks earlier ones. The cancel
    // between them names a request but does not become the current one, so the answer goes from
    // requestA to newer.
    session->setPending({{older, CompanionCommand::submit(jobOf(phoneD, older))},
                         {Uuid::random(), CompanionCommand::cancel(bookmarkA, older)},
                         {newer, CompanionCommand::submit(jobOf(phoneD, newer))}});
    EXPECT_EQ(session->requestID(bookmarkA), newer);
    EXPECT_FALSE(session->requestID(bookmarkR));
}

class CompanionSessionRetryTest : public SessionFixture {
public:
    // A phone session whose cache names `job` as the current request of its bookmark.
    std::shared_ptr<CompanionSession> sessionWith(const CompanionJob& job)
    {
        // The page is written to the store and then reloaded, so that store and cache agree on the
        // current request; a page set on the session alone would be replaced by the next reload.
        // The phone's sync pass is skipped from then on, which leaves the outbox as the retry
        // filled it.
        const auto session = phone(phoneD);
        const auto stack = run(session->ensureBinding());
        CompanionCachedPage page = CompanionCachedPage::empty();
        page.jobs = {job};
        page.heads = {headFor(job.bookmarkID, job.requestID)};
        stack.store->applyPage(page);
        run(session->reload(stack));
        connector->syncScripts[phoneD].skipPass = true;
        return session;
    }
};

TEST_F(CompanionSessionRetryTest, AFailedCurrentJobIsQueuedAgainAsANewRequest)
{
    CompanionJob failed = jobOf(phoneD);
    failed.state = CompanionJobState::failed;
    const auto session = sessionWith(failed);
    // Both presses are started before either is awaited. A QCoro task runs up to its first
    // suspension when it is called, so the bookmark is already busy at the next check.
    auto first = session->retry(failed);
    auto second = session->retry(failed);
    EXPECT_TRUE(session->busyIDs().contains(bookmarkA));
    run(std::move(first));
    run(std::move(second));
    EXPECT_TRUE(session->busyIDs().empty());
    ASSERT_EQ(session->pending().size(), 1u) << "a second press queues nothing more";
    const auto* submit = session->pending()[0].command.asSubmit();
    ASSERT_TRUE(submit);
    // The new job gets its own request id, which also serves as the id of the outbox entry, and
    // names the failed request as the one it expects to replace. Its lifetime starts afresh:
    // 604800 seconds, or 7 days, from now.
    EXPECT_NE(submit->job.requestID, failed.requestID);
    EXPECT_EQ(session->pending()[0].id, submit->job.requestID);
    EXPECT_EQ(submit->expectedRequestID, failed.requestID);
    EXPECT_EQ(submit->job.createdAt, clock.now());
    EXPECT_EQ(submit->job.expiresAt, clock.now().addingSeconds(604800));
    EXPECT_EQ(submit->job.input, failed.input);
    EXPECT_EQ(submit->job.state, CompanionJobState::queued);
}

TEST_F(CompanionSessionRetryTest, OnlyAFailedCurrentJobWithAnInputIsRetried)
{
    CompanionJob failed = jobOf(phoneD);
    failed.state = CompanionJobState::failed;
    const auto session = sessionWith(failed);
    for (CompanionJobState state :
         {CompanionJobState::completed, CompanionJobState::cancelled, CompanionJobState::expired,
          CompanionJobState::queued, CompanionJobState::running}) {
        // Each copy keeps the request id and the input, so the state alone is the reason for
        // refusing it.
        CompanionJob job = failed;
        job.state = state;
        run(session->retry(job));
    }
    CompanionJob withoutInput = failed;
    withoutInput.input.reset();
    run(session->retry(withoutInput));
    // This job has failed and has an input, but the head still names the original request, so it
    // no longer counts as current and is ignored.
    CompanionJob superseded = failed;
    superseded.requestID = Uuid::random();
    run(session->retry(superseded));
    EXPECT_TRUE(session->pending().empty());
}

TEST_F(CompanionSessionRetryTest, ARetryCancelledByAnAccountChangeReportsNothing)
{
    CompanionJob failed = jobOf(phoneD);
    failed.state = CompanionJobState::failed;
    const auto session = phone(phoneD);
    // The page is set on the session directly and no binding is built, so the retry has to ask for
    // the account itself and can be stopped there.
    CompanionCachedPage page = CompanionCachedPage::empty();
    page.jobs = {failed};
    page.heads = {headFor(bookmarkA, failed.requestID)};
    session->setCache(page);

    connector->accountHold.armed = true;
    connector->accountHold.sticky = true;
    auto retrying = session->retry(failed);
    // Awaiting inside a second coroutine attaches a waiter to the retry while it is held. The
    // lambda needs a name: its coroutine reads the captured reference through the closure, which
    // must live until the task has finished.
    auto waiting = [&]() -> QCoro::Task<void> { co_await std::move(retrying); };
    auto retried = waiting();
    ASSERT_TRUE(spinUntil([&] { return connector->accountHold.isHeld(); }));
    run(session->handleAccountChange());
    std::vector<QString> keys;
    // Keys are recorded from here on, after the account change has been handled, so the reset's
    // own messages are left out and a late report from the retry would show.
    QObject::connect(session.get(), &CompanionSession::messageKeyChanged,
                     [&] { keys.push_back(session->messageKey()); });
    EXPECT_EQ(session->connectionState(), CompanionConnectionState::checking);
    // The retry's build resumes first and finds a new epoch; the reset's new loops go on after it.
    connector->accountHold.release();
    run(std::move(retried));
    EXPECT_TRUE(session->busyIDs().empty());
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), QStringLiteral("companion.retryLater")) == keys.end());
    EXPECT_NE(session->connectionState(), CompanionConnectionState::failed);
}

}  // namespace
}  // namespace pellora::test
