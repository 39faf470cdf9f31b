/*
 * Runs the check, download and removal of one model from the main thread and publishes the outcome
 * through observable properties. An operation copies what it needs into a worker run, awaits it in
 * a coroutine and then applies the result. A fresh id marks the current operation: reports and
 * results carry the id of their own run, and one that no longer matches is dropped. Removal clears
 * that id first, then cancels the run and waits for its end before deleting files, so the two do
 * not work on the folders at once.
 */
#include "inference/summary/CompanionModelInstaller.h"

#include "inference/summary/CompanionModelHTTPDownload.h"
#include "inference/summary/ModelInstallationRun.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Uuid.h"
#include "platform/network/TransportError.h"
#include "platform/system/StatvfsFreeSpaceProvider.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <sys/stat.h>

namespace pellora {

namespace {

PELLORA_LOGGING_CATEGORY(lcModelDownload, "ModelDownload")

using Status = CompanionModelInstaller::Status;
using Failure = CompanionModelInstallerFailure;

QString standardized(const QString& root)
{
    return root.isEmpty() ? root : QDir::cleanPath(root);
}

}  // namespace

CompanionModelInstaller::CompanionModelInstaller(const CompanionModelDescriptor& descriptor, const QString& root,
                                                 const ModelHubHosts& hub, QObject* parent)
    : CompanionModelInstaller(descriptor.manifest, root, std::make_shared<CompanionModelHTTPDownload>(hub), hub,
                              std::make_shared<StatvfsFreeSpaceProvider>(), parent)
{}

CompanionModelInstaller::CompanionModelInstaller(std::optional<ModelInstallationManifest> manifest, const QString& root,
                                                 std::shared_ptr<const CompanionModelDownloading> transport,
                                                 ModelHubHosts hub, std::shared_ptr<const FreeSpaceProvider> freeSpace,
                                                 QObject* parent)
    : QObject(parent), manifest_(std::move(manifest)), root_(standardized(root)), transport_(std::move(transport)),
      hub_(std::move(hub)), freeSpace_(std::move(freeSpace))
{
    if (!manifest_) {
        status_ = Status::failed;
        failure_ = Failure::Case::invalidManifest;
    }
}

CompanionModelInstaller::~CompanionModelInstaller()
{
    // Nothing can take a late result any more; the run ends early instead of finishing unseen.
    if (operation_)
        operation_->cancel();
}

// Created on first use and shared by the process. A run holds its thread until it ends, so the
// floor of 4 matters on small machines: an ideal count of 2 still gives 4 threads, while 8 gives
// 8. Idle threads exit after 30 seconds.
QThreadPool* CompanionModelInstaller::fileWorkPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;  // lives as long as the process: runs may outlive any installer
        created->setThreadPriority(QThread::LowPriority);
        created->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        created->setExpiryTimeout(30000);
        return created;
    }();
    return pool;
}

QCoro::Task<void> CompanionModelInstaller::install(std::stop_token stop)
{
    return startOperation(false, std::move(stop));
}

QCoro::Task<void> CompanionModelInstaller::resume(std::stop_token stop)
{
    return startOperation(true, std::move(stop));
}

void CompanionModelInstaller::pause()
{
    requireMainThread("CompanionModelInstaller::pause");
    // The operation stays registered until its coroutine has seen the cancelled run end, so a
    // resume called right after pause returns without starting anything.
    if (operation_)
        operation_->cancel();
}

QCoro::Task<void> CompanionModelInstaller::startOperation(bool allowDownload, std::stop_token stop)
{
    requireMainThread(allowDownload ? "CompanionModelInstaller::resume" : "CompanionModelInstaller::install");
    // QCoro tasks start eagerly, so this test and the assignment of operation_ below happen within
    // the caller's call, and a second call cannot slip in between.
    if (operation_ || isRemoving_)
        co_return;
    if (!manifest_) {
        setStatus(Status::failed);
        setFailure(Failure::Case::invalidManifest);
        co_return;
    }
    setStatus(Status::verifying);
    setFailure(std::nullopt);
    setInstalledURL(std::nullopt);
    qCInfo(lcModelDownload).noquote() << "model" << logName() << (allowDownload ? "download started" : "check started");
    const QUuid id = Uuid::random();
    operationID_ = id;

    QPointer<CompanionModelInstaller> self(this);
    // Called from the worker thread, so it touches nothing of the installer itself. The QPointer
    // is tested inside the posted call, on the main thread, where the installer lives.
    ModelInstallationRun::Progress reporter = [self, id](bool downloading, double fraction) {
        EventLoop::postToMainThread([self, id, downloading, fraction] {
            if (self)
                self->reportProgress(id, downloading, fraction);
        });
    };
    // What the run uses is copied into the closure, which lets it finish after the installer is
    // gone. The inner lambda borrows these copies by reference, so they must outlive the blocking
    // work.
    const auto handle = TaskHandle<std::optional<QString>>::start(
        [root = root_, manifest = *manifest_, allowDownload, transport = transport_, hub = hub_, freeSpace = freeSpace_,
         reporter = std::move(reporter)](std::stop_token token) -> QCoro::Task<std::optional<QString>> {
            auto work = runBlocking(
                [&](std::stop_token runToken) {
                    const ModelInstallationRun::Context context{*transport, hub, *freeSpace, reporter};
                    return ModelInstallationRun::run(root, manifest, allowDownload, context, runToken);
                },
                token, fileWorkPool());
            co_return co_await std::move(work);
        });
    operation_ = handle;

    Settled<std::optional<QString>> folder;
    {
        // A stop requested before this point fires the callback inside its constructor, so an
        // early stop is not missed. The scope cuts the link once the run is over, before its
        // outcome is applied.
        const std::stop_callback forwardStop(stop, [handle] { handle.cancel(); });
        auto outcome = settled(handle.value());
        folder = co_await std::move(outcome);
    }
    if (!self)
        co_return;
    // The cancelled flag goes along because a cancelled run may fail with some other error, which
    // must still read as paused. A run that completes despite a cancel is applied as its result,
    // so it can end ready.
    if (folder.error)
        applyError(id, folder.error, handle.isCancelled());
    else
        applyResult(id, *folder);
    // Comes last because the apply methods compare against operationID_. Until then operation_ is
    // still set, so a resume called from a statusChanged handler returns at once.
    finishOperation(id);
}

