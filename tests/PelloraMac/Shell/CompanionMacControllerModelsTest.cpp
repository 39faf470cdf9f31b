/*
 * Checks how the controller selects, downloads and deletes summary models, and which engine its
 * worker holds afterwards. A switch stops the worker, unloads the old engine, hands over the new
 * engine and model, marks the worker ready and asks the session for a refresh. A further request
 * is refused while a model operation runs. The chosen id is stored apart from the model files, so
 * it outlasts their deletion. Files and stored choices are set up before a controller is built,
 * because its start-up reads them.
 */
#include "tests/fixtures/PelloraMac/CompanionMacControllerFixture.h"

namespace pellora::test {
namespace {

using Status = CompanionModelInstaller::Status;

class CompanionMacControllerModelsTest : public ControllerFixture {
public:
    QString modelKey() const { return QString::fromLatin1(CompanionMacController::modelIDKey); }
    // Follows the same rule as install(): root, then revision.
    QString folderOf(const TestModel& model) const { return root + QLatin1Char('/') + model.revision; }
    CompanionSummaryModel downloaded(const CompanionMacController& made, const QString& id) const
    {
        // The id must be in the catalog, as the descriptor is dereferenced unchecked.
        return CompanionSummaryModel::downloaded(*made.catalog().descriptor(id));
    }
};

TEST_F(CompanionMacControllerModelsTest, NoEngineIsHandedToAWorkerThatRunsOrStops)
{
    const auto made = controller();
    CompanionMacWorker& worker = made->session().worker();
    const auto running = std::make_shared<HoldableEngine>();
    auto job = runJob(worker, running);

    const auto replacement = std::make_shared<HoldableEngine>();
    // A baseline, so the check below concerns only the handover and not unloads during set-up.
    const int unloads = running->unloads;
    // A running worker makes the handover end early: the old engine is neither unloaded nor
    // replaced, and the model stays with it.
    awaitTask(made->installEngine(replacement, CompanionSummaryModel::foundationModels(), worker));
    EXPECT_EQ(worker.engine(), running);
    EXPECT_EQ(running->unloads, unloads);
    EXPECT_EQ(worker.model(), CompanionSummaryModel::downloaded(modelDescriptor()));
    running->release();
    // The worker counts as running until its pass has ended, so the next handover would be turned
    // away without this.
    awaitTask(std::move(*job->pass));
    ASSERT_FALSE(worker.isRunning());

    // A stop that begins while the old engine unloads wins.
    running->holdUnload = true;
    // The old engine is unloaded before the new one is set, and the wait leaves a gap. Holding the
    // unload lets the test start a stop inside that gap, after the handover was admitted.
    auto handing = made->installEngine(replacement, CompanionSummaryModel::foundationModels(), worker);
    ASSERT_TRUE(spinUntil([&] { return running->heldUnloads() == 1; }));
    worker.setStopping(true);
    running->releaseUnloads();
    awaitTask(std::move(handing));
    // Whether the worker is stopping is therefore looked at again after the unload; the old engine
    // and model stay paired.
    EXPECT_EQ(worker.engine(), running);
    EXPECT_EQ(worker.model(), CompanionSummaryModel::downloaded(modelDescriptor()));
    worker.setStopping(false);

    // Otherwise the new engine and model, ready.
    running->holdUnload = false;
    awaitTask(made->installEngine(replacement, downloaded(*made, "tiny-a"), worker));
    EXPECT_EQ(worker.engine(), replacement);
    EXPECT_EQ(worker.model(), downloaded(*made, "tiny-a"));
    EXPECT_TRUE(worker.modelReady());
    EXPECT_EQ(worker.stateKey(), "companion.model.ready");
}

TEST_F(CompanionMacControllerModelsTest, SelectingAnInstalledModelStopsPreparesAndRefreshesOnce)
{
    // Files are laid down before the controller is built, so start-up finds the model installed.
    install(models[0]);
    const auto made = controller();
    started(*made);
    CompanionSession& session = made->session();
    // Start-up may have a refresh under way. Letting it end first keeps it out of the count, and a
    // request made during it could be absorbed by it.
    ASSERT_TRUE(spinUntil([&] { return !session.refreshTask() || session.refreshTask()->isFinished(); }));
    int refreshes = 0;
    QObject::connect(&session, &CompanionSession::refreshIDChanged, [&] { ++refreshes; });

    made->selectModel(QStringLiteral("tiny-b"));  // not installed: ignored
    made->selectModel(QStringLiteral("unknown"));
    EXPECT_FALSE(made->modelOperation());
    EXPECT_EQ(made->selectedModelID(), "foundation-models");

    made->selectModel(QStringLiteral("tiny-a"));
    // The choice and its stored value change at once, before the engine has been handed over.
    EXPECT_EQ(made->selectedModelID(), "tiny-a");
    EXPECT_EQ(defaults->stringValue(modelKey()), "tiny-a");
    EXPECT_TRUE(made->isModelBusy());
    made->selectModel(QStringLiteral("foundation-models"));  // refused while the operation runs
    EXPECT_EQ(made->selectedModelID(), "tiny-a");

    operationEnded(*made);
    // The engine in use since start-up is unloaded exactly once, by the switch.
    EXPECT_EQ(systemEngine->unloads, 1);
    EXPECT_EQ(session.worker().engine(), downloadedEngine);
    EXPECT_EQ(engineFolders, (std::vector<QString>{folderOf(models[0])}));
    EXPECT_EQ(session.worker().model(), downloaded(*made, "tiny-a"));
    EXPECT_EQ(session.worker().stateKey(), "companion.model.ready");
    EXPECT_EQ(made->installers().at("tiny-a")->status(), Status::ready);
    ASSERT_TRUE(
        spinUntil([&] { return refreshes == 1 && (!session.refreshTask() || session.refreshTask()->isFinished()); }));
    // Turns the loop further so that a surplus second refresh would be noticed.
    spinTurns(10);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(made->installedModels().size(), 1);
    // The installed files were enough; nothing was fetched from the hub.
    EXPECT_EQ(modelRequests(), 0);
}

TEST_F(CompanionMacControllerModelsTest, AnOperationCancelledDuringAHeldStopFreesTheSlotAndRefreshes)
{
    const struct {
        const char* name;
        bool byShutdown;
    } cases[] = {{"the operation cancelled", false}, {"a shutdown", true}};
    // Once is enough for both cases, since neither way of ending the operation removes the files.
    install(models[0]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list spans both cases, and the check below needs it to hold only this
        // case's folders.
        engineFolders.clear();
        const auto made = controller();
        started(*made);
        CompanionSession& session = made->session();
        const auto running = std::make_shared<HoldableEngine>();
        // An engine that ignores its stop keeps the operation waiting for the worker, which is the
        // moment to cancel it.
        auto job = runJob(session.worker(), running, true);

        made->selectModel(QStringLiteral("tiny-a"));
        spinTurns(10);  // the operation waits for the job that ignores its stop
        ASSERT_TRUE(made->modelOperation());
        // A round still in flight (its store write runs on a worker) would take the request in.
        ASSERT_TRUE(spinUntil([&] { return !session.refreshTask() || session.refreshTask()->isFinished(); }));
        // Taken only after the round has ended, so a changed id can come only from the operation
        // that is about to end.
        const QUuid before = session.refreshID();
        if (c.byShutdown)
            made->beginShutdown();
        else
            made->modelOperation()->cancel();
        // The operation has to end although the job is still held, so it must not wait for the
        // engine once cancelled.
        operationEnded(*made);
        EXPECT_TRUE(engineFolders.empty());
        EXPECT_EQ(session.worker().engine(), running);  // nothing handed over
        EXPECT_FALSE(made->isModelBusy());
        // The refresh is asked for; a halted session's refresh does nothing.
        EXPECT_EQ(session.refreshID() != before, !c.byShutdown);
        // The job outlived the operation; it is finished here before another model request is
        // made.
        running->release();
        awaitTask(std::move(*job->pass));
        made->selectModel(QStringLiteral("foundation-models"));  // free again, unless shutting down
        EXPECT_EQ(made->modelOperation().has_value(), !c.byShutdown);
        operationEnded(*made);
        // The fixture keeps this controller, so its session is halted before the next case builds
        // another one on the same stored settings.
        session.halt();
        spinTurns(10);
    }
}

TEST_F(CompanionMacControllerModelsTest, DeletingTheRunningModelPausesTheWorkerAndKeepsTheChoice)
{
    install(models[0]);
    install(models[1]);
    // Stored before the controller exists, so start-up loads tiny-a and makes it the running
    // model.
    defaults->set(modelKey(), QStringLiteral("tiny-a"));
    const auto made = controller();
    started(*made);
    CompanionMacWorker& worker = made->session().worker();
    ASSERT_EQ(worker.model(), downloaded(*made, "tiny-a"));
    // Starts from an unpaused worker, so a pause seen later is due to the deletion.
    worker.setPaused(false);

    made->deleteModel(QStringLiteral("tiny-b"));  // not the running one: the worker is left alone
    operationEnded(*made);
    EXPECT_FALSE(worker.isPaused());
    EXPECT_TRUE(worker.modelReady());
    EXPECT_FALSE(FileSystem::exists(folderOf(models[1])));

    made->deleteModel(QStringLiteral("tiny-a"));
    operationEnded(*made);
    EXPECT_TRUE(worker.isPaused());
    // The pause is stored too, so it holds after a restart.
    EXPECT_EQ(defaults->boolValue(QString::fromLatin1(CompanionMacWorker::pausedKey)), true);
    EXPECT_FALSE(worker.modelReady());
    EXPECT_FALSE(worker.engine());
    EXPECT_EQ(worker.stateKey(), "companion.model.select");
    EXPECT_FALSE(FileSystem::exists(folderOf(models[0])));
    EXPECT_EQ(made->installers().at("tiny-a")->status(), Status::missing);
    // Only the files go. The choice stays on tiny-a, and the worker's state asks the user to
    // select a model.
    EXPECT_EQ(made->selectedModelID(), "tiny-a");
    EXPECT_EQ(defaults->stringValue(modelKey()), "tiny-a");
    EXPECT_TRUE(made->installedModels().empty());
}

TEST_F(CompanionMacControllerModelsTest, StartUpNeverDownloadsADeletedModel)
{
    install(models[0]);
    defaults->set(modelKey(), QStringLiteral("tiny-a"));
    {
        // This controller and the next share settings and folders, which imitates a restart of the
        // app after the deletion.
        const auto first = controller();
        started(*first);
        first->deleteModel(QStringLiteral("tiny-a"));
        operationEnded(*first);
        // Leaving the scope does not end the controller, as the fixture holds it, so its session
        // is halted explicitly.
        first->sharedSession()->halt();
    }

    const auto made = controller();
    started(*made);
    CompanionMacWorker& worker = made->session().worker();
    // The stored choice still names tiny-a, but start-up treats missing files as no model and
    // fetches nothing.
    EXPECT_EQ(modelRequests(), 0);
    EXPECT_FALSE(worker.engine());
    EXPECT_FALSE(worker.modelReady());
    EXPECT_EQ(worker.stateKey(), "companion.model.select");
    EXPECT_EQ(made->selectedModelID(), "tiny-a");
    EXPECT_EQ(defaults->stringValue(modelKey()), "tiny-a");
    EXPECT_FALSE(made->isModelBusy());

    // Asked for, it downloads and switches to it.
    made->downloadModel(QStringLiteral("tiny-a"));
    // The download finds its own id as the stored choice, so it also switches the worker to the
    // new engine.
    operationEnded(*made);
    EXPECT_GT(modelRequests(), 0);
    EXPECT_EQ(made->installers().at("tiny-a")->status(), Status::ready);
    EXPECT_EQ(worker.engine(), downloadedEngine);
    EXPECT_EQ(worker.model(), downloaded(*made, "tiny-a"));
    EXPECT_TRUE(worker.modelReady());
}

TEST_F(CompanionMacControllerModelsTest, ADownloadSwitchesOnlyToTheChoiceOrWhenNothingIsReady)
{
    // Each row gives the stored choice, the worker's readiness and whether downloading tiny-b
    // switches to it. With tiny-a chosen and ready false, the selection moves to tiny-b; with
    // ready true it stays on tiny-a. The system model stays chosen even when ready is false.
    const struct {
        const char* name;
        QString stored;
        bool ready;
        bool switches;
    } cases[] = {
        {.name = "the system model chosen", .stored = "foundation-models", .ready = false, .switches = false},
        {.name = "another downloaded model chosen, nothing ready",
         .stored = "tiny-a",
         .ready = false,
         .switches = true},
        {.name = "another downloaded model chosen and ready", .stored = "tiny-a", .ready = true, .switches = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->set(modelKey(), c.stored);
        // Removes what an earlier case installed, so each case starts with tiny-b missing.
        FileSystem::removeIfExists(folderOf(models[1]));
        const auto made = controller();
        started(*made);
        CompanionMacWorker& worker = made->session().worker();
        // Forced after start-up, which sets its own value. No files of tiny-a exist in this test,
        // so it would not be ready by itself.
        worker.setModelReady(c.ready);
        made->downloadModel(QStringLiteral("tiny-b"));
        operationEnded(*made);
        EXPECT_EQ(made->installers().at("tiny-b")->status(), Status::ready);
        EXPECT_EQ(made->selectedModelID(), c.switches ? "tiny-b" : c.stored);
        EXPECT_EQ(worker.engine() == downloadedEngine, c.switches);
        made->sharedSession()->halt();
        spinTurns(10);
    }
}

// A home reached through a link, as on image-based systems (/home → /var/home): the models folder
// is used at its real path, so installing, checking and removing work.
TEST_F(CompanionMacControllerModelsTest, AModelsFolderUnderALinkedHomeInstallsAndRemoves)
{
    FileSystem::createDirectories(scratch.path() + QStringLiteral("/var-home"),
                                  FileSystem::DirectoryPermissions::Default);
    // The first argument is the existing folder and the second the link, so home points to
    // var-home.
    ASSERT_TRUE(QFile::link(scratch.path() + QStringLiteral("/var-home"), scratch.path() + QStringLiteral("/home")));
    // Changed before the controller is built, since the root is handed over at creation.
    root = scratch.path() + QStringLiteral("/home/user/models");
    const auto made = controller();
    started(*made);
    // The scratch folder may itself lie under a link, so it is resolved before the expected path
    // is put together.
    EXPECT_EQ(made->installationRoot(),
              *FileSystem::resolvedPath(scratch.path()) + QStringLiteral("/var-home/user/models"));

    made->downloadModel(QStringLiteral("tiny-b"));
    operationEnded(*made);
    EXPECT_EQ(made->installers().at("tiny-b")->status(), Status::ready);
    // Looks in the real folder instead of through the link, so the files must have landed there.
    EXPECT_TRUE(FileSystem::exists(scratch.path() + QStringLiteral("/var-home/user/models/") + models[1].revision));
    made->deleteModel(QStringLiteral("tiny-b"));
    operationEnded(*made);
    EXPECT_EQ(made->installers().at("tiny-b")->status(), Status::missing);
    EXPECT_FALSE(FileSystem::exists(scratch.path() + QStringLiteral("/var-home/user/models/") + models[1].revision));
}

TEST_F(CompanionMacControllerModelsTest, TheSetUpOfferSwitchesToItsModelWhateverWasChosen)
{
    defaults->set(modelKey(), QStringLiteral("foundation-models"));
    const auto made = controller();
    started(*made);
    // Unlike a plain download, this switches even when the system model was chosen, and it stores
    // the new choice.
    made->downloadAndSelectModel(QStringLiteral("tiny-b"));
    operationEnded(*made);
    EXPECT_EQ(made->installers().at("tiny-b")->status(), Status::ready);
    EXPECT_EQ(made->selectedModelID(), "tiny-b");
    EXPECT_EQ(defaults->stringValue(modelKey()), "tiny-b");
    EXPECT_EQ(made->session().worker().engine(), downloadedEngine);

    // A second controller on an unreadable catalog: its placeholder id must be refused here as
    // well.
    const auto fallback = controller(true);
    started(*fallback);
    fallback->downloadAndSelectModel(QStringLiteral("unavailable"));
    EXPECT_FALSE(fallback->modelOperation());
}

TEST_F(CompanionMacControllerModelsTest, TheFallbackPlaceholderIsNeverDownloaded)
{
    const auto made = controller(true);
    started(*made);
    made->downloadModel(QStringLiteral("unavailable"));
    EXPECT_FALSE(made->modelOperation());
    EXPECT_FALSE(made->isModelBusy());
    // Gives a wrongly started download time to show up before the status and the request count are
    // read.
    spinTurns(10);
    EXPECT_EQ(made->installers().at("unavailable")->status(), Status::missing);
    EXPECT_EQ(modelRequests(), 0);
    // The placeholder has an installer but is not installed, so selecting it leaves the system
    // model chosen.
    made->selectModel(QStringLiteral("unavailable"));
    EXPECT_EQ(made->selectedModelID(), "foundation-models");
}

}  // namespace
}  // namespace pellora::test
