/*
 * Manages which summary model the companion uses, and downloads, verifies, switches and deletes
 * the models in the catalog. User actions go through guards on the main thread and then start a
 * task held in the single model operation slot, which also makes further actions return early. The
 * task bodies stop the worker before they hand it a new engine, because installEngine does nothing
 * while the worker runs. Each body frees the slot at its end, and installers are made on first use
 * and kept by model ID.
 */
#include "PelloraMac/Shell/CompanionMacController.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "inference/summary/LocalModelSummaryEngine.h"
#include "inference/summary/SystemModelSummaryEngine.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/TypedDefaults.h"

namespace pellora {

namespace {

using Status = CompanionModelInstaller::Status;

}  // namespace

CompanionSummaryModel CompanionMacController::selectedModel() const
{
    return CompanionSummaryModel(selectedModelID_, catalog_);
}

CompanionModelInstaller* CompanionMacController::existingInstaller(const QString& id) const
{
    // A pure lookup that makes nothing, so const queries can use it; null means no installer was
    // made for this ID yet.
    const auto found = installers_.find(id);
    return found == installers_.end() ? nullptr : found->second.get();
}

bool CompanionMacController::isInstalledHere(const CompanionModelDescriptor& descriptor) const
{
    return CompanionModelInstaller::isInstalled(descriptor.revision, installationRoot_);
}

// Finds or creates the installer for a descriptor. The map owns the object through a pointer, so
// the returned reference stays good when other installers are added.
CompanionModelInstaller& CompanionMacController::installer(const CompanionModelDescriptor& descriptor)
{
    if (CompanionModelInstaller* found = existingInstaller(descriptor.id))
        return *found;
    auto made = dependencies_.makeInstaller(descriptor, installationRoot_);
    // The reference is taken before the move, since the local pointer no longer owns the object
    // afterwards.
    CompanionModelInstaller& result = *made;
    installers_[descriptor.id] = std::move(made);
    emit installersChanged();
    return result;
}

std::vector<CompanionModelDescriptor> CompanionMacController::installedModels() const
{
    std::vector<CompanionModelDescriptor> installed;
    for (const CompanionModelDescriptor& descriptor : catalog_.models()) {
        const CompanionModelInstaller* known = existingInstaller(descriptor.id);
        // The disk check also finds models that are already installed but have no installer object
        // yet.
        if ((known && known->status() == Status::ready) || isInstalledHere(descriptor))
            installed.push_back(descriptor);
    }
    return installed;
}

// True while a preparation or model operation is under way, or while the selected model's own
// installer is verifying or downloading. Installers of other models are not looked at.
bool CompanionMacController::isModelBusy() const
{
    if (preparing_ || modelOperation_)
        return true;
    const CompanionSummaryModel model = selectedModel();
    if (!model.descriptor())
        return false;
    // An installer not made yet is missing.
    const CompanionModelInstaller* known = existingInstaller(model.descriptor()->id);
    return known && (known->status() == Status::verifying || known->status() == Status::downloading);
}

void CompanionMacController::storeSelection(const QString& id)
{
    // Without a defaults store the choice lives only in memory.
    if (const auto& defaults = session_->environment().defaults)
        defaults->set(QString::fromLatin1(modelIDKey), id);
}

std::shared_ptr<LocalSummaryEngine> CompanionMacController::makeDownloadedEngine(const QString& folder) const
{
    if (dependencies_.makeDownloadedEngine)
        return dependencies_.makeDownloadedEngine(folder);
    return LocalModelSummaryEngine::create(folder);
}

std::shared_ptr<LocalSummaryEngine> CompanionMacController::makeSystemEngine() const
{
    if (dependencies_.makeSystemEngine)
        return dependencies_.makeSystemEngine();
    return SystemModelSummaryEngine::create();
}

QCoro::Task<void> CompanionMacController::prepareSelectedModel(std::stop_token stop)
{
    // Holds the controller alive across the suspensions below.
    const auto self = shared_from_this();
    const CompanionSummaryModel model = selectedModel();
    CompanionMacWorker& worker = session_->worker();
    if (const auto& descriptor = model.descriptor()) {
        // Preparation only verifies what is on disk: a model the user deleted is not fetched again
        // behind their back, and the worker waits for a choice.
        if (!isInstalledHere(*descriptor))
            co_return;
        CompanionModelInstaller& verifier = installer(*descriptor);
        auto verifying = verifier.install(stop);
        co_await std::move(verifying);
        // The selection can change during verification. If it began with model A and B is selected
        // by now, A's engine must not reach the worker.
        if (selectedModelID_ != descriptor->id || verifier.status() != Status::ready || !verifier.installedURL())
            co_return;
        auto handing = installEngine(makeDownloadedEngine(*verifier.installedURL()), model, worker);
        co_await std::move(handing);
    } else {
        auto handing = installEngine(makeSystemEngine(), CompanionSummaryModel::foundationModels(), worker);
        co_await std::move(handing);
    }
}

// Swaps the worker's engine and model. The worker has to be stopped beforehand: if it is running
// or stopping, the call returns quietly and the new engine is dropped.
QCoro::Task<void> CompanionMacController::installEngine(std::shared_ptr<LocalSummaryEngine> engine,
                                                        CompanionSummaryModel model, CompanionMacWorker& worker)
{
    if (worker.stopping() || worker.isRunning())
        co_return;
    // The old engine is unloaded before the new one takes its place. The worker may begin stopping
    // during that wait, hence the second check.
    if (const std::shared_ptr<LocalSummaryEngine> previous = worker.engine()) {
        auto unloading = previous->unload();
        co_await std::move(unloading);
        if (worker.stopping())
            co_return;
    }
    // Engine and model are set before the ready flag, so the worker is not marked ready while it
    // still has the previous pair.
    worker.setEngine(std::move(engine));
    worker.setModel(std::move(model));
    worker.setModelReady(true);
    worker.setStateKey("companion.model.ready");
    worker.refreshSystemModelAvailability();
}

void CompanionMacController::selectModel(const QString& id)
{
    requireMainThread("CompanionMacController::selectModel");
    if (isShuttingDown_ || id == selectedModelID_ || isModelBusy())
        return;
    if (id != QLatin1String(CompanionSummaryModel::foundationModelsID)) {
        const std::optional<CompanionModelDescriptor> descriptor = catalog_.descriptor(id);
        if (!descriptor)
            return;
        // Only a model that is ready or on disk can be selected here; this path does not start a
        // download.
        const CompanionModelInstaller* known = existingInstaller(id);
        if (!(known && known->status() == Status::ready) && !isInstalledHere(*descriptor))
            return;
    }
    const CompanionSummaryModel previous = selectedModel();
    // Pauses the installer of the model being left, while the old selection is still known.
    if (previous.descriptor())
        installer(*previous.descriptor()).pause();
    setSelectedModelID(id);
    // A preview changes the visible selection only: nothing is stored and no worker is touched.
    if (session_->isPreview())
        return;
    storeSelection(id);
    setModelOperation(Task::start(
        [self = shared_from_this()](std::stop_token stop) { return selectionBody(self, std::move(stop)); }));
}

QCoro::Task<void> CompanionMacController::selectionBody(std::shared_ptr<CompanionMacController> self,
                                                        std::stop_token stop)
{
    try {
        // The stop comes first because prepareSelectedModel ends in installEngine, which refuses a
        // running worker.
        auto stopping = self->session_->worker().stop(stop);
        co_await std::move(stopping);
        checkCancellation(stop);
        auto preparing = self->prepareSelectedModel(stop);
        co_await std::move(preparing);
    } catch (...) {
        // A failed stop or a cancellation (shutdown) skips the switch; the slot is freed all the same.
    }
    // Reached after success and failure alike; a slot left filled would keep isModelBusy true and
    // block later actions.
    self->setModelOperation(std::nullopt);
    self->requestRefresh();
}

// Turns an exception from the stop into false, so callers can free the operation slot and return
// instead of unwinding past it.
QCoro::Task<bool> CompanionMacController::stopWorker(CompanionMacWorker& worker, std::stop_token stop)
{
    try {
        auto stopping = worker.stop(stop);
        co_await std::move(stopping);
    } catch (...) {
        co_return false;  // cancelled while it waited
    }
    co_return true;
}

// Common gate for downloads and deletions. An unknown ID, a busy model, a preview or a shutdown
// makes it return without starting anything.
void CompanionMacController::startModelOperation(const QString& id, Body body)
{
    if (isShuttingDown_ || isModelBusy() || session_->isPreview())
        return;
    std::optional<CompanionModelDescriptor> descriptor = catalog_.descriptor(id);
    if (!descriptor)
        return;
    // The task owns its copies of the body and descriptor and a shared reference to the
    // controller, so it does not depend on the caller's arguments.
    setModelOperation(Task::start([self = shared_from_this(), body = std::move(body),
                                   d = std::move(*descriptor)](std::stop_token stop) { return body(self, d, stop); }));
}

void CompanionMacController::downloadModel(const QString& id)
{
    requireMainThread("CompanionMacController::downloadModel");
    // The fallback's model names no real files: a download could only fail at the hub.
    if (usesFallbackCatalog_)
        return;
    startModelOperation(id, &CompanionMacController::downloadBody);
}

void CompanionMacController::downloadAndSelectModel(const QString& id)
{
    requireMainThread("CompanionMacController::downloadAndSelectModel");
    // Busy is tested before the ID is recorded, so a refused request cannot overwrite the wish
    // that a running download still has to honour.
    if (usesFallbackCatalog_ || isModelBusy())
        return;
    selectsAfterDownload_ = id;
    startModelOperation(id, &CompanionMacController::downloadBody);
}

QCoro::Task<void> CompanionMacController::downloadBody(std::shared_ptr<CompanionMacController> self,
                                                       CompanionModelDescriptor d, std::stop_token stop)
{
    CompanionModelInstaller& downloader = self->installer(d);
    auto resuming = downloader.resume(stop);
    co_await std::move(resuming);

    const std::optional<QString> folder = downloader.installedURL();
    const bool asked = self->selectsAfterDownload_ == d.id;
    // A paused download keeps the wish, so resuming the same model later still ends in a switch.
    if (asked && downloader.status() != CompanionModelInstaller::Status::paused)
        self->selectsAfterDownload_.reset();
    // Example: with A selected and ready, a plain download of B leaves A in place, while
    // download-and-select switches to B. If A is not ready and is not the foundation model, B
    // takes over even without being asked for.
    const bool switches = folder
        && (self->selectedModelID_ == d.id || asked
            || (!self->isModelReady()
                && self->selectedModel().kind() != CompanionSummaryModel::Kind::foundationModels));
    if (switches) {
        CompanionMacWorker& worker = self->session_->worker();
        auto stopping = stopWorker(worker, stop);
        // Checked before the selection changes, so a cancelled switch leaves both the current and
        // the stored choice as they were.
        if (!co_await std::move(stopping) || stop.stop_requested()) {
            self->setModelOperation(std::nullopt);
            co_return;
        }
        self->setSelectedModelID(d.id);
        self->storeSelection(d.id);
        auto handing
            = self->installEngine(self->makeDownloadedEngine(*folder), CompanionSummaryModel::downloaded(d), worker);
        co_await std::move(handing);
    }
    self->setModelOperation(std::nullopt);
    self->requestRefresh();
}

void CompanionMacController::deleteModel(const QString& id)
{
    requireMainThread("CompanionMacController::deleteModel");
    startModelOperation(id, &CompanionMacController::deleteBody);
}

QCoro::Task<void> CompanionMacController::deleteBody(std::shared_ptr<CompanionMacController> self,
                                                     CompanionModelDescriptor d, std::stop_token stop)
{
    CompanionMacWorker& worker = self->session_->worker();
    // The worker is paused and stopped only if it holds the model being deleted. If that stop
    // fails, the files stay; otherwise removal starts after the worker has let go.
    if (worker.model() && worker.model()->id() == d.id) {
        worker.setPaused(true);
        auto stopping = stopWorker(worker, stop);
        if (!co_await std::move(stopping)) {
            self->setModelOperation(std::nullopt);
            co_return;
        }
    }
    auto removing = self->installer(d).remove();
    co_await std::move(removing);
    self->setModelOperation(std::nullopt);
}

}  // namespace pellora
