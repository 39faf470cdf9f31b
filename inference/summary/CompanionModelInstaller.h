#pragma once

#include "inference/summary/CompanionModelDescriptor.h"
#include "inference/summary/CompanionModelDownloading.h"
#include "inference/summary/CompanionModelInstallerFailure.h"
#include "inference/summary/ModelHubHosts.h"
#include "inference/summary/ModelInstallationManifest.h"
#include "platform/foundation/TaskHandle.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>
#include <memory>
#include <optional>
#include <stop_token>

class QThreadPool;

namespace pellora {

class FreeSpaceProvider;

// Puts one catalog model's files under the models directory, verifies them and deletes them
// again (layout: ModelInstallationRun). Lives on the main thread; the file work runs on
// low-priority worker threads. One operation at a time: `install` only verifies an installed
// model, `resume` also downloads what is missing; `pause` cancels the running one, `remove`
// stops it and deletes the model and staging folders. Callers read the outcome from the four
// properties, which notify only when their value changes.
class CompanionModelInstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(std::optional<Failure::Case> failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(std::optional<QString> installedURL READ installedURL NOTIFY installedURLChanged)

public:
    using Failure = CompanionModelInstallerFailure;

    enum class Status { missing, verifying, downloading, paused, ready, failed };
    Q_ENUM(Status)

    // The descriptor's manifest, fetched over HTTPS from the hub `hub` names.
    CompanionModelInstaller(const CompanionModelDescriptor& descriptor, const QString& root, const ModelHubHosts& hub,
                            QObject* parent = nullptr);
    // Without a manifest the installer is failed with invalidManifest and stays so. `root` is
    // kept with "." and ".." parts and repeated or trailing slashes removed.
    CompanionModelInstaller(std::optional<ModelInstallationManifest> manifest, const QString& root,
                            std::shared_ptr<const CompanionModelDownloading> transport, ModelHubHosts hub,
                            std::shared_ptr<const FreeSpaceProvider> freeSpace, QObject* parent = nullptr);
    ~CompanionModelInstaller() override;

    Status status() const { return status_; }
    // Fraction 0...1 of the manifest's bytes.
    double progress() const { return progress_; }
    // Why the status is failed.
    std::optional<Failure::Case> failure() const { return failure_; }
    // The verified model folder while the status is ready.
    const std::optional<QString>& installedURL() const { return installedURL_; }
    const std::optional<ModelInstallationManifest>& manifest() const { return manifest_; }
    const QString& root() const { return root_; }

    // Verify an installed model (no download), or download and install it; each returns when its
    // operation has ended, or at once when an operation or a removal runs. A stop of `stop`
    // cancels the operation, which then ends paused.
    QCoro::Task<void> install(std::stop_token stop = {});
    QCoro::Task<void> resume(std::stop_token stop = {});
    // Cancels the running operation, if any; it then ends paused.
    void pause();
    // Stops the running operation (its outcome is dropped) and deletes the model and staging
    // folders: missing with progress 0, or failed with storage.
    QCoro::Task<void> remove();

    // Whether root/<folder name>/config.json exists, links followed; verifies nothing. Callers
    // pass the model's revision, which names its folder.
    static bool isInstalled(const QString& id, const QString& root);

signals:
    void statusChanged();
    void progressChanged();
    void failureChanged();
    void installedURLChanged();

private:
    QCoro::Task<void> startOperation(bool allowDownload, std::stop_token stop);
    void applyResult(const QUuid& id, const std::optional<QString>& folder);
    void applyError(const QUuid& id, const std::exception_ptr& error, bool cancelled);
    void finishOperation(const QUuid& id);
    void reportProgress(const QUuid& id, bool downloading, double fraction);

    // The repository and revision, as log lines name the model.
    QString logName() const;
    void setStatus(Status status);
    void setProgress(double progress);
    void setFailure(std::optional<Failure::Case> failure);
    void setInstalledURL(std::optional<QString> url);

    // The low-priority threads of every installer's runs and removals.
    static QThreadPool* fileWorkPool();

    Status status_ = Status::missing;
    double progress_ = 0;
    std::optional<Failure::Case> failure_;
    std::optional<QString> installedURL_;
    const std::optional<ModelInstallationManifest> manifest_;
    const QString root_;
    const std::shared_ptr<const CompanionModelDownloading> transport_;
    const ModelHubHosts hub_;
    const std::shared_ptr<const FreeSpaceProvider> freeSpace_;
    std::optional<TaskHandle<std::optional<QString>>> operation_;
    std::optional<QUuid> operationID_;
    bool isRemoving_ = false;
};

}  // namespace pellora
