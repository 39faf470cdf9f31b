#pragma once

#include "PelloraKit/CompanionIntake/CompanionWorkerIntake.h"
#include "PelloraKit/CompanionRecords/CompanionIntakeReservation.h"
#include "PelloraKit/CompanionRecords/CompanionIntakeResolution.h"
#include "PelloraKit/CompanionSync/CompanionIntakeReference.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSource.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionChangeStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "platform/foundation/MonotonicClock.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

class CompanionSyncService;

// Turns the share-intake change feed of one account into companion jobs: reads the feed page by
// page into the change cache, expires what is old, sends queued retirements, and turns one cached
// intake per call into a queued job through the sync service.
//
// Used from the main thread. Its operations interleave at every await; the flags `refreshing` and
// `processing` keep refreshes from overlapping and processing from running beside a refresh or
// itself (no lock is held across an await). Every operation takes the caller's stop token and
// ends with CancellationError once it is stopped. Transport, sync service and clock must outlive
// the service, and the service every operation in flight.
class CompanionIntakeService : public CompanionWorkerIntake {
public:
    // Gets an intake's article: the source, CompanionIntakeSourceFailure when the article is missing
    // or too thin for good, CancellationError, or any other error for trouble that may pass.
    using Acquire = std::function<QCoro::Task<CompanionIntakeSource>(ShareCompanionIntake, std::stop_token)>;

    static constexpr std::chrono::milliseconds refreshPollInterval{50};
    static constexpr double retryDelay = 60;  // seconds an intake waits after a transient failure

    // Touches nothing. `monotonicClock` paces a refresh waiting for the running one.
    CompanionIntakeService(std::shared_ptr<ShareCompanionTransport> transport, ShareCompanionChangeStore changes,
                           CompanionSyncService& sync, QString accountScope, Acquire acquire,
                           MonotonicClock& monotonicClock);
    CompanionIntakeService(const CompanionIntakeService&) = delete;
    CompanionIntakeService& operator=(const CompanionIntakeService&) = delete;

    const ShareCompanionChangeStore& changes() const { return changes_; }
    const QString& accountScope() const { return accountScope_; }

    bool refreshing() const { return refreshing_; }
    bool processing() const { return processing_; }
    // The feed was read to its end and the expiries ran since the last refresh began.
    bool hasCompleteScan() const { return hasCompleteScan_; }
    // Per intake, the time before which processing leaves it alone.
    const std::map<QUuid, Date>& retryAfter() const { return retryAfter_; }

    // Waits (polling every 0.05 s) while another refresh runs, then reads the feed from the cached
    // token into the cache (an expired token resets the cache and reads from the start, once),
    // with the account checked before and after each fetch; expires intakes and reservations due
    // at `now`; then writes the queued retirements in order. accountUnavailable when the account
    // changed. Pages applied, expiries and retirements done before a failure stay done.
    virtual QCoro::Task<void> refresh(Date now, std::stop_token stop);

    // Retires at most the intakes whose fate is decided and turns the oldest open one into a queued
    // job: the resolution of the job that is ready (retired as completed in this call), or none.
    // None at once, touching nothing, before a complete scan, during a refresh or during another
    // call. A source failure marks the reservation failed and gives none; any other failure after
    // the reservation blocks that intake for 60 s and is thrown, except cancellation and a false
    // still-current answer, which end the call with CancellationError and block nothing.
    QCoro::Task<std::optional<CompanionIntakeResolution>> processIntakes(QUuid macID, const Clock& clock,
                                                                         StillCurrent isStillCurrent,
                                                                         std::stop_token stop) override;

    // Records the intake's terminal in the cache and queues it, then writes the queued terminal
    // (an earlier queued one wins) under account checks and clears exactly that queue entry.
    // Returns at once when nothing is queued for the intake.
    virtual QCoro::Task<void> retire(ShareCompanionIntake intake, ShareCompanionTerminal::Reason reason, Date at,
                                     std::stop_token stop);
    // CancellationError before and after asking the transport for its account scope, and
    // accountUnavailable when that scope is not this service's.
    virtual QCoro::Task<void> checkAccount(std::stop_token stop);

private:
    QCoro::Task<void> readFeed(std::stop_token stop);
    QCoro::Task<std::optional<CompanionIntakeResolution>> acquireAndResolve(
        ShareCompanionIntake intake, CompanionIntakeReference reference, CompanionIntakeReservation reservation,
        QUuid macID, const Clock& clock, StillCurrent isStillCurrent, std::stop_token stop);
    QCoro::Task<std::optional<CompanionIntakeResolution>> acquisition(
        ShareCompanionIntake intake, CompanionIntakeReference reference, CompanionIntakeReservation reservation,
        QUuid macID, const Clock& clock, StillCurrent isStillCurrent, std::stop_token stop);

    std::shared_ptr<ShareCompanionTransport> transport_;
    ShareCompanionChangeStore changes_;
    CompanionSyncService* sync_;
    QString accountScope_;
    Acquire acquire_;
    MonotonicClock* monotonicClock_;
    bool refreshing_ = false;
    bool processing_ = false;
    bool hasCompleteScan_ = false;
    std::map<QUuid, Date> retryAfter_;
};

}  // namespace pellora
