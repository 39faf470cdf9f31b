/*
 * Follows a worker from construction to stop(): what it reads from and writes to the settings, how
 * an observed control unpauses it or cancels its work, and how stop() waits for a run. Tests of
 * stored settings build further workers on a defaults file of their own, and sharing that file
 * between two workers stands for a relaunch. Cancelled work shows as a workEpochChanged signal, so
 * the tests count these. The stop tests hold the engine in mid-run and move the monotonic clock by
 * hand, since stop() polls on it.
 */
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include <QSignalSpy>

namespace pellora::test {
namespace {

using Power = PowerSource::State;

class CompanionMacWorkerLifecycleTest : public WorkerFixture {
public:
    // A worker on a defaults file of its own.
    std::unique_ptr<CompanionMacWorker> workerOn(const std::shared_ptr<TypedDefaults>& suite, bool persists = true,
                                                 bool modelReady = true)
    {
        // The lambda reads the fixture's systemModel each time it is asked, so a test can change
        // the availability after the worker exists. It captures the fixture, which must therefore
        // outlive the worker.
        return std::make_unique<CompanionMacWorker>(
            persists, modelReady, suite, [this] { return systemModel; }, clock, monotonic, power, thermal, locale);
    }
    std::shared_ptr<TypedDefaults> freshDefaults(const char* name = "fresh.json")
    {
        // The name decides the file: a test that wants two independent sets of settings has to
        // pass two names.
        return std::make_shared<TypedDefaults>(scratch.file(QString::fromLatin1(name)));
    }
};

TEST_F(CompanionMacWorkerLifecycleTest, FirstLaunchWritesOnlyTheMacID)
{
    const auto suite = freshDefaults();
    const auto first = workerOn(suite);
    // The other settings show their defaults below without being stored, so an absent key still
    // means that the user has chosen nothing.
    EXPECT_EQ(suite->keys(), QStringList{QStringLiteral("companion.macID")});
    EXPECT_EQ(suite->stringValue(QStringLiteral("companion.macID")), Uuid::text(first->macID()));
    EXPECT_TRUE(first->isPaused());
    EXPECT_TRUE(first->powerOnly());
    // With persistence on, the modelReady argument has no effect; the test without persistence
    // shows the case where it counts.
    EXPECT_FALSE(first->modelReady());  // whatever the argument
    EXPECT_EQ(first->summaryLanguage(), SummaryLanguage::english);
    EXPECT_EQ(first->stateKey(), QStringLiteral("companion.model.select"));
    EXPECT_EQ(first->systemModelAvailability(), SystemModelAvailability::notReady);
    EXPECT_EQ(first->lastWork(), Date::distantPast());
    EXPECT_EQ(first->nextAttempt(), Date::distantPast());

    EXPECT_EQ(workerOn(suite)->macID(), first->macID());  // the same Mac next launch
}

TEST_F(CompanionMacWorkerLifecycleTest, ReadsStoredSettingsAndReplacesAnUnreadableID)
{
    const auto suite = freshDefaults();
    // An id in braces is not in the accepted form. It is replaced by a new id, which is stored at
    // once so that the next launch finds the same one.
    suite->set(QStringLiteral("companion.macID"), QStringLiteral("{2C2C2C2C-0000-4000-8000-00000000002C}"));
    suite->set(QStringLiteral("companion.worker.paused"), false);
    suite->set(QStringLiteral("companion.worker.powerOnly"), QStringLiteral("false"));  // not a Bool
    suite->set(QStringLiteral("companion.summary.language"), QStringLiteral("zh-Hant"));
    const auto read = workerOn(suite);
    EXPECT_NE(read->macID(), macA);
    EXPECT_EQ(suite->stringValue(QStringLiteral("companion.macID")), Uuid::text(read->macID()));
    EXPECT_FALSE(read->isPaused());
    // The stored text "false" is ignored rather than converted, which leaves the default of true.
    EXPECT_TRUE(read->powerOnly());
    EXPECT_EQ(read->summaryLanguage(), SummaryLanguage::traditionalChinese);
}

TEST_F(CompanionMacWorkerLifecycleTest, UnknownLanguageFallsBackToThePreferredLanguages)
{
    const auto suite = freshDefaults();
    suite->set(QStringLiteral("companion.summary.language"), QStringLiteral("fr"));
    locale = FixedLocaleProvider(Locale::fromIdentifier(QStringLiteral("fr_FR")),
                                 {QStringLiteral("fr-FR"), QStringLiteral("ko-KR")});
    // Neither the stored "fr" nor the first preferred language, fr-FR, is a summary language, so
    // the search goes on to ko-KR and gives Korean. The fallback is not written back: "fr" stays
    // in the settings.
    EXPECT_EQ(workerOn(suite)->summaryLanguage(), SummaryLanguage::korean);
    EXPECT_EQ(suite->stringValue(QStringLiteral("companion.summary.language")), QStringLiteral("fr"));
}

TEST_F(CompanionMacWorkerLifecycleTest, WithoutPersistenceNothingIsReadOrWritten)
{
    const auto suite = freshDefaults();
    suite->set(QStringLiteral("companion.worker.paused"), false);
    const auto preview = workerOn(suite, false, true);
    EXPECT_TRUE(preview->modelReady());
    // The stored false is not read, so the worker starts paused, as it does by default.
    EXPECT_TRUE(preview->isPaused());
    preview->setPaused(true);
    preview->setPowerOnly(false);
    preview->setSummaryLanguage(SummaryLanguage::japanese);
    preview->failures().record({requestA, CompanionFailureRecord::Reason::busy, QString(), at(), std::nullopt});
    // The one key left is the one this test stored, with its old value. Neither the setters nor
    // the failure record added anything.
    EXPECT_EQ(suite->keys(), QStringList{QStringLiteral("companion.worker.paused")});
    EXPECT_EQ(suite->boolValue(QStringLiteral("companion.worker.paused")), false);
}

TEST_F(CompanionMacWorkerLifecycleTest, SettingsAreWrittenOnEveryAssignment)
{
    QSignalSpy epochs(worker.get(), &CompanionMacWorker::workEpochChanged);
    QSignalSpy paused(worker.get(), &CompanionMacWorker::isPausedChanged);
    // The changed signal depends on a new value, but the write and the cancelling do not: two
    // assignments of true give no isPausedChanged and two epochs.
    worker->setPaused(true);  // already paused: written again and work cancelled again
    worker->setPaused(true);
    EXPECT_EQ(paused.count(), 0);
    EXPECT_EQ(epochs.count(), 2);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("companion.worker.paused")), true);
    // Unpausing cancels nothing, so the count stays at 2.
    worker->setPaused(false);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("companion.worker.paused")), false);
    EXPECT_EQ(epochs.count(), 2);

    worker->setPowerOnly(true);  // on mains: only written
    EXPECT_EQ(epochs.count(), 2);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("companion.worker.powerOnly")), true);
    // Switching power-only on cancels work just when the Mac is not on mains, because only then
    // does the setting forbid the work under way. The count goes from 2 to 3 here, and switching
    // it off again leaves it at 3.
    power.setState(Power::battery);
    worker->setPowerOnly(true);
    EXPECT_EQ(epochs.count(), 3);
    worker->setPowerOnly(false);
    EXPECT_EQ(epochs.count(), 3);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("companion.worker.powerOnly")), false);

    worker->setSummaryLanguage(SummaryLanguage::simplifiedChinese);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("companion.summary.language")), QStringLiteral("zh-Hans"));
    // The article's own language is stored as "auto", not as a language code. Changing the
    // language leaves running work alone, so the epoch count does not move.
    worker->setSummaryLanguage(SummaryLanguage::article);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("companion.summary.language")), QStringLiteral("auto"));
    EXPECT_EQ(epochs.count(), 3);
}

