/*
 * Takes sessions through creation, refresh rounds, account changes, the building of a binding,
 * stop and checkpoint. Most tests park a coroutine at a known point with one of the connector's
 * holds, turn the event loop until it has arrived there, then act and release it, which makes
 * races repeatable. Heartbeat timing is driven by advancing the monotonic clock by hand. Where the
 * order of teardown matters, signal handlers append to a list that is compared at the end.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"

#include <QFileInfo>

namespace pellora::test {
namespace {

class CompanionSessionLifecycleTest : public SessionFixture {};

TEST_F(CompanionSessionLifecycleTest, ConstructionGivesEachRoleItsState)
{
    const auto main = primary();
    EXPECT_TRUE(main->isPrimary());
    EXPECT_FALSE(main->sharesWorker());
    EXPECT_EQ(main->handoffDirectory(), companion());
    EXPECT_EQ(main->connectionState(), CompanionConnectionState::checking);
    EXPECT_EQ(main->messageKey(), QStringLiteral("companion.connecting"));
    EXPECT_EQ(main->cache(), CompanionCachedPage::empty());
    EXPECT_NE(main->epoch(), main->refreshID());
    EXPECT_NE(main->epoch(), main->reloadRevision());
    EXPECT_EQ(main->worker().macID(), macA);

    // Given the primary's worker, the phone session uses that same object instead of making its
    // own, as the address comparison shows.
    const auto phoneSession = phone(phoneD, main->sharedWorker());
    EXPECT_FALSE(phoneSession->isPrimary());
    EXPECT_TRUE(phoneSession->sharesWorker());
    EXPECT_EQ(&phoneSession->worker(), &main->worker());

    CompanionSession::Options options;
    options.repository = repository;
    options.isPreview = true;
    // The intake store and connection factory are supplied so that the checks below can show a
    // preview session dropping both.
    options.intakeStore = SharedCompanionStore(scratch.path() + QStringLiteral("/preview"));
    options.connectionFactory = [](std::stop_token) -> QCoro::Task<CompanionSession::Connection> {
        throw CancellationError();
        // Never reached, but it makes the lambda a coroutine, so the exception ends up in the
        // returned task instead of escaping from the call.
        co_return CompanionSession::Connection{};
    };
    CompanionCachedPage page = CompanionCachedPage::empty();
    // The cached page alone makes the preview count as connected and synced at the current clock
    // time; no round is run.
    page.control = phoneControl(phoneD);
    options.previewCache = page;
    const auto preview = keep(CompanionSession::create(environment, std::move(options)));
    EXPECT_FALSE(preview->isPrimary());
    EXPECT_FALSE(preview->intakeStore());
    EXPECT_FALSE(preview->connectionFactory());
    EXPECT_EQ(preview->connectionState(), CompanionConnectionState::connected);
    EXPECT_EQ(preview->messageKey(), QStringLiteral("companion.connected"));
    EXPECT_EQ(preview->lastSync(), clock.now());
    EXPECT_EQ(preview->clientIdentity(), (CompanionClientIdentity{CompanionSession::previewClientID, "iPhone"}));
    EXPECT_EQ(Uuid::text(CompanionSession::previewClientID), QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // Starting a preview has no effect: no loop appears.
    preview->start();
    EXPECT_FALSE(preview->loop());
}

TEST_F(CompanionSessionLifecycleTest, TwoRefreshesInOneTurnRunOneRound)
{
    const auto session = phone(phoneD, nullptr, false);
    const auto first = session->refresh();
    const auto second = session->refresh();
    // The second call joins the round already in the slot instead of queueing another, so both
    // handles compare equal and only one pass is counted.
    EXPECT_TRUE(first == second);
    const QUuid id = session->refreshID();
    run(first.value());
    run(second.value());
    EXPECT_EQ(connector->syncScripts[phoneD].passes, 1);
    EXPECT_FALSE(session->refreshTask()) << "a round that never suspends still clears its slot";
    EXPECT_EQ(session->connectionState(), CompanionConnectionState::connected);

    const auto third = session->refresh();
    // Once the slot is empty, a refresh is a new round with a task and an id of its own.
    EXPECT_FALSE(third == first);
    EXPECT_NE(session->refreshID(), id);
    run(third.value());
    EXPECT_EQ(connector->syncScripts[phoneD].passes, 2);
}

TEST_F(CompanionSessionLifecycleTest, AnAccountChangeCancellingARoundLeavesTheNextRoundsTask)
{
    const auto session = phone(phoneD, nullptr, false);
    // Parks the first round inside its sync, so that the account change meets it halfway.
    connector->syncScripts[phoneD].hold.armed = true;
    const auto first = session->refresh();
    ASSERT_TRUE(spinUntil([&] { return connector->syncScripts[phoneD].hold.isHeld(); }));

    run(session->handleAccountChange());
    EXPECT_FALSE(session->refreshTask());
    // Armed again so that the second round stops as well and still occupies the slot when the
    // first one finishes.
    connector->syncScripts[phoneD].hold.armed = true;
    const auto second = session->refresh();
    ASSERT_TRUE(spinUntil([&] { return connector->syncScripts[phoneD].hold.isHeld(); }));
    // The hold has not been released, so the first round ends through its cancellation. Its
    // cleanup runs while the slot belongs to the second round; clearing the slot without checking
    // the owner would lose that task.
    run(first.value());
    ASSERT_TRUE(session->refreshTask());
    EXPECT_TRUE(*session->refreshTask() == second);

    connector->syncScripts[phoneD].hold.release();
    run(second.value());
    EXPECT_FALSE(session->refreshTask());
}

TEST_F(CompanionSessionLifecycleTest, AFortySecondRoundStartsTheNextFiftyFiveSecondsAfterItsStart)
{
    const auto main = primary();
    connector->listingHold.armed = true;
    main->start();
    // The second start must not add another loop, which the single listing below confirms.
    main->start();
    ASSERT_TRUE(spinUntil([&] { return connector->listingHold.isHeld(); }));
    EXPECT_EQ(connector->listingTimes.size(), 1u);
    const MonotonicInstant started = connector->listingTimes.front();

    // Advances in one-second steps and lets the event loop turn after each, so that a timer
    // falling due during the 40 seconds would get its chance to run.
    for (int second = 0; second < 40; ++second) {
        monotonic.advance(std::chrono::seconds(1));
        spinTurns();
    }
    connector->listingHold.release();
    ASSERT_TRUE(spinUntil([&] { return !main->refreshTask(); }));
    // The 70-second limit ends the wait if no second listing comes. Steps of half a second land
    // exactly on the expected 55 seconds.
    while (connector->listingTimes.size() < 2 && monotonic.now() - started < std::chrono::seconds(70)) {
        monotonic.advance(std::chrono::milliseconds(500));
        spinTurns();
    }
    ASSERT_EQ(connector->listingTimes.size(), 2u);
    // Measured from the start of the first round: it took 40 seconds, so the next begins 15
    // seconds after it ended. Counting from its end would give 95.
    EXPECT_EQ(connector->listingTimes[1] - started, std::chrono::seconds(55));
}

TEST_F(CompanionSessionLifecycleTest, StopEndsTheHeartbeatThenStopsTheWorkerThenAwaitsTheLoop)
{
    const auto main = primary();
    connector->clients = {registered(phoneD)};
    // Keeps a round in flight, so stop has to deal with running work and not just with idle loops.
    connector->listingHold.armed = true;
    main->start();
    ASSERT_TRUE(spinUntil([&] { return connector->listingHold.isHeld(); }));
    ASSERT_TRUE(main->heartbeatLoop() && main->loop() && main->accountObserver());

    std::vector<QString> order;
    QObject::connect(main.get(), &CompanionSession::heartbeatLoopChanged, [&] { order.push_back("heartbeat"); });
    QObject::connect(&main->worker(), &CompanionMacWorker::suspendsWorkChanged, [&] {
        // The signal reports changes in both directions; only the change to suspended belongs in
        // the order.
        if (main->worker().suspendsWork())
            order.push_back("worker");
    });
    QObject::connect(main.get(), &CompanionSession::loopChanged, [&] { order.push_back("loop"); });
    run(main->stop());
    EXPECT_EQ(order, (std::vector<QString>{"heartbeat", "worker", "loop"}));
    EXPECT_TRUE(main->isStopped());
    EXPECT_EQ(main->connectionState(), CompanionConnectionState::stopped);
    EXPECT_FALSE(main->loop() || main->heartbeatLoop() || main->accountObserver() || main->refreshTask());
    EXPECT_FALSE(main->binding());
    EXPECT_TRUE(main->worker().stopping());

    const QUuid epoch = main->epoch();
    main->halt();
    EXPECT_EQ(main->epoch(), epoch) << "a second halt does nothing";
    // Stopping is final: a later start creates no loop.
    main->start();
    EXPECT_FALSE(main->loop());
}

TEST_F(CompanionSessionLifecycleTest, StoppingAPhoneSessionLeavesTheSharedWorkerRunning)
{
    const auto main = primary();
    const auto phoneSession = phone(phoneD, main->sharedWorker());
    round(*phoneSession);
    // Compared after the stop, so the test also notices a worker whose epoch moved although both
    // flags look unchanged.
    const QUuid workEpoch = main->worker().workEpoch();
    run(phoneSession->stop());
    EXPECT_TRUE(phoneSession->isStopped());
    EXPECT_FALSE(main->worker().stopping());
    EXPECT_FALSE(main->worker().suspendsWork());
    EXPECT_EQ(main->worker().workEpoch(), workEpoch);
}

TEST_F(CompanionSessionLifecycleTest, AnAccountChangeStopsThePhonesInOrderAfterInvalidatingThem)
{
    const auto main = primary();
    connector->clients = {registered(phoneD), registered(phoneE)};
    main->start();
    // Waits until both phone sessions exist, the second has its binding and no round is running,
    // so the events below come from the account change alone.
    ASSERT_TRUE(spinUntil([&] {
        return main->macClientSessions().size() == 2 && main->macClientSessions()[1]->binding() && !main->refreshTask();
    }));
    // Copies of the list and of both task handles, since the reset empties the list and replaces
    // the loop.
    const auto phones = main->macClientSessions();
    const std::optional<CompanionSession::Task> observer = main->accountObserver();
    const std::optional<CompanionSession::Task> loop = main->loop();

    std::vector<QString> events;
    for (const auto& session : phones) {
        // Fetched now and captured by value, because the session's binding may be gone by the time
        // it reports being stopped.
        const auto intake = session->binding()->intake;
        QObject::connect(session.get(), &CompanionSession::isStoppedChanged, [&, session, intake] {
            // Each event holds three facts taken at the moment of stopping: which phone it is,
            // whether its intake was already invalidated, and whether the primary still had its
            // binding.
            events.push_back(Uuid::text(*session->clientDeviceIDOverride())
                             + (intake->invalidated() ? " invalidated" : " live")
                             + (main->binding() ? " before" : " after"));
        });
    }
    QObject::connect(main.get(), &CompanionSession::bindingChanged, [&] {
        if (!main->binding())
            events.push_back("binding dropped");
    });
    // The new loops wait in the account query, so the reset's state stays visible.
    connector->accountHold.armed = true;
    // Keeps holding after the first arrival, because two account changes can bring more than one
    // loop to this query.
    connector->accountHold.sticky = true;
    // Two changes in a row: both drop the binding, but the phones stop only once, as the second
    // reset finds none left. That gives two phone events followed by two drops.
    emit container.accountChanged();
    emit container.accountChanged();
    ASSERT_TRUE(
        spinUntil([&] { return std::count(events.begin(), events.end(), QStringLiteral("binding dropped")) == 2; }));
    // Gives a surplus event the chance to show up before the list is compared.
    spinTurns();
    EXPECT_EQ(events,
              (std::vector<QString>{Uuid::text(phoneD) + " invalidated before",
                                    Uuid::text(phoneE) + " invalidated before", "binding dropped", "binding dropped"}));
    EXPECT_TRUE(main->macClientSessions().empty());
    EXPECT_EQ(main->connectionState(), CompanionConnectionState::checking);
    EXPECT_EQ(main->messageKey(), QStringLiteral("companion.connecting"));
    EXPECT_FALSE(main->lastSync());
    EXPECT_EQ(main->cache(), CompanionCachedPage::empty());
    ASSERT_TRUE(main->loop());
    EXPECT_FALSE(*main->loop() == *loop);
    // The loop is replaced by the reset, but the observer that received the change has to stay or
    // later changes would go unnoticed.
    EXPECT_TRUE(*main->accountObserver() == *observer);
}

TEST_F(CompanionSessionLifecycleTest, ConcurrentBuildsInstallOneBinding)
{
    const auto session = phone(phoneD);
    connector->accountHold.armed = true;
    auto first = session->ensureBinding();
    auto second = session->ensureBinding();
    std::optional<CompanionSession::Binding> a;
    std::optional<CompanionSession::Binding> b;
    // The closures are named because a coroutine lambda reaches its captures through the closure
    // object, which has to outlive the suspended task.
    auto runFirst = [&]() -> QCoro::Task<void> { a = co_await std::move(first); };
    auto runSecond = [&]() -> QCoro::Task<void> { b = co_await std::move(second); };
    auto taskA = runFirst();
    auto taskB = runSecond();
    ASSERT_TRUE(spinUntil([&] { return connector->accountHold.isHeld(); }));
    connector->accountHold.release();
    run(std::move(taskA));
    run(std::move(taskB));
    ASSERT_TRUE(a && b && session->binding());
    // Both calls go on to query the account, hence two queries, yet only one result is installed
    // and both callers receive that one.
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(a->id, session->binding()->id);
    EXPECT_EQ(connector->accountQueries, 2);
    EXPECT_TRUE(QFileInfo::exists(companion() + QLatin1Char('/') + Uuid::text(phoneD)));
    EXPECT_TRUE(session->binding()->intake);

    const auto main = primary();
    const auto stack = run(main->ensureBinding());
    EXPECT_FALSE(stack.intake) << "the primary never has an intake coordinator";
    EXPECT_TRUE(QFileInfo(stack.store->destination()).absoluteFilePath().startsWith(companion() + "/Registry/"));
}

TEST_F(CompanionSessionLifecycleTest, AnAccountChangeDuringTheAccountQueryInstallsNothing)
{
    const auto session = primary();
    connector->accountHold.armed = true;
    auto building = session->ensureBinding();
    std::exception_ptr failure;
    auto catching = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(building);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    auto waiting = catching();
    ASSERT_TRUE(spinUntil([&] { return connector->accountHold.isHeld(); }));
    // The reset starts new loops; their own queries find no account.
    connector->accountFailures.assign(4, transportFailure(CompanionTransportFailure::Case::accountUnavailable));
    run(session->handleAccountChange());
    // The held build accounts for one query, so a count of three means that at least two more have
    // come in since the reset.
    ASSERT_TRUE(spinUntil([&] { return connector->accountQueries >= 3; }));
    // Cleared before the release, so the held query is not failed by these entries and what is
    // tested is the account change.
    connector->accountFailures.clear();
    connector->accountHold.release();
    run(std::move(waiting));
    EXPECT_TRUE(isCancellation(failure));
    EXPECT_FALSE(session->binding());
    // The outdated build must give up before it creates any folder for the account.
    EXPECT_FALSE(QFileInfo::exists(companion()));

    session->halt();
    EXPECT_TRUE(isCancellation(thrownBy([&] { run(session->ensureBinding()); })));
}

TEST_F(CompanionSessionLifecycleTest, CheckpointSavesInOrderAndReportsWhatCannotBeMadeDurable)
{
    const auto main = primary();
    run(main->checkpoint());

    library.failSaves = true;
    // Built on the fixture's save function, so its saves now fail; the error has to reach the
    // caller of checkpoint unchanged.
    const auto failing = std::make_shared<SqliteBookmarkRepository>(
        library.context, library.clock, SqliteBookmarkRepository::Dependencies{library.save(), {}});
    CompanionSession::Options options;
    options.repository = failing;
    const auto withFailingSave = keep(CompanionSession::create(environment, std::move(options)));
    EXPECT_THROW(run(withFailingSave->checkpoint()), SaveFailure);

    // Without a repository nothing can be saved, and checkpoint reports this as a cancellation
    // instead of returning as if it had succeeded.
    CompanionSession::Options bare;
    const auto withoutRepository = keep(CompanionSession::create(environment, std::move(bare)));
    EXPECT_TRUE(isCancellation(thrownBy([&] { run(withoutRepository->checkpoint()); })));
}

}  // namespace
}  // namespace pellora::test
