#pragma once

#include "platform/cloud/CloudBackend.h"

#include <QThreadPool>
#include <memory>

namespace pellora {

// The embedded backend: the container's directory holds the account file and one SQLite database
// (WAL, busy timeout) shared by every process of the user. Data is kept per signed-in user. All
// SQLite work runs on one serial worker thread of this backend. The directory is made owner-only on
// first use; when it cannot be made, the call fails with CloudError internalError (watchAccount
// throws it).
class SqliteCloudBackend final : public CloudBackend {
public:
    explicit SqliteCloudBackend(QString containerDirectory);
    ~SqliteCloudBackend() override;

    static QString databaseFileName() { return QStringLiteral("cloud.sqlite"); }
    const QString& directory() const { return directory_; }

    QFuture<CloudBackendResult<CloudAccount>> account(const CloudBackendCall& call) override;
    std::unique_ptr<QObject> watchAccount(std::function<void()> onChange,
                                          std::chrono::milliseconds pollInterval) override;
    QFuture<CloudBackendResult<CloudZoneID>> saveZone(const CloudZoneID& zone, const CloudBackendCall& call) override;
    QFuture<CloudBackendResult<CloudZoneID>> fetchZone(const CloudZoneID& zone, const CloudBackendCall& call) override;
    QFuture<CloudBackendResult<CloudNoValue>> deleteZone(const CloudZoneID& zone, bool byUser,
                                                         const CloudBackendCall& call) override;
    QFuture<CloudBackendResult<CloudNoValue>> expireChangeTokens(const CloudZoneID& zone,
                                                                 const CloudBackendCall& call) override;
    QFuture<CloudBackendResult<std::vector<CloudRecordResult>>> fetchRecords(const std::vector<CloudRecordID>& ids,
                                                                             const CloudBackendCall& call) override;
    QFuture<CloudBackendResult<CloudZoneChanges>> fetchZoneChanges(const CloudZoneID& zone,
                                                                   const std::optional<CloudServerChangeToken>& since,
                                                                   int resultsLimit,
                                                                   const CloudBackendCall& call) override;
    QFuture<CloudBackendResult<CloudModifyResult>> modifyRecords(const std::vector<CloudRecord>& saves,
                                                                 const std::vector<CloudRecordID>& deletes,
                                                                 CloudSavePolicy policy,
                                                                 const CloudBackendCall& call) override;

    class Store;

private:
    template <typename T, typename Work>
    QFuture<CloudBackendResult<T>> submit(Work work);

    QString directory_;
    std::shared_ptr<Store> store_;
    QThreadPool pool_;
};

}  // namespace pellora