TEST_F(CompanionMacWorkerLifecycleTest, FirstSelectionUnpausesOnceAndALaterPauseSurvives)
{
    const auto suite = freshDefaults();
    const auto fresh = workerOn(suite);
    CompanionControl other = controlSelecting(macB, 3);
    fresh->observeControl(other);
    EXPECT_TRUE(fresh->isPaused());  // another Mac selected

    // The first time a phone selects this Mac the worker starts without a further step by the
    // user, and the new value is stored.
    fresh->observeControl(controlSelecting(fresh->macID(), 3));
    EXPECT_FALSE(fresh->isPaused());
    EXPECT_EQ(suite->boolValue(QStringLiteral("companion.worker.paused")), false);

    fresh->setPaused(true);
    // Selecting the other Mac in between makes the next control a real change back to this one,
    // with generation 4. The user's pause must still hold, so unpausing is not tied to each new
    // selection.
    fresh->observeControl(other);
    fresh->observeControl(controlSelecting(fresh->macID(), 4));
    EXPECT_TRUE(fresh->isPaused());
}

// With nothing stored there is no memory of an earlier selection, so even a pause set in between
// is lifted by the next one.
TEST_F(CompanionMacWorkerLifecycleTest, WithoutPersistenceEverySelectionOfThisMacUnpauses)
{
    const auto preview = workerOn(freshDefaults(), false);
    preview->observeControl(controlSelecting(preview->macID(), 3));
    EXPECT_FALSE(preview->isPaused());
    preview->setPaused(true);
    preview->observeControl(controlSelecting(preview->macID(), 4));
    EXPECT_FALSE(preview->isPaused());
}

