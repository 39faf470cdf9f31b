/*
 * Drives worker passes by hand to see how they react to battery, heat, pause, stopping and a
 * second pass. A test typically starts a pass, waits until a fake holds it, changes one condition,
 * then moves the monotonic clock or releases the fake and awaits the pass. The first group covers
 * the watchdog beside a generation, the next the intake step that precedes the job choice, the
 * last two passes that overlap. The watchdog sleeps on the manual monotonic clock, so its ticks
 * come when a test advances that clock.
 */
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"

#include <QSignalSpy>

namespace pellora::test {
namespace {

using Power = PowerSource::State;

// A monotonic clock whose sleeps can be made to fail, to see a watchdog end on its own.
class FailingSleepClock final : public MonotonicClock {
public:
    explicit FailingSleepClock(MonotonicClock& inner) : inner_(inner) {}
    bool failSleeps = false;
    MonotonicInstant now() const override { return inner_.now(); }
    // The flag is read at each call, before the inner clock is asked. A failing sleep therefore
    // adds no sleeper to the inner clock, and a test cannot wait for one by its sleeperCount.
    QCoro::Task<void> sleepUntil(MonotonicInstant deadline, std::stop_token token) override
    {
        if (failSleeps)
            throw SampleError();
        auto sleeping = inner_.sleepUntil(deadline, std::move(token));
        co_await std::move(sleeping);
    }

private:
    MonotonicClock& inner_;
};

class CompanionMacWorkerWatchdogTest : public WorkerFixture {
public:
    void SetUp() override
    {
        makeReady();
        // A held generation gives the test time to change a condition. It ends by release or by
        // the stop token.
        engine->hold = true;
    }
    // Runs the pass until the engine holds the generation and the watchdog sleeps.
    QCoro::Task<void> startGeneration()
    {
        auto running = startPass();
        // Both halves are needed: the engine's hold shows that the generation began, the sleeper
        // that the watchdog has set its deadline. An advance made before that would pass
        // unnoticed, and the tick would come an interval later. EXPECT is used because ASSERT
        // returns without a value, which this function cannot do.
        EXPECT_TRUE(spinUntil([&] { return engine->isHeld() && monotonic.sleeperCount() == 1; }));
        return running;
    }
};

TEST_F(CompanionMacWorkerWatchdogTest, SwitchToBatteryCancelsTheGenerationAtTheNextTick)
{
    offer(phoneJob());
    auto running = startGeneration();
    power.setState(Power::battery);
    // Lets pending work run while the clock stands still, so that a reaction to the power change
    // itself would show.
    spinTurns();
    EXPECT_FALSE(engine->wasStopped());  // no test between ticks
    monotonic.advance(CompanionMacWorker::watchdogInterval);
    awaitTask(std::move(running));
    EXPECT_TRUE(engine->wasStopped());
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
    // Losing mains power is no failure of the job: nothing is recorded against it, and it is given
    // back to the queue.
    EXPECT_EQ(worker->failures().records().size(), 0u);
    ASSERT_EQ(sync.failed.size(), 1u);
    EXPECT_TRUE(sync.failed[0].requeue);
}

TEST_F(CompanionMacWorkerWatchdogTest, StartingOnBatteryCancelsAtOnce)
{
    offer(phoneJob());
    // Mains power at every gate; battery from the moment the engine starts.
    engine->onStart = [this] { power.setState(Power::battery); };
    auto running = startPass();
    awaitTask(std::move(running));
    EXPECT_TRUE(engine->wasStopped());
    // The clock still stands at its start, so the cancellation needed no tick. A watchdog that
    // slept before its first test would leave the await above hanging.
    EXPECT_EQ(monotonic.now(), MonotonicInstant{});
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.paused"));
}

TEST_F(CompanionMacWorkerWatchdogTest, HeatCancelsAtTheNextTickButFairDoesNot)
{
    offer(phoneJob());
    auto running = startGeneration();
    thermal.setState(ThermalState::fair);
    monotonic.advance(CompanionMacWorker::watchdogInterval);
    // A sleeper again means that the tick's test is over and the next deadline is set; without
    // this wait the check below could run too early, and the second advance could miss the
    // watchdog.
    ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() == 1; }));
    EXPECT_FALSE(engine->wasStopped());
    thermal.setState(ThermalState::critical);
    monotonic.advance(CompanionMacWorker::watchdogInterval);
    awaitTask(std::move(running));
    EXPECT_TRUE(engine->wasStopped());
}

