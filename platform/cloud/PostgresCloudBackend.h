#pragma once

#include "platform/cloud/CloudBackend.h"
#include "platform/cloud/CloudServerCredentials.h"

#include <memory>

namespace pellora {

// The networked backend: the private database on a PostgreSQL server that many accounts and many
// containers share. Each account is a login role of the server; every row carries its owner (the
// role the connection logged in as) and the container, and the server's row-level security lets a
// role see and change its own rows only. Statements are parameterised throughout.
//
// With an account file (the container's account.json), the account is the one the file records
// while the file names a server; without one, the account is the address's role itself. The
// password comes from the password source each time a connection is opened; it is never logged
// and never part of an error text.
//
// Connections are pooled per process (per address and role) and reopened after a drop; each call
// runs on a worker thread, bounded by its deadline (also the server's statement timeout) and its
// stop token, which cancel the statement on the server. Errors:
//   - server unreachable: serviceUnavailable with a retry-after; dropped during a call:
//     networkFailure with a retry-after (a dropped commit may have landed, as with any network);
//   - authentication refused, role removed or no longer allowed to log in: notAuthenticated, and
//     the account reads as noAccount (the watch notices and calls onChange);
//   - statement timeout or deadline: networkFailure "request timed out";
//   - the account's record quota on the server: quotaExceeded;
//   - a server schema newer than this build knows, or none: internalError naming the versions.
class PostgresCloudBackend final : public CloudBackend {
public:
    PostgresCloudBackend(CloudServerAddress address, CloudServerPasswordSource password, QString containerIdentifier,
                         QString accountFile = {});
    ~PostgresCloudBackend() override;

    // Connects once and checks the schema. Throws CloudError: notAuthenticated when the server
    // refuses the role or password, serviceUnavailable when it cannot be reached, internalError
    // for a schema this build cannot use. Blocks: call it off the main thread or from a tool.
    static void checkSignIn(const CloudServerAddress& address, const QByteArray& password,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Drops the idle connections of this process's pool (tests: after a server restart).
    static void closeIdleConnections();

    const CloudServerAddress& address() const;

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

private:
    template <typename T, typename Work>
    QFuture<CloudBackendResult<T>> submit(const CloudBackendCall& call, Work work);

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellora
