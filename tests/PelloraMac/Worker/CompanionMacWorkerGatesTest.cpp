#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include <QSignalSpy>

namespace pellora::test {
namespace {

using Power = PowerSource::State;

class CompanionMacWorkerGatesTest : public WorkerFixture {
public:
    // Opens all the gates first, so a test that closes one knows that this one made the
    // difference.
    void SetUp() override { makeReady(); }
};

// One way to close a gate, applied to a worker that is otherwise ready.
struct GateCase {
    const char* name;
    std::function<void(CompanionMacWorkerGatesTest&)> close;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const GateCase& c, std::ostream* out)
{
    *out << c.name;
}

class CompanionMacWorkerGateTest : public CompanionMacWorkerGatesTest,
                                   public ::testing::WithParamInterface<GateCase> {};

TEST_P(CompanionMacWorkerGateTest, EachGateClosesAlone)
{
    // Without this check, a gate the fixture had left closed would let all the cases pass for the
    // wrong reason.
    ASSERT_TRUE(worker->canWork());
    GetParam().close(*this);
    EXPECT_FALSE(worker->canWork());
}

// The two power cases rest on power-only being on in the fixture. An unknown source closes the
// gate just as battery does, so work needs a positive answer that the Mac is on mains.
INSTANTIATE_TEST_SUITE_P(
    Gates, CompanionMacWorkerGateTest,
    ::testing::Values(GateCase{"Stopping", [](auto& t) { t.worker->setStopping(true); }},
                      GateCase{"Paused", [](auto& t) { t.worker->setPaused(true); }},
                      GateCase{"DisconnectPending", [](auto& t) { t.worker->setDisconnectPending(true); }},
                      GateCase{"ModelNotReady", [](auto& t) { t.worker->setModelReady(false); }},
                      GateCase{"PowerOnlyOnBattery", [](auto& t) { t.power.setState(Power::battery); }},
                      GateCase{"PowerOnlyUnknownSource", [](auto& t) { t.power.setState(Power::unknown); }},
                      GateCase{"Serious", [](auto& t) { t.thermal.setState(ThermalState::serious); }},
                      GateCase{"Critical", [](auto& t) { t.thermal.setState(ThermalState::critical); }}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionMacWorkerGatesTest, SuspendedWhileStopping)
{
    // Holding the claim keeps the pass in flight, so stop() has something to wait for and its
    // suspension can be seen.
    sync.holdClaim = true;
    offer(phoneJob());
    auto running = startPass();
    ASSERT_TRUE(sync.isHeld());
    // Work is suspended as soon as stop() is called, before its task is awaited.
    auto stopping = worker->stop();
    EXPECT_TRUE(worker->suspendsWork());
    EXPECT_FALSE(worker->canWork());
    sync.release();
    awaitTask(std::move(running));
    // stop() sleeps between its looks at the run. The run is over by now, but until the monotonic
    // clock moves one interval stop() does not notice, and awaiting it would hang.
    monotonic.advance(CompanionMacWorker::stopPollInterval);
    awaitTask(std::move(stopping));
    EXPECT_FALSE(worker->suspendsWork());
}

TEST_F(CompanionMacWorkerGatesTest, PowerIsAskedOnlyUnderPowerOnly)
{
    power.setState(Power::battery);
    worker->setPowerOnly(false);
    // Counted after the setters, so that only questions asked by canWork itself can raise the
    // number. Fair heat is still cool enough to work.
    const int asked = power.queryCount();
    thermal.setState(ThermalState::fair);
    EXPECT_TRUE(worker->canWork());
    EXPECT_EQ(power.queryCount(), asked);
}

TEST_F(CompanionMacWorkerGatesTest, BatteryUnderPowerOnlyShowsPowerEvenWithoutAJob)
{
    power.setState(Power::battery);
    // A pass that reads the cache announces the phone it serves, so silence from this signal shows
    // that the pass ended at the power test.
    QSignalSpy phones(worker.get(), &CompanionMacWorker::runningClientDeviceIDChanged);
    pass();
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.power"));
    EXPECT_EQ(phones.count(), 0);  // the cache was not read
    EXPECT_TRUE(sync.claims.empty());
}

TEST_F(CompanionMacWorkerGatesTest, HeatShowsCooling)
{
    // With a job on offer, the empty claims below are due to the heat and not to a lack of work.
    offer(phoneJob());
    thermal.setState(ThermalState::serious);
    pass();
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.cooling"));
    EXPECT_TRUE(sync.claims.empty());
}

// A gate closed before the power test: the pass ends without reading the cache or setting a key.
struct QuietCase {
    const char* name;
    std::function<void(CompanionMacWorkerGatesTest&)> arrange;
};

void PrintTo(const QuietCase& c, std::ostream* out)
{
    *out << c.name;
}

class CompanionMacWorkerQuietPassTest : public CompanionMacWorkerGatesTest,
                                        public ::testing::WithParamInterface<QuietCase> {};

// The job is offered before the gate closes, so an absent claim means the pass turned back. The
// key and the spies are taken after the arranging, because the BeforeNextAttempt case runs a
// failing pass of its own that changes state and emits signals.
TEST_P(CompanionMacWorkerQuietPassTest, ReadsNothingAndSetsNoKey)
{
    offer(phoneJob());
    GetParam().arrange(*this);
    const CompanionMacWorker& seen = *worker;
    const QString key = seen.stateKey();
    QSignalSpy phones(worker.get(), &CompanionMacWorker::runningClientDeviceIDChanged);
    QSignalSpy running(worker.get(), &CompanionMacWorker::isRunningChanged);
    pass();
    EXPECT_EQ(worker->stateKey(), key);
    EXPECT_EQ(phones.count(), 0);
    EXPECT_EQ(running.count(), 0);
    EXPECT_TRUE(sync.claims.empty());
}

INSTANTIATE_TEST_SUITE_P(Gates, CompanionMacWorkerQuietPassTest,
                         ::testing::Values(QuietCase{"Paused", [](auto& t) { t.worker->setPaused(true); }},
                                           QuietCase{"Stopping", [](auto& t) { t.worker->setStopping(true); }},
                                           QuietCase{"Disconnecting",
                                                     [](auto& t) { t.worker->setDisconnectPending(true); }},
                                           QuietCase{"ModelNotReady", [](auto& t) { t.worker->setModelReady(false); }},
                                           QuietCase{"BeforeNextAttempt",
                                                     [](auto& t) {
                                                         // The first pass fails on its claim and sets the
                                                         // next attempt 60 seconds ahead. Its claim is
                                                         // cleared so that only the second pass is counted,
                                                         // and 59.999 seconds leaves that pass one
                                                         // millisecond too early.
                                                         t.sync.claimFailure
                                                             = std::make_exception_ptr(CompanionTransportFailure(
                                                                 CompanionTransportFailure::Case::conflict));
                                                         t.pass();
                                                         t.sync.claims.clear();
                                                         t.clock.advance(59.999);
                                                     }}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionMacWorkerGatesTest, BackOffEndsSixtySecondsAfterTheFailure)
{
    offer(phoneJob());
    sync.claimFailure = std::make_exception_ptr(CompanionTransportFailure(CompanionTransportFailure::Case::conflict));
    pass();
    EXPECT_EQ(worker->nextAttempt(), at(60));
    sync.claimFailure = nullptr;
    // The limit is inclusive: at exactly 60 seconds the pass goes ahead. The job that failed is
    // still eligible, so the two claims are the failed one and its repeat.
    clock.advance(60);
    pass();
    EXPECT_EQ(sync.claims.size(), 2u);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.completed"));
}

TEST_F(CompanionMacWorkerGatesTest, OnlyAnApprovedSelectionOfThisMacLetsWorkStart)
{
    offer(phoneJob());
    // Applied after the offer, so that this control takes the place of the one the job came with.
    CompanionCachedPage page;
    CompanionControl unapproved = phoneControl(phoneD);
    unapproved.pairingApproval->macID = macB;  // selects macA, approves another Mac
    page.control = unapproved;
    store.applyPage(page);
    QSignalSpy phones(worker.get(), &CompanionMacWorker::runningClientDeviceIDChanged);

    pass();

    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.notSelected"));
    EXPECT_EQ(worker->runningClientDeviceID(), std::nullopt);
    // Unlike the quiet passes, this one gets as far as the cache: it takes up the phone, finds the
    // approval naming another Mac and lets the phone go again.
    EXPECT_EQ(phones.count(), 2);  // the phone while the pass served it, then none
    EXPECT_TRUE(sync.claims.empty());
    EXPECT_EQ(worker->observedOwner(), std::nullopt);
}

TEST_F(CompanionMacWorkerGatesTest, NothingEligibleIsWaiting)
{
    CompanionJob expired = phoneJob();
    // The expiry equals the present moment, the earliest value that counts as expired; a job must
    // expire later than now to be eligible.
    expired.expiresAt = at();
    offer(expired);
    pass();
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.worker.waiting"));
    EXPECT_EQ(worker->runningClientDeviceID(), std::nullopt);
    EXPECT_TRUE(sync.claims.empty());
}

TEST_F(CompanionMacWorkerGatesTest, NoEngineEndsThePassWithoutAKey)
{
    offer(phoneJob());
    // Readiness is a separate flag that stays set here, so the pass has to check for the engine
    // itself. The key is still the one a new worker starts with.
    worker->setEngine(nullptr);
    pass();
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.model.select"));
    EXPECT_TRUE(sync.claims.empty());
    EXPECT_EQ(worker->runningClientDeviceID(), std::nullopt);
}

// Idle time runs from the last work and is tested at the start of a pass. The second pass comes
// 299 seconds after the first and keeps the engine; the third comes 300 seconds after the second
// and unloads it, so the limit is inclusive.
TEST_F(CompanionMacWorkerGatesTest, IdleEngineIsUnloadedAfterFiveMinutes)
{
    offer(phoneJob());
    pass();  // unloads: the worker has never worked
    EXPECT_EQ(engine->unloads, 1);
    offer(phoneJob(requestB, bookmarkB, 10));
    clock.advance(299);
    pass();
    EXPECT_EQ(engine->unloads, 1);
    clock.advance(300);
    // Pausing ends the pass early, but the idle test comes before that gate, so a paused worker
    // still gives up the model's memory.
    worker->setPaused(true);
    pass();  // even a pass that goes no further
    EXPECT_EQ(engine->unloads, 2);
    // Unloading keeps the engine object in place, so later work can use it without another
    // setEngine.
    EXPECT_EQ(worker->engine(), engine);
}

// --- The published state ---

struct StateCase {
    const char* name;
    std::function<void(CompanionMacWorkerGatesTest&)> arrange;
    const char* state;
};

void PrintTo(const StateCase& c, std::ostream* out)
{
    *out << c.name;
}

class CompanionMacWorkerMacStateTest : public CompanionMacWorkerGatesTest,
                                       public ::testing::WithParamInterface<StateCase> {};

// macState works through its rules in order and the first match wins, so cases that meet two
// conditions pin down the order: paused and without a model reports "paused", not "needsModel".
TEST_P(CompanionMacWorkerMacStateTest, FirstRuleThatHolds)
{
    GetParam().arrange(*this);
    EXPECT_EQ(worker->macState(), QString::fromLatin1(GetParam().state));
}

INSTANTIATE_TEST_SUITE_P(
    States, CompanionMacWorkerMacStateTest,
    ::testing::Values(StateCase{"Ready", [](auto&) {}, "ready"},
                      StateCase{"PausedWithoutModel",
                                [](auto& t) {
                                    t.worker->setPaused(true);
                                    t.worker->setModelReady(false);
                                },
                                "paused"},
                      StateCase{"NeedsModel", [](auto& t) { t.worker->setModelReady(false); }, "needsModel"},
                      StateCase{"Power", [](auto& t) { t.power.setState(Power::battery); }, "power"},
                      StateCase{"BatteryWithoutPowerOnly",
                                [](auto& t) {
                                    t.power.setState(Power::battery);
                                    t.worker->setPowerOnly(false);
                                },
                                "ready"},
                      StateCase{"Fair", [](auto& t) { t.thermal.setState(ThermalState::fair); }, "ready"},
                      StateCase{"Critical", [](auto& t) { t.thermal.setState(ThermalState::critical); }, "cooling"},
                      StateCase{"StoppingAndDisconnectingAreNotConsulted",
                                [](auto& t) {
                                    // Both flags close canWork, as the gate cases show, yet
                                    // macState still says "ready". The two answers are not
                                    // interchangeable.
                                    t.worker->setStopping(true);
                                    t.worker->setDisconnectPending(true);
                                },
                                "ready"},
                      StateCase{"RetryingUntilTheBackOffEnds",
                                [](auto& t) {
                                    t.offer(t.phoneJob());
                                    t.sync.claimFailure = std::make_exception_ptr(
                                        CompanionTransportFailure(CompanionTransportFailure::Case::conflict));
                                    t.pass();
                                    // One second before the back-off of 60 ends; the next case
                                    // stands exactly at 60 and is ready again, the same inclusive
                                    // limit that a pass uses.
                                    t.clock.advance(59);
                                },
                                "retrying"},
                      StateCase{"ReadyWhenTheBackOffEndsNow",
                                [](auto& t) {
                                    t.offer(t.phoneJob());
                                    t.sync.claimFailure = std::make_exception_ptr(
                                        CompanionTransportFailure(CompanionTransportFailure::Case::conflict));
                                    t.pass();
                                    t.clock.advance(60);
                                },
                                "ready"}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionMacWorkerGatesTest, RunningAndPowerWhileAJobRuns)
{
    offer(phoneJob());
    engine->hold = true;
    auto running = startPass();
    // The pass reaches the engine only after some turns of the event loop; asking for the state
    // earlier could miss the running job.
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    EXPECT_EQ(worker->macState(), QStringLiteral("running"));
    power.setState(Power::battery);
    // The power rule comes before the running one, and macState follows the power source at once,
    // while the job is still held in the engine.
    EXPECT_EQ(worker->macState(), QStringLiteral("power"));
    power.setState(Power::mains);
    engine->release();
    awaitTask(std::move(running));
}

}  // namespace
}  // namespace pellora::test