TEST_F(CompanionMacWorkerWatchdogTest, BatteryWithoutPowerOnlyGoesOn)
{
    worker->setPowerOnly(false);
    offer(phoneJob());
    auto running = startGeneration();
    power.setState(Power::battery);
    // Read after the gates before the generation have asked, so an equal count after the tick
    // shows that the watchdog leaves the power source alone while power-only is off.
    const int asked = power.queryCount();
    monotonic.advance(CompanionMacWorker::watchdogInterval);
    ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() == 1; }));
    EXPECT_EQ(power.queryCount(), asked);
    engine->release();
    awaitTask(std::move(running));
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.completed"));
}

TEST_F(CompanionMacWorkerWatchdogTest, AWatchdogWhoseSleepFailsLetsTheGenerationComplete)
{
    FailingSleepClock failing(monotonic);
    failing.failSleeps = true;
    // Built here and not by makeWorker, because it must sleep on the failing clock. SetUp prepared
    // the worker this one replaces, so makeReady has to run again.
    worker = std::make_unique<CompanionMacWorker>(
        true, false, defaults, [] { return SystemModelAvailability::available; }, clock, failing, power, thermal,
        locale);
    makeReady();
    offer(phoneJob());
    auto running = startPass();
    // startGeneration would not do here: it waits for a sleeper on the inner clock, and a failing
    // sleep never gets there.
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    spinTurns();
    power.setState(Power::battery);
    monotonic.advance(std::chrono::seconds(10));
    spinTurns();
    EXPECT_FALSE(engine->wasStopped());
    power.setState(Power::mains);  // the pass itself tests the gates again after the generation
    engine->release();
    awaitTask(std::move(running));
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.completed"));
    // The worker refers to the local `failing`, so it must go before this scope ends and not wait
    // for the fixture's destructor.
    worker.reset();
}

// --- The intake step ---

class CompanionMacWorkerIntakeTest : public WorkerFixture {
public:
    void SetUp() override { makeReady(); }
    FakeWorkerIntake intake;
};

TEST_F(CompanionMacWorkerIntakeTest, RunsBeforeTheJobChoiceAndSeesTheJobItMade)
{
    // At the start the store knows the selected phone but no job, so a claim can only concern what
    // the intake adds.
    CompanionCachedPage controlOnly;
    controlOnly.control = phoneControl(phoneD);
    store.applyPage(controlOnly);
    std::vector<QString> keys;
    QObject::connect(worker.get(), &CompanionMacWorker::stateKeyChanged, [&] { keys.push_back(worker->stateKey()); });
    // Runs inside the intake call, while the pass is already marked as running. The claim of
    // requestA below proves that the job is chosen after the intake returns.
    intake.onCall = [this] {
        EXPECT_TRUE(worker->isRunning());
        offer(phoneJob());  // the intake resolved into a queued job
    };

    pass(&intake);

    EXPECT_EQ(intake.calls, 1);
    EXPECT_EQ(intake.macID, macA);
    EXPECT_EQ(intake.clock, &clock);
    EXPECT_EQ(sync.claims, std::vector<QUuid>{requestA});
    EXPECT_EQ(
        keys,
        (std::vector<QString>{QStringLiteral("companion.intake.fetching"), QStringLiteral("companion.worker.running"),
                              QStringLiteral("companion.worker.completed")}));
}

TEST_F(CompanionMacWorkerIntakeTest, ATransportErrorShowsRetryLaterAndTheQueuedJobStillRuns)
{
    offer(phoneJob());
    intake.failure
        = std::make_exception_ptr(CompanionTransportFailure(CompanionTransportFailure::Case::temporarilyUnavailable));
    std::vector<QString> keys;
    QObject::connect(worker.get(), &CompanionMacWorker::stateKeyChanged, [&] { keys.push_back(worker->stateKey()); });

    pass(&intake);

    EXPECT_EQ(keys,
              (std::vector<QString>{QStringLiteral("companion.intake.fetching"), QStringLiteral("companion.retryLater"),
                                    QStringLiteral("companion.worker.running"),
                                    QStringLiteral("companion.worker.completed")}));
    // The intake's error is shown but sets no delay. The same pass goes on to claim and complete
    // the job that was already queued.
    EXPECT_EQ(worker->nextAttempt(), Date::distantPast());
    EXPECT_EQ(sync.claims.size(), 1u);
}

