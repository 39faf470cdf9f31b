#pragma once

#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionSendStatus.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "platform/foundation/Clock.h"

#include <QCoroTask>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

// Moves the intakes that wait in a shared request store into the share-intake zone and records in
// the store what became of each; holds nothing of its own (the store's entries and the zone are the
// whole truth), so senders over one store may run one after another in any process. Fields set
// once, in this order; the clock is read afresh at every use and must outlive the sender, which
// must outlive its calls.
struct ShareCompanionSender {
    SharedCompanionStore store;
    std::shared_ptr<ShareCompanionTransport> transport;
    QString expectedScope;
    const Clock* clock;

    // The bookmark's send state under the current share settings: sent while a still-valid intake of
    // it is in the zone (sent within 7 days, under the settings' automatic mode and control
    // revision), pending while one waits, else none. Fails only with the store's errors.
    std::optional<ShareCompanionSendStatus> status(const QUuid& bookmarkID) const;

    // Expires old entries, then submits each pending intake of the scope (of `bookmarkID` only, when
    // given) in the store's order and records the outcome: accepted → sent; retired → cancelled for
    // a cancelled terminal, completed for any other. Each intake is skipped, before and after its
    // submission, once it is no longer due (cancelled, expired, sent or completed by anybody
    // meanwhile, or the settings no longer let it go); the transport asks the same just before it
    // writes. accountUnavailable when the transport's scope is not `expectedScope` (before and after
    // each submission); identityConflict for a terminal of another intake or digest, recording
    // nothing. The first failure ends the call; intakes handled before it keep their status.
    QCoro::Task<void> sendPending(std::optional<QUuid> bookmarkID, std::stop_token stop) const;

    // Whether the intake is still among the scope's pending intakes at the clock's time.
    bool isStillDue(const QUuid& intakeID) const;
};

}  // namespace pellora
