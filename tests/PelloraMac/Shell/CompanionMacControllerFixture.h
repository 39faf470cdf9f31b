/*
 * Gives the shell tests a controller whose surroundings they can script: save panel, login item,
 * engines, library snapshot and a local HTTPS server for model files. One list of models feeds the
 * catalog, the server and the installed folders, so sizes and digests agree everywhere. A test
 * changes that list, the root or the stored choice first, then builds the controller, then waits
 * for its start-up. The fixture keeps the controllers it builds and halts their sessions at
 * teardown.
 */
#pragma once

#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"
#include "PelloraMac/Session/CompanionSessionFixture.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/Shell/SavePanel.h"
#include "PelloraMac/Worker/CompanionWorkerFixture.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "inference/summary/CompanionModelHTTPDownload.h"
#include "inference/summary/ModelHubHosts.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sha256.h"
#include "platform/system/FakeLoginItem.h"
#include "platform/system/FreeSpaceProvider.h"
#include "support/HttpsTestServer.h"

#include <QDir>

namespace pellora::test {

// A save panel that answers what the test says, at once or once released; a stop of its caller
// closes it (absent).
class ScriptedSavePanel final : public SavePanel {
public:
    // Absent stands for a cancelled panel. With hold set it is read after the release, so it can
    // be changed while the panel is open.
    std::optional<QString> answer;
    bool hold = false;
    int opened = 0;
    std::vector<Request> requests;

    // True only while a held call waits; a call that answers at once is not seen as open.
    bool isOpen() const { return gate_ != nullptr; }
    void release()
    {
        // The member is emptied before the waiter is resumed, so isOpen() is already false then,
        // and a repeated release does nothing.
        if (auto gate = std::exchange(gate_, nullptr))
            gate->complete();
    }

    QCoro::Task<std::optional<QString>> choosePath(Request request, std::stop_token stop) override
    {
        ++opened;
        requests.push_back(request);
        if (hold) {
            gate_ = std::make_shared<Completion<void>>();
            // The coroutine's own reference keeps the gate alive while it waits, since release()
            // empties the member.
            const auto gate = gate_;
            try {
                auto waiting = gate->wait(stop);
                co_await std::move(waiting);
            } catch (const CancellationError&) {
                // A stop does not pass through release(), so the gate is dropped here; otherwise
                // isOpen() would stay true for a closed panel.
                gate_ = nullptr;
                co_return std::nullopt;
            }
        }
        co_return std::optional<QString>(answer);
    }

private:
    std::shared_ptr<Completion<void>> gate_;
};

class PlentyOfSpace final : public FreeSpaceProvider {
public:
    // 1 << 40 is 1099511627776 bytes for any path, far more than the few bytes of the test models
    // need.
    std::optional<qint64> availableBytes(const QString&) const override { return qint64(1) << 40; }
};

// One downloadable catalog model: its files and the catalog entry naming them.
struct TestModel {
    QString id;
    QString revision;
    std::vector<std::pair<QString, QByteArray>> files;

    // Size and digest are computed from the content, so a changed file needs no other edit. For
    // example, a weights.bin of "AAAA" is listed with 4 bytes and the SHA-256 of those bytes.
    nlohmann::ordered_json entry() const
    {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [path, content] : files)
            list.push_back({{"path", path.toStdString()},
                            {"bytes", content.size()},
                            {"sha256", Sha256::hexString(content).toStdString()}});
        return {{"id", id.toStdString()},
                {"displayName", "Model " + id.toStdString()},
                {"repository", "mlx-community/" + id.toStdString()},
                {"revision", revision.toStdString()},
                {"recommendedMemoryGigabytes", 1},
                {"verified", true},
                {"files", list}};
    }
};

