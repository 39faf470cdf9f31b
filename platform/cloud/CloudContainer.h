#pragma once

#include "platform/cloud/CloudAccountStatus.h"
#include "platform/cloud/CloudCallOptions.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudFaultInjector.h"
#include "platform/cloud/CloudServerCredentials.h"

#include <QObject>
#include <chrono>
#include <memory>

namespace pellora {

class CloudBackend;
struct CloudCallContext;

struct CloudContainerOptions {
    // Parent of every container's directory; empty: $XDG_DATA_HOME/pellora-cloud.
    QString rootDirectory;
    std::chrono::milliseconds defaultTimeout{60000};
    // How often the account file is also polled (file-system events are used as well); 0: never.
    std::chrono::milliseconds accountPollInterval{1000};
    // The password of the account's server, for a container whose account file names one; the
    // composition root wires in the device secret store. Unset: such a container's calls get
    // notAuthenticated.
    CloudServerPasswordSource serverPassword = {};
};

// One container of the cloud record service: its signed-in account and its private database.
// Lives on the main thread; accountChanged is emitted there each time the signed-in account of
// the container changes (sign-in, sign-out, switch), in whichever process changed it.
class CloudContainer : public QObject {
    Q_OBJECT
public:
    // The backend the container's account file names when the container is made: the networked
    // one (PostgresCloudBackend) for an account with a server, else the embedded one in
    // <root>/<identifier>/. Throws CloudError(badContainer) for an
    // identifier that is not a plain name (letters, digits, ".", "-", "_"; not "." or "..").
    explicit CloudContainer(const QString& identifier, CloudContainerOptions options = {}, QObject* parent = nullptr);
    CloudContainer(const QString& identifier, std::shared_ptr<CloudBackend> backend, CloudContainerOptions options = {},
                   QObject* parent = nullptr);
    ~CloudContainer() override;

    static QString defaultRootDirectory();
    static bool isValidIdentifier(const QString& identifier);
    // <root>/<identifier>, the directory of the embedded backend.
    static QString directory(const QString& identifier, const QString& rootDirectory = {});

    const QString& containerIdentifier() const { return identifier_; }
    // <root>/<identifier>/account.json: who is signed in, as CloudAccount reads and writes it.
    const QString& accountFilePath() const { return accountFile_; }
    // The backend a container of that identifier uses, as its account file says now.
    static std::shared_ptr<CloudBackend> backendFor(const QString& identifier, const CloudContainerOptions& options);

    QCoro::Task<CloudAccountStatus> accountStatus(std::stop_token stop, CloudCallOptions options = {});
    // The signed-in user's record id (its record name is the account scope); notAuthenticated when
    // no account is available.
    QCoro::Task<CloudRecordID> userRecordID(std::stop_token stop, CloudCallOptions options = {});

    CloudDatabase privateCloudDatabase() const;
    CloudFaultInjector& faults();
    void setDefaultTimeout(std::chrono::milliseconds timeout);

signals:
    void accountChanged();

private:
    QString identifier_;
    QString accountFile_;
    std::shared_ptr<CloudCallContext> context_;
    std::unique_ptr<QObject> accountWatch_;
};

}  // namespace pellora