TEST_F(CompanionMacWorkerIntakeTest, APauseCancelsTheAcquisitionAndNoJobIsChosen)
{
    offer(phoneJob());
    intake.hold = true;
    auto running = startPass(&intake);
    ASSERT_TRUE(spinUntil([&] { return intake.isHeld(); }));
    ASSERT_TRUE(worker->acquisition().has_value());
    // Nothing releases the intake, so the pass ends because the pause stops its token. The pass
    // then ends without a claim, although a job is waiting.
    worker->setPaused(true);
    awaitTask(std::move(running));
    EXPECT_FALSE(worker->isRunning());
    EXPECT_TRUE(worker->cancelRequested());
    EXPECT_EQ(worker->acquisition(), std::nullopt);
    // An intake that was cancelled still counts as work, which restarts the time until the idle
    // unload.
    EXPECT_EQ(worker->lastWork(), clock.now());
    EXPECT_TRUE(sync.claims.empty());
    EXPECT_EQ(worker->runningClientDeviceID(), std::nullopt);
}

TEST_F(CompanionMacWorkerIntakeTest, TheWatchdogTestsAllOfCanWorkAtEachTick)
{
    offer(phoneJob());
    intake.hold = true;
    auto running = startPass(&intake);
    // The engine has not started yet, so this sleeper is the watchdog of the intake step.
    ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() == 1; }));
    worker->setStopping(true);  // a gate the generation watchdog does not test
    spinTurns();
    // Stopping alone does not end the intake; the worker notices it at the tick that follows.
    EXPECT_TRUE(intake.isHeld());
    monotonic.advance(CompanionMacWorker::watchdogInterval);
    awaitTask(std::move(running));
    EXPECT_FALSE(worker->isRunning());
    EXPECT_TRUE(worker->cancelRequested());
    EXPECT_TRUE(sync.claims.empty());
}

TEST_F(CompanionMacWorkerIntakeTest, CurrencyFollowsEpochControlAndOwnerGeneration)
{
    offer(phoneJob());
    intake.hold = true;
    auto running = startPass(&intake);
    ASSERT_TRUE(spinUntil([&] { return intake.isHeld(); }));
    EXPECT_TRUE(intake.check());

    CompanionCachedPage page;
    page.control = phoneControl(phoneD);
    // The control and its approval move together, so they still agree with each other. What no
    // longer fits is the generation the intake began under: 4 against 3.
    page.control->ownerGeneration = 4;
    page.control->pairingApproval->ownerGeneration = 4;
    store.applyPage(page);
    EXPECT_FALSE(intake.check());  // the owner generation moved on
    page.control->ownerGeneration = 3;
    page.control->pairingApproval->ownerGeneration = 3;
    store.applyPage(page);
    // The answer is worked out anew at each call and not remembered: back at generation 3, the
    // same intake is current again.
    EXPECT_TRUE(intake.check());
    thermal.setState(ThermalState::serious);
    EXPECT_FALSE(intake.check());
    // Cooled again first, so that the next false answer can only come from the cancellation.
    thermal.setState(ThermalState::nominal);

    worker->cancelCurrentWork();
    EXPECT_FALSE(intake.check());
    awaitTask(std::move(running));
}

TEST_F(CompanionMacWorkerIntakeTest, StillCurrentNeedsThisMacSelectedUnderTheExpectedGeneration)
{
    const QUuid epoch = worker->workEpoch();
    // The first call passes; each later one spoils a single condition: another epoch, no control,
    // another Mac, no expected generation, 2 in place of 3, no pairing approval.
    EXPECT_TRUE(worker->isIntakeStillCurrent(epoch, phoneControl(phoneD), 3));
    EXPECT_FALSE(worker->isIntakeStillCurrent(Uuid::random(), phoneControl(phoneD), 3));
    EXPECT_FALSE(worker->isIntakeStillCurrent(epoch, std::nullopt, 3));
    EXPECT_FALSE(worker->isIntakeStillCurrent(epoch, phoneControl(phoneD, macB), 3));
    EXPECT_FALSE(worker->isIntakeStillCurrent(epoch, phoneControl(phoneD), std::nullopt));
    EXPECT_FALSE(worker->isIntakeStillCurrent(epoch, phoneControl(phoneD), 2));
    CompanionControl unapproved = phoneControl(phoneD);
    unapproved.pairingApproval.reset();
    EXPECT_FALSE(worker->isIntakeStillCurrent(epoch, unapproved, 3));
}

