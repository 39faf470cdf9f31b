/*
 * Sets up the companion's controller, starts its background work and carries out the settings
 * actions. Construction settles the catalog, the model folder, the chosen model and the
 * installers, in that order, since the installers are built from the catalog and the folder. start
 * then launches the session, an inbox import and the preparation of the model, after which
 * preparing_ drops. The derived states are worked out on demand from the session and its worker.
 * changingSettings_ keeps two awaited settings changes from overlapping.
 */
#include "PelloraMac/Shell/CompanionMacController.h"

#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/SavePanel.h"
#include "inference/summary/LocalModelSummaryEngine.h"
#include "inference/summary/ModelHubHosts.h"
#include "inference/summary/SystemModelSummaryEngine.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/LoginItem.h"

#include <QFile>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcController, "CompanionController")

namespace {

bool isSetAutomatic(const CompanionOutboxEntry& entry)
{
    return std::holds_alternative<CompanionCommand::SetAutomatic>(entry.command.value());
}

}  // namespace

// Has to parse, because loadCatalog uses it inside its catch block and a throw there leaves the
// constructor.
const QByteArray& CompanionMacController::fallbackCatalogData()
{
    static const QByteArray data = QByteArrayLiteral(
        R"({"defaultModelID":"unavailable","models":[{"id":"unavailable","displayName":"Unavailable",)"
        R"("repository":"mlx-community/unavailable","revision":"0000000000000000000000000000000000000000",)"
        R"("recommendedMemoryGigabytes":1,"verified":false,"files":[{"path":"config.json","bytes":1,)"
        R"("sha256":"0000000000000000000000000000000000000000000000000000000000000000"}]}]})");
    return data;
}

QPointer<CompanionMacController>& CompanionMacController::currentSlot()
{
    // A QPointer turns null when the controller is destroyed, so current() does not hand out a
    // dangling pointer. Being local, the slot is built on first use.
    static QPointer<CompanionMacController> slot;
    return slot;
}

CompanionMacController* CompanionMacController::current()
{
    return currentSlot().data();
}

CompanionModelCatalog CompanionMacController::loadCatalog(const std::optional<QByteArray>& given, bool& usesFallback)
{
    QByteArray data;
    if (given) {
        data = *given;
    } else {
        QFile resource(CompanionModelCatalog::resourcePath());
        // Reads one byte past the limit, so that an oversized resource arrives longer than allowed
        // instead of being cut to a length that looks valid. If it cannot be opened, data stays
        // empty.
        if (resource.open(QIODevice::ReadOnly))
            data = resource.read(CompanionModelCatalog::maximumDocumentBytes + 1);
    }
    try {
        usesFallback = false;
        return CompanionModelCatalog(data);
    } catch (const std::exception&) {
        usesFallback = true;
        return CompanionModelCatalog(fallbackCatalogData());  // a failure here is a programming error
    }
}

std::shared_ptr<CompanionMacController> CompanionMacController::create(
    std::shared_ptr<CompanionSession> session, std::shared_ptr<const SharedBookmarkInboxImporter> inboxImporter,
    std::optional<QString> installationRoot, LegacyLibraryExporter legacyLibraryExporter, Dependencies dependencies)
{
    auto controller = std::make_shared<CompanionMacController>(
        PrivateTag{}, std::move(session), std::move(inboxImporter), std::move(installationRoot),
        std::move(legacyLibraryExporter), std::move(dependencies));
    // A second create takes over the slot, even while the earlier controller still lives.
    currentSlot() = controller.get();
    return controller;
}