TEST_F(CompanionMacWorkerLifecycleTest, OnlyAChangeOfOwnerOrGenerationCancelsWork)
{
    QSignalSpy epochs(worker.get(), &CompanionMacWorker::workEpochChanged);
    worker->observeControl(std::nullopt);  // nothing observed yet either
    EXPECT_EQ(epochs.count(), 0);
    worker->observeControl(phoneControl(phoneD));
    EXPECT_EQ(epochs.count(), 1);
    EXPECT_TRUE(worker->cancelRequested());
    EXPECT_EQ(worker->observedOwner(), macA);
    EXPECT_EQ(worker->observedGeneration(), 3);
    CompanionControl revised = phoneControl(phoneD);
    // The revision may rise for reasons that do not concern who does the work; cancelling on it
    // would throw away a run for nothing.
    revised.revision = 9;  // the same owner and generation
    worker->observeControl(revised);
    EXPECT_EQ(epochs.count(), 1);
    CompanionControl unapproved = phoneControl(phoneD);
    // Without an approval the selection counts for nothing: the owner goes from this Mac to none,
    // which is the second change.
    unapproved.pairingApproval.reset();
    worker->observeControl(unapproved);
    EXPECT_EQ(epochs.count(), 2);
    EXPECT_EQ(worker->observedOwner(), std::nullopt);
    // The owner was already none, so it is the loss of the generation that makes the third change.
    worker->observeControl(std::nullopt);
    EXPECT_EQ(epochs.count(), 3);
    EXPECT_EQ(worker->observedGeneration(), std::nullopt);
}

TEST_F(CompanionMacWorkerLifecycleTest, SystemModelAvailabilityDrivesReadiness)
{
    // For a downloaded model the system model does not matter, so the refresh leaves its
    // availability and the state key as they were.
    worker->setModel(CompanionSummaryModel::downloaded(modelDescriptor()));
    systemModel = SystemModelAvailability::notEnabled;
    worker->refreshSystemModelAvailability();
    EXPECT_EQ(worker->systemModelAvailability(), SystemModelAvailability::notReady);  // not asked
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.model.select"));

    worker->setModel(CompanionSummaryModel::foundationModels());
    // Set to true by hand to show that the refresh overrules it when the system model is not
    // available.
    worker->setModelReady(true);
    worker->refreshSystemModelAvailability();
    EXPECT_FALSE(worker->modelReady());
    EXPECT_EQ(worker->stateKey(), QStringLiteral("mac.companion.foundationModels.notEnabled"));
    systemModel = SystemModelAvailability::available;
    worker->refreshSystemModelAvailability();
    EXPECT_TRUE(worker->modelReady());
    // Becoming available restores readiness but does not touch the key, so the key alone does not
    // tell whether the model is ready.
    EXPECT_EQ(worker->stateKey(), QStringLiteral("mac.companion.foundationModels.notEnabled"));
}