void CompanionModelInstaller::applyResult(const QUuid& id, const std::optional<QString>& folder)
{
    if (operationID_ != id)
        return;
    qCInfo(lcModelDownload).noquote() << "model" << logName() << (folder ? "ready" : "not installed");
    // The folder is set before the status, so a statusChanged handler that sees ready can already
    // read installedURL.
    if (folder) {
        setInstalledURL(folder);
        setStatus(Status::ready);
        setProgress(1.0);
    } else {
        setInstalledURL(std::nullopt);
        setStatus(Status::missing);
        setProgress(0.0);
    }
}

void CompanionModelInstaller::applyError(const QUuid& id, const std::exception_ptr& error, bool cancelled)
{
    if (operationID_ != id)
        return;
    std::optional<Failure::Case> failure;
    // This chain either sets cancelled or fills failure, so dereferencing failure in the log line
    // below is valid. An exception of an unrecognised type ends up as storage.
    if (isCancellation(error) || holds<TransportError>(error, TransportError::Case::cancelled))
        cancelled = true;
    else if (holds<TransportError>(error))
        failure = Failure::Case::network;
    else if (const auto* installerFailure = as<Failure>(error))
        failure = installerFailure->errorCase();
    else
        failure = Failure::Case::storage;
    if (cancelled) {
        qCInfo(lcModelDownload).noquote() << "model" << logName() << "paused";
        setStatus(Status::paused);
        setFailure(std::nullopt);
    } else {
        qCInfo(lcModelDownload).noquote()
            << "model" << logName() << "failed:" << toRaw(*failure) << "-" << errorDescription(error);
        setStatus(Status::failed);
        setFailure(failure);
    }
}

void CompanionModelInstaller::finishOperation(const QUuid& id)
{
    if (operationID_ != id)
        return;
    operation_.reset();
    operationID_.reset();
}

void CompanionModelInstaller::reportProgress(const QUuid& id, bool downloading, double fraction)
{
    // Posted reports can arrive after their run has ended; without this test one could turn ready
    // back into verifying.
    if (operationID_ != id)
        return;
    setProgress(fraction);
    setStatus(downloading ? Status::downloading : Status::verifying);
}

QCoro::Task<void> CompanionModelInstaller::remove()
{
    requireMainThread("CompanionModelInstaller::remove");
    if (isRemoving_ || !manifest_)
        co_return;
    QPointer<CompanionModelInstaller> self(this);
    // Set before the first wait, so install, resume and a second remove return at once in the
    // meantime.
    isRemoving_ = true;
    // With the id gone, the running operation's apply and finish steps do nothing, which leaves
    // operation_ for this method to clear.
    operationID_.reset();
    if (operation_) {
        const TaskHandle<std::optional<QString>> running = *operation_;
        running.cancel();
        auto ended = running.finished();
        co_await std::move(ended);
        if (!self)
            co_return;
    }
    operation_.reset();
    setInstalledURL(std::nullopt);

    bool removed = true;
    try {
        // Root and revision are copied because the worker may outlive the installer. The empty
        // stop token means a removal, once begun, cannot be cancelled.
        auto removal = runBlocking(
            [root = root_, revision = manifest_->revision()] { ModelInstallationRun::removeFiles(root, revision); }, {},
            fileWorkPool());
        co_await std::move(removal);
    } catch (...) {
        removed = false;
    }
    if (!self)
        co_return;
    qCInfo(lcModelDownload).noquote() << "model" << logName() << (removed ? "removed" : "not removed");
    if (removed) {
        setStatus(Status::missing);
        setFailure(std::nullopt);
        setProgress(0);
    } else {
        setStatus(Status::failed);
        setFailure(Failure::Case::storage);
    }
    isRemoving_ = false;
}

QString CompanionModelInstaller::logName() const
{
    return manifest_ ? manifest_->repository() + u'@' + manifest_->revision().left(12)
                     : QStringLiteral("(no manifest)");
}

bool CompanionModelInstaller::isInstalled(const QString& id, const QString& root)
{
    // A stat that fails for another reason, such as a folder that may not be searched, also counts
    // as not installed.
    struct stat status {};
    return ::stat(QFile::encodeName(root + u'/' + id + QStringLiteral("/config.json")).constData(), &status) == 0;
}

void CompanionModelInstaller::setStatus(Status status)
{
    if (status_ == status)
        return;
    // Stored before the signal, so a directly connected handler reads the new value; the other
    // setters keep the same order.
    status_ = status;
    emit statusChanged();
}

void CompanionModelInstaller::setProgress(double progress)
{
    if (progress_ == progress)
        return;
    progress_ = progress;
    emit progressChanged();
}

void CompanionModelInstaller::setFailure(std::optional<Failure::Case> failure)
{
    if (failure_ == failure)
        return;
    failure_ = failure;
    emit failureChanged();
}

void CompanionModelInstaller::setInstalledURL(std::optional<QString> url)
{
    if (installedURL_ == url)
        return;
    installedURL_ = std::move(url);
    emit installedURLChanged();
}

}  // namespace pellora