// Members are initialised in the order the header declares them. catalog_ therefore reads
// dependencies.catalogData before dependencies_ moves the argument away, and session_ is in place
// before the shutdown coordinator needs its clock. The body must not use shared_from_this, as no
// shared_ptr owns the object yet.
CompanionMacController::CompanionMacController(PrivateTag, std::shared_ptr<CompanionSession> session,
                                               std::shared_ptr<const SharedBookmarkInboxImporter> inboxImporter,
                                               std::optional<QString> installationRoot,
                                               LegacyLibraryExporter legacyLibraryExporter, Dependencies dependencies)
    : session_(std::move(session)), catalog_(loadCatalog(dependencies.catalogData, usesFallbackCatalog_)),
      legacyLibraryExporter_(std::move(legacyLibraryExporter)), dependencies_(std::move(dependencies)),
      shutdownCoordinator_(session_->environment().monotonicClock)
{
    requireMainThread("CompanionMacController::init");
    const bool preview = session_->isPreview();
    // Without an importer, importInbox returns at its first check, so a preview leaves the shared
    // inbox untouched.
    if (!preview)
        inboxImporter_ = std::move(inboxImporter);

    const StandardPaths& paths = session_->environment().paths;
    if (installationRoot) {
        installationRoot_ = *installationRoot;
    } else if (preview) {
        QString temporary;
        try {
            temporary = paths.temporaryDirectory();
        } catch (const FileSystemError&) {
            temporary = paths.bases().temporaryDirectory;  // a preview writes nothing there
        }
        installationRoot_ = temporary + QStringLiteral("/CompanionUIPreview-") + Uuid::text(Uuid::random());
    } else {
        installationRoot_ = paths.applicationSupport() + QStringLiteral("/Companion/Models");
    }
    // The installers refuse a root reached through a link; a home that is one (/home → /var/home)
    // is the user's choice, not a planted link, so the root is taken at its real path. Links below
    // it are still refused.
    if (installationRoot_.startsWith(u'/')) {
        // Where no real path can be found, the root stays as it was built.
        if (const std::optional<QString> resolved = FileSystem::resolvedPath(installationRoot_))
            installationRoot_ = *resolved;
    }

    std::optional<QString> stored;
    if (!preview && session_->environment().defaults)
        stored = session_->environment().defaults->stringValue(QString::fromLatin1(modelIDKey));
    selectedModelID_ = CompanionSummaryModel(stored, catalog_).id();

    // A factory passed in by the caller is kept. The default one copies the hosts read here, so it
    // goes on using them even if the defaults change later.
    if (!dependencies_.makeInstaller) {
        const auto defaults = session_->environment().defaults;
        const ModelHubHosts hub = defaults ? ModelHubHosts::fromDefaults(*defaults) : ModelHubHosts();
        dependencies_.makeInstaller = [hub](const CompanionModelDescriptor& descriptor, const QString& root) {
            return std::make_shared<CompanionModelInstaller>(descriptor, root, hub);
        };
    }
    // Needs the final root and the factory, so it comes after both.
    for (const CompanionModelDescriptor& descriptor : catalog_.models())
        installers_[descriptor.id] = dependencies_.makeInstaller(descriptor, installationRoot_);

    // preparing_ begins as true and runStartup clears it, but in a preview start returns before
    // creating that task.
    if (preview)
        preparing_ = false;

    libraryPass_ = std::make_unique<SlicedLibraryPass>(session_->environment().monotonicClock);
    connect(libraryPass_.get(), &SlicedLibraryPass::progressChanged, this, &CompanionMacController::libraryPassChanged);
}

CompanionMacController::~CompanionMacController() = default;

// --- Start ---

void CompanionMacController::start()
{
    requireMainThread("CompanionMacController::start");
    if (isShuttingDown_ || started_)
        return;
    // Set ahead of the preview check, so a preview also reports itself as started and a repeated
    // call returns above.
    setStarted(true);
    if (session_->isPreview())
        return;
    refreshLoginItemState();
    session_->start();
    // The menu imports again when it opens.
    importInbox();
    // Built from a weak reference, so a task that has not run yet does not keep the controller
    // alive; runStartup takes a strong one for the length of the preparation.
    const Task startup
        = Task::start([weak = weak_from_this()](std::stop_token stop) { return runStartup(weak, std::move(stop)); });
    assignAndNotify(*this, startup_, std::optional<Task>(startup), &CompanionMacController::startupChanged);
}

void CompanionMacController::importInbox()
{
    requireMainThread("CompanionMacController::importInbox");
    // While a pass is running the request is dropped, not queued.
    if (isShuttingDown_ || !inboxImporter_ || libraryPass_->isRunning())
        return;
    // The importer outlives the pass: the pass holds it.
    auto removed = std::make_shared<int>(0);
    // The steps of the pass share one counter, since importNext is called anew for the next entry
    // and has to be handed the same number.
    libraryPass_->start(QStringLiteral("import"),
                        [importer = inboxImporter_, removed] { return importer->importNext(*removed); });
}

QCoro::Task<void> CompanionMacController::runStartup(std::weak_ptr<CompanionMacController> weak, std::stop_token stop)
{
    if (const auto self = weak.lock()) {
        auto preparation = self->prepareSelectedModel(stop);
        co_await std::move(preparation);
        self->setPreparing(false);
    }
}

// --- Derived states ---

bool CompanionMacController::isModelReady() const
{
    return session_->isPreview() || session_->worker().modelReady();
}

QString CompanionMacController::systemModelStatusKey() const
{
    const QString prefix = QStringLiteral("foundationModels.");
    // Asked first, so a ready downloaded model also gives foundationModels.available, even when
    // the system model itself is not available.
    if (isModelReady())
        return prefix + QStringLiteral("available");
    return prefix + toRaw(session_->worker().systemModelAvailability());
}

bool CompanionMacController::isSelectedMac() const
{
    // On the primary the selected id is not consulted: one phone session is enough.
    if (session_->isPrimary())
        return !session_->macClientSessions().empty();
    const std::optional<QUuid> selected = session_->selectedMacID();
    return selected && *selected == session_->worker().macID();
}

