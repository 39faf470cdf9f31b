#pragma once

#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCapability.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionChangePage.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionSubmission.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTerminal.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUuid>
#include <functional>
#include <optional>
#include <stop_token>

namespace pellora {

// The share-intake record store in the user's cloud: intakes submitted by the phone, the change
// feed the Mac reads, the terminal marks that retire intakes, and the Macs' capability records.
//
// Every operation fails with ShareCompanionTransportFailure, or with CancellationError once `stop`
// is requested; an implementation may also pass its own access gate's error (see
// ShareCompanionCloudClient). Used from the main thread.
class ShareCompanionTransport {
public:
    // The caller's go-ahead for a submission, asked before, during and after the write: false
    // refuses it with notAuthorized; a failure of its own arrives as temporarilyUnavailable.
    // Synchronous: it may run while the transport holds its account lock.
    using Authorization = std::function<bool()>;

    virtual ~ShareCompanionTransport() = default;

    // The account scope of the signed-in account, when it is the one this transport serves;
    // accountUnavailable otherwise.
    virtual QCoro::Task<QString> accountScope(std::stop_token stop) = 0;
    // Writes the intake's record unless the zone holds a decision for it already: accepted when the
    // zone's record (new or old) carries this very payload, retired with the zone's terminal of
    // this payload's digest. Before anything is written: accountUnavailable for another scope,
    // invalidRecord for a payload that does not encode, notAuthorized 7 days after createdAt or when
    // `authorization` answers false. identityConflict when the zone holds other content under the id.
    virtual QCoro::Task<ShareCompanionSubmission> submit(ShareCompanionIntake intake, Authorization authorization,
                                                         std::stop_token stop)
        = 0;
    // One page of the zone's changes after `since` (the feed's start without one). tokenExpired when
    // the token is no longer accepted: read again from the start.
    virtual QCoro::Task<ShareCompanionChangePage> fetchChanges(std::optional<QByteArray> since, std::stop_token stop)
        = 0;
    // Writes the terminal (once) and turns the intake's record into a tombstone. invalidRecord for
    // an invalid terminal; identityConflict when the zone's intake or terminal is of another payload.
    virtual QCoro::Task<void> retire(ShareCompanionTerminal terminal, std::stop_token stop) = 0;
    // Creates or updates the Mac's capability record.
    virtual QCoro::Task<void> publishCapability(ShareCompanionCapability capability, std::stop_token stop) = 0;
    // The Mac's capability record; absent when there is none, or one of another schema.
    virtual QCoro::Task<std::optional<ShareCompanionCapability>> capability(QUuid macID, std::stop_token stop) = 0;
};

}  // namespace pellora