// A controller on a real primary session (fake cloud calls, the session fixture's clocks), its
// installers on a scratch root fetching from a local HTTPS hub, and engines the test holds.
class ControllerFixture : public SessionFixture {
public:
    ControllerFixture()
    {
        EXPECT_TRUE(server.listen());
        // Matches on the end of the target, "/<revision>/<path>", so the repository part of the
        // address does not matter. The list is read at each request, and anything it does not name
        // gets a 404.
        server.setHandler([this](const HttpTestRequest& request) {
            for (const TestModel& model : models)
                for (const auto& [path, content] : model.files)
                    if (request.target.endsWith(("/" + model.revision + "/" + path).toUtf8()))
                        return HttpTestResponse::withStatus(200, content);
            return HttpTestResponse::withStatus(404);
        });
    }
    // Sessions are halted while their controllers still live, and the loop is turned so that
    // stopped work can unwind before the references go. The fixture's own members still exist
    // here, but those of a derived test class are already destroyed.
    ~ControllerFixture() override
    {
        for (const auto& made : controllers_)
            made->sharedSession()->halt();
        spinTurns(20);
        controllers_.clear();
        spinTurns(10);
    }

    QByteArray catalogData() const
    {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TestModel& model : models)
            list.push_back(model.entry());
        // The first model becomes the default, so the list must not be empty.
        const nlohmann::ordered_json document{{"defaultModelID", models.front().id.toStdString()}, {"models", list}};
        return QByteArray::fromStdString(document.dump());
    }

    CompanionMacController::Dependencies dependencies(bool fallbackCatalog = false)
    {
        CompanionMacController::Dependencies made;
        made.loginItem = loginItem;
        made.savePanel = savePanel;
        // Unreadable bytes make the controller fall back to a catalog with the placeholder
        // "unavailable". The catalog is fixed at this call; later changes to models do not reach
        // it.
        made.catalogData = fallbackCatalog ? QByteArray("not a catalog") : catalogData();
        CompanionModelHTTPDownload::Options options;
        options.loadingOptions.caBundlePath = testCaBundlePath();
        // Directs connections for the hub's host names to the local server, whose port is known
        // only once it listens.
        options.loadingOptions.connectTo = {"::127.0.0.1:" + QByteArray::number(server.port())};
        auto transport = std::make_shared<CompanionModelHTTPDownload>(hub, options);
        // The root parameter hides the fixture's member of that name, so the installer uses the
        // path the controller hands over, which may be the resolved one. All installers share one
        // transport.
        made.makeInstaller = [transport, this](const CompanionModelDescriptor& descriptor, const QString& root) {
            return std::make_shared<CompanionModelInstaller>(descriptor.manifest, root, transport, hub,
                                                             std::make_shared<PlentyOfSpace>());
        };
        // The same engine is returned for every folder, so tests check which model was loaded by
        // engineFolders and not by the pointer.
        made.makeDownloadedEngine = [this](const QString& folder) {
            engineFolders.push_back(folder);
            return downloadedEngine;
        };
        made.makeSystemEngine = [this] { return systemEngine; };
        made.legacySnapshot = [this]() -> QCoro::Task<CompanionSummarySnapshot> {
            // Counted before the failure is raised, so a failed read counts too.
            ++snapshotReads;
            if (snapshotFailure)
                std::rethrow_exception(snapshotFailure);
            co_return CompanionSummarySnapshot();
        };
        return made;
    }

    std::shared_ptr<CompanionMacController> controller(std::shared_ptr<CompanionSession> session,
                                                       CompanionMacController::Dependencies made,
                                                       CompanionMacController::LegacyLibraryExporter exporter = {})
    {
        auto built
            = CompanionMacController::create(std::move(session), importer, root, std::move(exporter), std::move(made));
        // Keeps the controller alive until teardown even after a test drops its pointer. A test
        // that needs an earlier one out of the way has to halt its session.
        controllers_.push_back(built);
        return built;
    }
    std::shared_ptr<CompanionMacController> controller(bool fallbackCatalog = false)
    {
        return controller(primary(), dependencies(fallbackCatalog));
    }

    // The model's files where an installed model lives.
    void install(const TestModel& model)
    {
        // The folder is named after the revision, not the model id.
        const QString folder = root + QLatin1Char('/') + model.revision;
        FileSystem::createDirectories(folder, FileSystem::DirectoryPermissions::Default);
        for (const auto& [path, content] : model.files)
            FileSystem::writeAtomically(folder + QLatin1Char('/') + path, content);
    }
    // The start-up preparation ended.
    static void started(CompanionMacController& made)
    {
        // A failed ASSERT leaves only this helper: the timeout is recorded, but the calling test
        // goes on.
        made.start();
        ASSERT_TRUE(spinUntil([&] { return !made.preparing(); }));
    }
    static void operationEnded(CompanionMacController& made)
    {
        // Passes at once when no operation runs, so it also suits requests that may have been
        // refused.
        ASSERT_TRUE(spinUntil([&] { return !made.modelOperation(); }));
    }
    int modelRequests() const { return int(server.requests().size()); }

    // The worker generating a job of phone D on `engine`, held there until the engine is released
    // (ignoring stops when `ignoresStop`). Await `pass` afterwards.
    struct RunningJob {
        // The pass works with the store and sync beside it, so keep the job until the pass has
        // been awaited.
        std::unique_ptr<CompanionLocalStore> store;
        FakeWorkerSync sync;
        std::optional<QCoro::Task<void>> pass;
    };
    std::unique_ptr<RunningJob> runJob(CompanionMacWorker& worker, const std::shared_ptr<HoldableEngine>& engine,
                                       bool ignoresStop = false)
    {
        auto running = std::make_unique<RunningJob>();
        running->store
            = std::make_unique<CompanionLocalStore>(scratch.path() + QStringLiteral("/job"), QStringLiteral("_scope"));
        CompanionJob job = jobOf(phoneD);
        job.input->deviceContext = categoriesOf(phoneD);
        // Dated one minute back, so the job already exists at the current time and has its
        // lifetime minus 60 seconds left.
        job.createdAt = clock.now().addingSeconds(-60);
        job.expiresAt = job.createdAt.addingSeconds(CompanionJob::lifetime);
        CompanionCachedPage page;
        page.jobs = {job};
        // The head names the same request as the job, and the control belongs to the same phone,
        // so the page is consistent when it is applied.
        page.heads = {headFor(job.bookmarkID, job.requestID)};
        page.control = phoneControl(phoneD);
        running->store->applyPage(page);
        // The claimed work is ready under the request's id, so no cloud is needed for the worker
        // to go on to the engine.
        running->sync.works.insert_or_assign(job.requestID,
                                             CompanionWork(CompanionClaim{job.requestID, attemptA, 3}, *job.input));
        engine->answer = summaryIn(QStringLiteral("News"));
        engine->hold = true;
        engine->ignoresStop = ignoresStop;
        // Sets up the worker by hand instead of through the controller. Model, engine, readiness
        // and the pause flag must all be in place before the pass starts.
        worker.setModel(CompanionSummaryModel::downloaded(modelDescriptor()));
        worker.setEngine(engine);
        worker.setModelReady(true);
        worker.setPaused(false);
        worker.setDiagnostics(CompanionWorkerDiagnostics{std::make_shared<RecordingRecorder>(),
                                                         &Logging::category(QStringLiteral("Companion"))});
        running->pass = worker.process(running->sync, *running->store, nullptr);
        // Returns only once the engine is held in mid-job, so callers can rely on a running
        // worker.
        EXPECT_TRUE(spinUntil([&] { return engine->isHeld(); }));
        EXPECT_TRUE(worker.isRunning());
        return running;
    }

    // Revisions must differ, because both the folder and the download address are told apart by
    // them.
    std::vector<TestModel> models{
        {"tiny-a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {{"config.json", "{\"a\":1}"}, {"weights.bin", "AAAA"}}},
        {"tiny-b", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", {{"config.json", "{\"b\":2}"}, {"weights.bin", "BBBB"}}},
    };
    QString root = scratch.path() + QStringLiteral("/models");
    ModelHubHosts hub{QStringLiteral("social.test"), QStringLiteral("b.test")};
    // Declared after models, so it is destroyed first and its handler cannot outlive the list it
    // reads.
    HttpsTestServer server;
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<ScriptedSavePanel> savePanel = std::make_shared<ScriptedSavePanel>();
    std::shared_ptr<HoldableEngine> downloadedEngine = std::make_shared<HoldableEngine>();
    std::shared_ptr<HoldableEngine> systemEngine = std::make_shared<HoldableEngine>();
    std::vector<QString> engineFolders;
    // Null unless a test sets it before building a controller.
    std::shared_ptr<const SharedBookmarkInboxImporter> importer;
    int snapshotReads = 0;
    std::exception_ptr snapshotFailure;

private:
    std::vector<std::shared_ptr<CompanionMacController>> controllers_;
};

}  // namespace pellora::test
