#pragma once

#include "CompanionSyncFixtures.h"

#include "PelloraKit/CompanionSync/CompanionCloudCodec.h"
#include "PelloraKit/CompanionSync/CompanionCloudTransport.h"
#include "platform/cloud/CloudTestFixture.h"

namespace pellora::test {

// The cloud stand-in signed in as "_userA", with transports for phones D and E and the listing
// transport without a phone.
class CompanionCloudFixture : public CloudFixture {
protected:
    static QString scope() { return QStringLiteral("_userA"); }

    std::unique_ptr<CompanionCloudTransport> transportFor(std::optional<QUuid> phone)
    {
        return std::make_unique<CompanionCloudTransport>(*container, scope(), phone);
    }

    template <typename T>
    static T run(QCoro::Task<T>&& task)
    {
        return awaitTask(std::move(task));
    }

    // What the transport call throws as a CompanionTransportFailure.
    template <typename T>
    static std::optional<CompanionTransportFailure> failureOfCall(QCoro::Task<T>&& task)
    {
        return transportFailureOf([&] { awaitTask(std::move(task)); });
    }

    CloudRecordID companionID(const QString& name) const { return CloudRecordID{name, CompanionCloudCodec::zoneID()}; }

    // The stored record of that name, read past every codec.
    std::optional<CloudRecord> rawRecord(const QString& name)
    {
        const auto results = wait(db().fetchRecords({companionID(name)}, {}));
        if (!results.at(0).succeeded())
            return std::nullopt;
        return *results.at(0).record();
    }

    // Writes a cloud record as it is, as a test tool does.
    void plant(CloudRecord record)
    {
        wait(db().saveZone(CompanionCloudCodec::zoneID(), {}));
        wait(db().modifyRecords({std::move(record)}, {}, CloudSavePolicy::allKeys, {}));
    }

    // noCallReached: true when no call of `operation` reached the stand-in since armNoCall.
    void armNoCall(CloudOperation operation = CloudOperation::any)
    {
        reached = false;
        container->faults().beforeNextCall(operation, [this]() -> QCoro::Task<void> {
            reached = true;
            co_return;
        });
    }
    bool noCallReached()
    {
        const bool untouched = !reached;
        container->faults().clear();
        return untouched;
    }

    bool reached = false;
};

}  // namespace pellora::test
