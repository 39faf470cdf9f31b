#pragma once

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/foundation/BlockingWait.h"
#include "support/PostgresTestServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <qcoro/qcorotask.h>

namespace pellora::test {

enum class CloudBackendKind { embedded, postgres };

inline std::string backendName(const ::testing::TestParamInfo<CloudBackendKind>& info)
{
    return info.param == CloudBackendKind::embedded ? "Embedded" : "Postgres";
}

// One PostgreSQL server for every test of the process, started on first use.
inline PostgresTestServer& sharedPostgresServer()
{
    static PostgresTestServer server;
    return server;
}

// The login role standing for a user record name on the test server ("_userA" -> "usera"), made
// on first use; its password is "pw-<role>".
inline CloudServerAddress postgresAccount(const QString& user)
{
    static std::map<QString, CloudServerAddress> made;
    QString role;
    for (QChar c : user.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            role += c;
    }
    if (role.isEmpty() || role[0].isDigit())
        role.prepend(QLatin1Char('u'));
    auto found = made.find(role);
    if (found == made.end())
        found = made.emplace(role, sharedPostgresServer().addAccount(role, "pw-" + role.toUtf8())).first;
    return found->second;
}

inline std::optional<QByteArray> postgresTestPassword(const CloudServerAddress& address)
{
    return "pw-" + address.user.toUtf8();
}

// A private service root with one container signed in as "_userA", and a zone to work in. The
// container uses the embedded backend, or with backendKind set to postgres (before SetUp), the
// shared test server, where each test has a container identifier of its own.
class CloudFixture : public ::testing::Test {
protected:
    QString containerName() const { return containerName_; }

    void SetUp() override
    {
        static std::atomic<int> counter{0};
        if (backendKind == CloudBackendKind::postgres)
            containerName_ = QStringLiteral("test.container.%1.%2").arg(::getpid()).arg(++counter);
        QDir().mkpath(containerDirectory());
        signIn(QStringLiteral("_userA"));
        container = makeContainer();
    }

    QString root() const { return scratch.path(); }
    QString containerDirectory() const { return CloudContainer::directory(containerName(), root()); }
    QString accountFile() const { return containerDirectory() + QLatin1Char('/') + CloudAccount::fileName(); }

    void signIn(const QString& user)
    {
        if (backendKind == CloudBackendKind::postgres)
            server_ = postgresAccount(user);
        CloudAccount::write(accountFile(), {CloudAccountStatus::available, user, server_});
    }
    void setStatus(CloudAccountStatus status) { CloudAccount::write(accountFile(), {status, {}, server_}); }

    std::unique_ptr<CloudContainer> makeContainer(std::chrono::milliseconds poll = std::chrono::milliseconds(0))
    {
        CloudContainerOptions options;
        options.rootDirectory = root();
        options.accountPollInterval = poll;
        options.serverPassword = postgresTestPassword;
        return std::make_unique<CloudContainer>(containerName(), options);
    }

    CloudDatabase db() const { return container->privateCloudDatabase(); }

    CloudRecordID id(const QString& name) const { return CloudRecordID{name, zone}; }
    CloudRecord newRecord(const QString& name, const QString& text) const
    {
        CloudRecord record(QStringLiteral("TestRecord"), id(name));
        record.setField(QStringLiteral("text"), text);
        return record;
    }

    template <typename T>
    static T wait(QCoro::Task<T>&& task)
    {
        return blockingWait(std::move(task));
    }

    void ensureZone() { wait(db().saveZone(zone, {})); }

    std::vector<CloudRecord> save(std::vector<CloudRecord> records)
    {
        return wait(db().modifyRecords(std::move(records), {}, CloudSavePolicy::ifServerRecordUnchanged, {}))
            .savedRecords;
    }
    CloudRecord save(CloudRecord record) { return save(std::vector<CloudRecord>{std::move(record)}).at(0); }

    // The CloudError the task ends with; fails the test when it ends otherwise.
    template <typename T>
    static CloudError cloudErrorOf(QCoro::Task<T>&& task)
    {
        try {
            blockingWait(std::move(task));
        } catch (const CloudError& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error " << other.what();
            return CloudError(CloudError::Code::internalError);
        }
        ADD_FAILURE() << "the call succeeded";
        return CloudError(CloudError::Code::internalError);
    }

    CloudBackendKind backendKind = CloudBackendKind::embedded;
    QString containerName_ = QStringLiteral("test.container");
    std::optional<CloudServerAddress> server_;
    ScratchDirectory scratch;
    CloudZoneID zone{QStringLiteral("TestZone"), CloudZoneID::defaultOwnerName()};
    std::unique_ptr<CloudContainer> container;
};

}  // namespace pellora::test
