#pragma once

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/foundation/BlockingWait.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace pellora::test {

// A private service root with one container signed in as "_userA", and a zone to work in.
class CloudFixture : public ::testing::Test {
protected:
    static QString containerName() { return QStringLiteral("test.container"); }

    void SetUp() override
    {
        QDir().mkpath(containerDirectory());
        signIn(QStringLiteral("_userA"));
        container = makeContainer();
    }

    QString root() const { return scratch.path(); }
    QString containerDirectory() const { return CloudContainer::directory(containerName(), root()); }
    QString accountFile() const { return containerDirectory() + QLatin1Char('/') + CloudAccount::fileName(); }

    void signIn(const QString& user) { CloudAccount::write(accountFile(), {CloudAccountStatus::available, user}); }
    void setStatus(CloudAccountStatus status) { CloudAccount::write(accountFile(), {status, {}}); }

    std::unique_ptr<CloudContainer> makeContainer(std::chrono::milliseconds poll = std::chrono::milliseconds(0))
    {
        CloudContainerOptions options;
        options.rootDirectory = root();
        options.accountPollInterval = poll;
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

    ScratchDirectory scratch;
    CloudZoneID zone{QStringLiteral("TestZone"), CloudZoneID::defaultOwnerName()};
    std::unique_ptr<CloudContainer> container;
};

}  // namespace pellora::test
