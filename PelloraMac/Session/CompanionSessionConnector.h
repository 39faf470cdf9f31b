#pragma once

#include "PelloraKit/CompanionRecords/CompanionRegisteredClient.h"
#include "PelloraKit/CompanionRecords/CompanionTransport.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellora {

class CloudContainer;
class CompanionIntakeService;
class CompanionLocalStore;
class CompanionMacWorker;
class ShareCompanionTransport;

// Where a companion session meets the cloud and the worker: the account query, the transports of
// the companion and share-intake zones, the sync service over them, the listing of registered
// phones and the worker's pass. The app uses this class as it is, over its cloud container; tests
// derive from it to script, fail or hold each call.
//
// Main thread only. The container and the clocks must outlive the connector, and the connector
// every session of its environment.
class CompanionSessionConnector {
public:
    CompanionSessionConnector(CloudContainer& container, const Clock& clock, MonotonicClock& monotonicClock);
    virtual ~CompanionSessionConnector() = default;
    CompanionSessionConnector(const CompanionSessionConnector&) = delete;
    CompanionSessionConnector& operator=(const CompanionSessionConnector&) = delete;

    CloudContainer& container() const { return *container_; }

    // The signed-in account's scope; CompanionTransportFailure(accountUnavailable) without one.
    virtual QCoro::Task<QString> currentAccountScope(std::stop_token stop);
    // The companion zone's transport for `scope`, for one phone's records when `clientDeviceID` is
    // given. Touches nothing.
    virtual std::shared_ptr<CompanionTransport> makeTransport(const QString& scope,
                                                              std::optional<QUuid> clientDeviceID);
    // The sync service over that transport and store; both outlive it.
    virtual std::shared_ptr<CompanionSyncService> makeSyncService(CompanionTransport& transport,
                                                                  CompanionLocalStore& store);
    // The phones registered for `macID`, through a new listing transport of `scope` each call.
    virtual QCoro::Task<std::vector<CompanionRegisteredClient>> registeredClients(QString scope, QUuid macID,
                                                                                  std::stop_token stop);
    // The share-intake client of `scope` in that phone's own zone.
    virtual std::shared_ptr<ShareCompanionTransport> makeIntakeTransport(const QString& scope,
                                                                         std::optional<QUuid> clientDeviceID);
    // One worker pass over a phone's sync service and store (see CompanionMacWorker::process).
    virtual QCoro::Task<void> processWork(CompanionMacWorker& worker, CompanionSyncService& sync,
                                          CompanionLocalStore& store, CompanionIntakeService* intake,
                                          std::stop_token stop);

protected:
    const Clock& clock() const { return *clock_; }
    MonotonicClock& monotonicClock() const { return *monotonicClock_; }

private:
    CloudContainer* container_;
    const Clock* clock_;
    MonotonicClock* monotonicClock_;
};

}  // namespace pellora