TEST_F(CompanionMacWorkerLifecycleTest, StopOnAnIdleWorkerReleasesAtOnce)
{
    worker->setModel(CompanionSummaryModel::downloaded(modelDescriptor()));
    worker->setModelReady(true);
    // With no run to wait for, stop() finishes without sleeping, so this await needs no push of
    // the clock. The cancel request remains afterwards, while the suspension is lifted.
    awaitTask(worker->stop());
    EXPECT_FALSE(worker->modelReady());
    EXPECT_EQ(worker->model(), std::nullopt);
    EXPECT_EQ(worker->stateKey(), QStringLiteral("companion.model.select"));
    EXPECT_FALSE(worker->suspendsWork());
    EXPECT_TRUE(worker->cancelRequested());
    EXPECT_EQ(monotonic.sleeperCount(), 0u);
}

TEST_F(CompanionMacWorkerLifecycleTest, StopDuringAPassUnloadsOnlyAfterTheRunEnds)
{
    makeReady();
    offer(phoneJob());
    pass();  // unloads the never-used engine; the next pass, right after, does not
    engine->unloads = 0;
    offer(phoneJob(requestB, bookmarkB, 120));
    engine->hold = true;
    engine->ignoresStop = true;  // the run goes on until the engine gives up
    auto running = startPass();
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));

    auto stopping = worker->stop();
    // The state while stop() waits, although a job is still running and would otherwise show as
    // "running".
    EXPECT_EQ(worker->macState(), QStringLiteral("preparing"));
    // Each round waits for a sleeper first, since moving the clock with nobody asleep would wake
    // no one. The extra turns let stop() look at the run, find it still going and sleep again.
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() >= 1; }));
        monotonic.advance(CompanionMacWorker::stopPollInterval);
        spinTurns();
    }
    // Three polls have passed and the engine is still loaded: stop() has no time limit after which
    // it would unload the model under a running generation.
    EXPECT_EQ(engine->unloads, 0);
    EXPECT_TRUE(worker->isRunning());
    engine->release();
    awaitTask(std::move(running));
    EXPECT_FALSE(worker->isRunning());
    // The end of the run does not unload anything by itself; that is left to stop(), which learns
    // of it at its next poll.
    EXPECT_EQ(engine->unloads, 0);
    ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() >= 1; }));
    monotonic.advance(CompanionMacWorker::stopPollInterval);
    awaitTask(std::move(stopping));
    EXPECT_EQ(engine->unloads, 1);
    EXPECT_EQ(worker->engine(), nullptr);
    EXPECT_FALSE(worker->suspendsWork());
}

TEST_F(CompanionMacWorkerLifecycleTest, CancellingStopKeepsTheEngine)
{
    makeReady();
    offer(phoneJob());
    engine->hold = true;
    engine->ignoresStop = true;
    auto running = startPass();
    ASSERT_TRUE(spinUntil([&] { return engine->isHeld(); }));
    std::stop_source cancel;
    auto stopping = worker->stop(cancel.get_token());
    cancel.request_stop();
    // A cancelled stop() throws and undoes its suspension, but leaves the engine and the readiness
    // alone, so the worker can go on working. The run is still held at this point, so stop() did
    // not wait for it.
    EXPECT_THROW(awaitTask(std::move(stopping)), CancellationError);
    EXPECT_FALSE(worker->suspendsWork());
    EXPECT_EQ(worker->engine(), engine);
    EXPECT_TRUE(worker->modelReady());
    // The held pass still uses the fixture's engine and store, so it has to end before the fixture
    // is torn down.
    engine->release();
    awaitTask(std::move(running));
}

}  // namespace
}  // namespace pellora::test
