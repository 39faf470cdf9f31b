#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraKit/CompanionRecords/CompanionControl.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"
#include "PelloraKit/CompanionSync/CompanionIntakeReference.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSource.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionChangeStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellora {

class CompanionSyncService;

// Keeps the share-intake side of one account scope in step: the shared request store with its
// settings, the cached change feed with its retirement queue, the share-intake zone and the
// companion records. It owns the intake service of that scope, publishes this Mac's capability,
// settles entries merged into one bookmark, retires withdrawn and finished intakes and sends the
// pending ones.
//
// Main thread only. Its asynchronous operations test, on entry and after every await, first the
// caller's stop token (CancellationError) and then whether the coordinator was invalidated
// (ShareCompanionTransportFailure accountUnavailable). Errors of the stores, the sync service and
// the transport pass unchanged; work done before a failure stays done and the next pass completes
// it. The sync service and the clock must outlive the coordinator.
class CompanionIntakeCoordinator final : public QObject {
    Q_OBJECT
public:
    // The caller's still-wanted check of a source hand-off; may throw.
    using IsCurrent = std::function<bool()>;

    // Builds the intake service of the scope with `acquire`; touches nothing.
    CompanionIntakeCoordinator(SharedCompanionStore store, ShareCompanionChangeStore changes,
                               std::shared_ptr<ShareCompanionTransport> transport, CompanionSyncService& sync,
                               QString accountScope, CompanionIntakeService::Acquire acquire,
                               MonotonicClock& monotonicClock, QObject* parent = nullptr);

    const SharedCompanionStore& store() const { return store_; }
    const ShareCompanionChangeStore& changes() const { return changes_; }
    CompanionIntakeService& service() { return service_; }
    const QString& accountScope() const { return accountScope_; }
    bool locallyDisabled() const { return locallyDisabled_; }
    bool invalidated() const { return invalidated_; }

    // --- Share settings ---

    // Marks the coordinator dropped and saves empty settings (automatic intake off).
    void invalidate();
    // Remembers the user's choice for this Mac and saves settings with only the account scope,
    // automatic intake off; the next updateSettings fills them in again.
    void setLocallyEnabled(bool enabled);
    // Saves the settings the control gives: automatic only while no Mac or mode change is queued,
    // the user has not switched it off here, and the control has it on. Nothing once invalidated.
    void updateSettings(const std::optional<CompanionControl>& control, const std::vector<CompanionOutboxEntry>& outbox,
                        bool selectedMacSupportsIntake);
    // Between holdSettings() and the matching releaseSettings(), an update that differs from the
    // saved settings in the control revision alone is only remembered, and the outermost release
    // saves the last of them (with `save` false it drops them): settings derive from the cached
    // control, so the next update remakes whatever was held, and an intake stamped with the
    // older revision is still admitted. Any other change saves at once, as do invalidate and
    // setLocallyEnabled, dropping what is held. Holds nest.
    void holdSettings();
    void releaseSettings(bool save = true);

    // --- The intake pass ---

    // One pass at `now`: retires completed entries, settles merged ones, retires withdrawn ones,
    // refreshes the intake service, expires old entries and settles them, then sends the pending
    // intakes with a clock fixed at `now`.
    QCoro::Task<void> reconcileResults(Date now, std::stop_token stop);
    // Of the entries merged into one bookmark at most one goes on waiting: none while the bookmark
    // belongs to a request of the user, else its own share or the oldest while none completed. The
    // keeper of the bookmark's own share is fenced while the head is absent or names it. Does not
    // suspend and ignores invalidation.
    void reconcileEntries(const CompanionCachedPage& page, const std::vector<CompanionOutboxEntry>& outbox);
    // Cancels or expires the companion records of each cancelled or expired entry not yet
    // acknowledged, records and sends its terminal, and acknowledges it.
    QCoro::Task<void> retireWithdrawnEntries(Date now, std::stop_token stop);

    // --- Capability ---

    // Whether the cached feed holds a version-1 capability of the Mac; false without a Mac or when
    // the cache cannot be read.
    bool hasPublishedCapability(const std::optional<QUuid>& macID) const;
    // The same answer from a snapshot of the feed already read.
    static bool hasPublishedCapability(const ShareCompanionChangeStore::Snapshot& snapshot,
                                       const std::optional<QUuid>& macID);
    // Publishes the Mac's capability, published at `now`, until the cached feed holds it. Never
    // writes the cache: the record comes back through the feed.
    QCoro::Task<void> refreshCapability(QUuid macID, Date now, std::stop_token stop);

    // --- Source hand-off ---

    // Runs the entry pass, then promotes each live entry linked to the bookmark whose source
    // acquisition failed with `source` (marking it completed and queuing its terminal), while
    // `isCurrent` holds and the entry is still live. Whether any entry is linked to the bookmark.
    QCoro::Task<bool> settleIntake(QUuid bookmarkID, CompanionIntakeSource source, Date now, IsCurrent isCurrent,
                                   std::stop_token stop);
    // The last-moment check of a promotion: the entry still exists, is neither cancelled nor
    // expired, intake is not switched off here, and `isCurrent` answers true.
    bool isStillCurrent(const CompanionIntakeReference& reference, const IsCurrent& isCurrent,
                        const std::stop_token& stop) const;
    void cancelEntries(const QUuid& canonicalID);

    // --- Decisions of the entry pass ---

    using EntryResult = std::pair<SharedCompanionStore::Entry, CompanionResult>;

    // Each canonical bookmark's entries in input order; every entry must have a canonical id.
    static std::map<QUuid, std::vector<SharedCompanionStore::Entry>> entriesByCanonicalID(
        const std::vector<SharedCompanionStore::Entry>& entries);
    // A submit of the user's own (no intake) for the bookmark, or a cancel of it.
    static bool isUserCommand(const CompanionOutboxEntry& entry, const QUuid& bookmarkID);
    // The head belongs to something other than an intake, or was cancelled.
    static bool headSupersedesIntake(const CompanionHead& head);
    // The cached result that completed the entry's intake, while not superseded.
    std::optional<CompanionResult> completedResult(const SharedCompanionStore::Entry& entry, bool superseded,
                                                   const CompanionCachedPage& page) const;
    // Older first; equal times by the id's upper-case text.
    static bool entryPrecedes(const SharedCompanionStore::Entry& a, const SharedCompanionStore::Entry& b);
    // Later completion first; equal times by the entry id's upper-case text.
    static bool completedPairPrecedes(const EntryResult& a, const EntryResult& b);

private:
    void checkLive(const std::stop_token& stop) const;
    void retireCompletedEntries(const std::vector<SharedCompanionStore::Entry>& entries,
                                const CompanionCachedPage& page) const;
    void saveSettings(const ShareCompanionSettings& settings);
    static QCoro::Task<bool> promotionCheck(QPointer<CompanionIntakeCoordinator> coordinator,
                                            CompanionIntakeReference reference, IsCurrent isCurrent,
                                            std::stop_token stop);

    SharedCompanionStore store_;
    ShareCompanionChangeStore changes_;
    std::shared_ptr<ShareCompanionTransport> transport_;
    CompanionSyncService* sync_;
    QString accountScope_;
    CompanionIntakeService service_;
    bool locallyDisabled_ = false;
    bool invalidated_ = false;
    int settingsHolds_ = 0;
    std::optional<ShareCompanionSettings> heldSettings_;
    // What this coordinator saved last.
    std::optional<ShareCompanionSettings> savedSettings_;
};

}  // namespace pellora