bool CompanionMacController::canOfferPairing() const
{
    if (isModelBusy())
        return false;
    if (!isModelReady())
        return false;
    if (session_->isStopped())
        return false;
    if (session_->connectionState() != CompanionConnectionState::connected)
        return false;
    if (session_->hasPendingControlCommand())
        return false;
    return !session_->isDisconnectingMac();
}

bool CompanionMacController::hasPendingAutomaticChange() const
{
    const auto& pending = session_->pending();
    return std::any_of(pending.begin(), pending.end(), isSetAutomatic);
}

bool CompanionMacController::automaticEnabled() const
{
    return automaticEnabled(*session_);
}

bool CompanionMacController::automaticEnabled(const CompanionSession& session)
{
    const auto& pending = session.pending();
    // Walked from the back, where the newest entry sits: with an enable and then a disable queued,
    // the result is false. Asking the queue before isAutomatic lets a choice show while it still
    // waits.
    for (auto entry = pending.rbegin(); entry != pending.rend(); ++entry) {
        if (const auto* command = std::get_if<CompanionCommand::SetAutomatic>(&entry->command.value()))
            return command->enabled;
    }
    return session.isAutomatic();
}

// --- Settings actions ---

void CompanionMacController::togglePause()
{
    requireMainThread("CompanionMacController::togglePause");
    if (isShuttingDown_)
        return;
    CompanionMacWorker& worker = session_->worker();
    worker.setPaused(!worker.isPaused());
    requestRefresh();
}

void CompanionMacController::setAutomatic(bool enabled)
{
    requireMainThread("CompanionMacController::setAutomatic");
    // Refuses a second change while one is being made or still waits in the queue, so two opposite
    // settings cannot pile up from here.
    if (isShuttingDown_ || changingSettings_ || hasPendingAutomaticChange())
        return;
    setChangingSettings(true);
    // The task owns the controller through self, so the flag can still be cleared if the other
    // owners let go meanwhile.
    Task::start([self = shared_from_this(), enabled]() -> QCoro::Task<void> {
        auto change = self->session_->setAutomatic(enabled);
        co_await std::move(change);
        self->setChangingSettings(false);
    });
}

QCoro::Task<void> CompanionMacController::disconnectMac()
{
    requireMainThread("CompanionMacController::disconnectMac");
    if (isShuttingDown_ || changingSettings_ || !isSelectedMac())
        co_return;
    // A member coroutine holds a bare this; the strong reference keeps the object alive across the
    // wait, so clearing the flag afterwards is still valid.
    const auto self = shared_from_this();
    setChangingSettings(true);
    auto disconnecting = session_->disconnectMac();
    co_await std::move(disconnecting);
    self->setChangingSettings(false);
}

void CompanionMacController::refreshLoginItemState()
{
    requireMainThread("CompanionMacController::refreshLoginItemState");
    if (session_->isPreview())
        return;
    // Without a login item the status is notFound, which leaves both flags false.
    const LoginItem::Status status
        = dependencies_.loginItem ? dependencies_.loginItem->status() : LoginItem::Status::notFound;
    assignAndNotify(*this, loginEnabled_, status == LoginItem::Status::enabled,
                    &CompanionMacController::loginEnabledChanged);
    assignAndNotify(*this, loginNeedsApproval_, status == LoginItem::Status::requiresApproval,
                    &CompanionMacController::loginNeedsApprovalChanged);
}

void CompanionMacController::setLoginItemEnabled(bool enabled)
{
    requireMainThread("CompanionMacController::setLoginItemEnabled");
    if (session_->isPreview()) {
        assignAndNotify(*this, loginEnabled_, enabled, &CompanionMacController::loginEnabledChanged);
        return;
    }
    try {
        if (!dependencies_.loginItem) {
            setNoticeKey(QStringLiteral("loginFailure"));
            return;
        }
        if (enabled)
            dependencies_.loginItem->registerItem();
        else
            dependencies_.loginItem->unregisterItem();
        // Success clears whatever notice was showing, not just an earlier login failure.
        setNoticeKey(std::nullopt);
    } catch (const std::exception& error) {
        qCWarning(lcController) << "login item change failed:" << error.what();
        setNoticeKey(QStringLiteral("loginFailure"));
    }
    // Read back after success and after a caught error alike: the system may want approval first,
    // so the flags follow the reported status and not the requested value.
    refreshLoginItemState();
}

void CompanionMacController::openAccountSettings()
{
    if (session_->isPreview())
        return;
    qCInfo(lcController) << "account settings: sign in with pellora-cloud-account sign-in";
}

void CompanionMacController::requestRefresh()
{
    session_->refresh();  // the round runs on without a holder
}

}  // namespace pellora