// --- At most one run ---

class CompanionMacWorkerOneRunTest : public CompanionMacWorkerIntakeTest {
public:
    // Two passes both waiting in the idle unload, the last work 300 s ago.
    std::pair<QCoro::Task<void>, QCoro::Task<void>> twoPassesInTheUnload(CompanionWorkerIntake* with)
    {
        // The idle time is counted from this pass: work at T and a clock moved on by 300 s make
        // the unload due for both passes that follow.
        pass(&intake);  // leaves lastWork at T
        intake.calls = 0;
        sync.claims.clear();
        sync.completed.clear();
        clock.advance(CompanionMacWorker::idleUnloadSeconds);
        engine->holdUnload = true;
        auto first = startPass(with);
        auto second = startPass(with);
        // No spinning is needed, since a QCoro task runs at once up to its first real wait. Both
        // passes are now beyond the tests made before the unload, so a guard tested only there
        // would let both go on.
        EXPECT_EQ(engine->heldUnloads(), 2u);
        return {std::move(first), std::move(second)};
    }
};

TEST_F(CompanionMacWorkerOneRunTest, PassesReleasedTogetherFromTheUnloadRunTheIntakeOnce)
{
    CompanionCachedPage controlOnly;
    controlOnly.control = phoneControl(phoneD);
    store.applyPage(controlOnly);
    auto [first, second] = twoPassesInTheUnload(&intake);
    // Set after the helper, whose own pass calls this intake and would otherwise hang.
    intake.hold = true;
    std::vector<QString> keys;
    std::vector<std::optional<QUuid>> phones;
    QObject::connect(worker.get(), &CompanionMacWorker::stateKeyChanged, [&] { keys.push_back(worker->stateKey()); });
    QObject::connect(worker.get(), &CompanionMacWorker::runningClientDeviceIDChanged,
                     [&] { phones.push_back(worker->runningClientDeviceID()); });

    engine->releaseUnloads();
    ASSERT_TRUE(spinUntil([&] { return intake.isHeld(); }));
    // The second pass has to return while the first is still held; if it waited its turn, this
    // await would not end.
    awaitTask(std::move(second));  // ends without touching the running step
    EXPECT_EQ(intake.calls, 1);
    EXPECT_TRUE(worker->isRunning());
    EXPECT_EQ(worker->runningClientDeviceID(), phoneD);
    EXPECT_EQ(keys, std::vector<QString>{QStringLiteral("companion.intake.fetching")});

    intake.release();
    awaitTask(std::move(first));
    EXPECT_EQ(intake.calls, 1);
    // One set and one clear: the second pass neither announces a phone nor wipes the one the first
    // is working for.
    EXPECT_EQ(phones, (std::vector<std::optional<QUuid>>{phoneD, std::nullopt}));
    EXPECT_EQ(keys,
              (std::vector<QString>{QStringLiteral("companion.intake.fetching"),
                                    QStringLiteral("companion.worker.waiting")}));
}

TEST_F(CompanionMacWorkerOneRunTest, PassesReleasedTogetherFromTheUnloadClaimOnce)
{
    // The helper's own pass completes this job too. The fake sync does not touch the store, so the
    // cached job is still there for the two passes to find.
    offer(phoneJob());
    auto [first, second] = twoPassesInTheUnload(nullptr);
    // The flag serves a single claim, and the helper's pass would have used it up.
    sync.holdClaim = true;

    engine->releaseUnloads();
    ASSERT_TRUE(spinUntil([&] { return sync.isHeld(); }));
    awaitTask(std::move(second));
    EXPECT_EQ(sync.claims.size(), 1u);
    EXPECT_TRUE(worker->isRunning());
    sync.release();
    awaitTask(std::move(first));
    EXPECT_EQ(sync.claims.size(), 1u);
    EXPECT_EQ(sync.completed.size(), 1u);
}

}  // namespace
}  // namespace pellora::test
