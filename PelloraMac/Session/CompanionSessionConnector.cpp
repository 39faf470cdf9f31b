/*
 * Builds the cloud-facing objects a session works with and forwards its asynchronous calls. The
 * factories hand back newly made objects and cache none here, so reuse is up to the caller. The
 * coroutines add no error handling: whatever the awaited call throws reaches whoever awaits them,
 * and the stop token is passed straight on.
 */
#include "PelloraMac/Session/CompanionSessionConnector.h"

#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionSync/CompanionCloudTransport.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/cloud/CloudContainer.h"

namespace pellora {

CompanionSessionConnector::CompanionSessionConnector(CloudContainer& container, const Clock& clock,
                                                     MonotonicClock& monotonicClock)
    : container_(&container), clock_(&clock), monotonicClock_(&monotonicClock)
{}

QCoro::Task<QString> CompanionSessionConnector::currentAccountScope(std::stop_token stop)
{
    // The task is a local of this coroutine, so it lives in the frame across the suspension.
    auto query = CompanionCloudTransport::currentAccountScope(*container_, stop);
    co_return co_await std::move(query);
}

std::shared_ptr<CompanionTransport> CompanionSessionConnector::makeTransport(const QString& scope,
                                                                             std::optional<QUuid> clientDeviceID)
{
    return std::make_shared<CompanionCloudTransport>(*container_, scope, clientDeviceID);
}

std::shared_ptr<CompanionSyncService> CompanionSessionConnector::makeSyncService(CompanionTransport& transport,
                                                                                 CompanionLocalStore& store)
{
    // Transport and store arrive as plain references, so this call takes no share in their
    // ownership.
    return std::make_shared<CompanionSyncService>(transport, store, *clock_, *monotonicClock_);
}

// Scope and Mac id are taken by value: the coroutine frame holds its own copies, so the caller's
// may go while the listing is suspended.
QCoro::Task<std::vector<CompanionRegisteredClient>> CompanionSessionConnector::registeredClients(QString scope,
                                                                                                 QUuid macID,
                                                                                                 std::stop_token stop)
{
    // A new transport every round: its zone set-up runs again, as the listing expects.
    CompanionCloudTransport listing(*container_, scope, std::nullopt);
    // `listing` is declared before the task and so destroyed after it; the member call needs the
    // transport until it finishes.
    auto clients = listing.registeredClients(macID, stop);
    co_return co_await std::move(clients);
}

std::shared_ptr<ShareCompanionTransport> CompanionSessionConnector::makeIntakeTransport(
    const QString& scope, std::optional<QUuid> clientDeviceID)
{
    return ShareCompanionCloudClient::live(*container_, scope, clientDeviceID, *clock_);
}

QCoro::Task<void> CompanionSessionConnector::processWork(CompanionMacWorker& worker, CompanionSyncService& sync,
                                                         CompanionLocalStore& store, CompanionIntakeService* intake,
                                                         std::stop_token stop)
{
    // The frame holds only references and the raw `intake` pointer, so the caller keeps these
    // objects alive until the returned task is done.
    auto pass = worker.process(sync, store, intake, stop);
    co_await std::move(pass);
}

}  // namespace pellora
