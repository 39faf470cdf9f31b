#pragma once

#include "PelloraKit/CompanionStores/CompanionBookmarkAlias.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"
#include "PelloraKit/CompanionStores/CompanionSummarySelection.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"

#include <map>
#include <set>
#include <vector>

namespace pellora {

class Bookmark;

// The read model that says which Mac result belongs to which bookmark: the cached records, the
// queued commands, the aliases, the shared-store entries and the summary choices, gathered once.
// Immutable once built.
class CompanionSummarySnapshot {
public:
    std::map<QUuid, std::vector<CompanionBookmarkAlias>> aliases;  // by canonicalID, given order
    std::map<QUuid, CompanionHead> heads;
    std::map<QUuid, CompanionResult> results;  // those that answered the current pairing
    std::map<QUuid, QString> fingerprints;     // job request → fingerprint
    std::map<QUuid, QString> pendingInputs;    // bookmark → fingerprint of its latest queued submit
    std::set<QUuid> cancelled;                 // bookmarks whose latest queued command is a cancel
    std::vector<SharedCompanionStore::Entry> intakeEntries;
    std::optional<QString> accountScope;
    std::set<QUuid> receiptRequestIDs;
    std::map<QUuid, bool> prefersRegular;

    CompanionSummarySnapshot() = default;
    CompanionSummarySnapshot(const CompanionCachedPage& page, const std::vector<CompanionOutboxEntry>& outbox,
                             std::map<QUuid, bool> prefersRegular, const std::vector<CompanionBookmarkAlias>& aliases,
                             std::vector<SharedCompanionStore::Entry> intakeEntries,
                             std::optional<QString> accountScope);

    bool isCurrent(const QUuid& bookmarkID, const QString& fingerprint, const std::optional<QUuid>& acceptedRequestID,
                   const std::optional<QUuid>& expectedRequestID) const;
    bool isReceipt(const QUuid& requestID) const;
    std::optional<CompanionResult> directResult(const QUuid& bookmarkID, const QString& fingerprint,
                                                const std::optional<QUuid>& expectedRequestID) const;

    // The summary choice for one bookmark.
    std::optional<CompanionMacResult> currentMacResultWithSource(const Bookmark& bookmark) const;
    std::optional<CompanionResult> currentMacResult(const Bookmark& bookmark) const;
    std::optional<CompanionMacResult> macResultWithSource(const Bookmark& bookmark) const;
    std::optional<CompanionResult> macResult(const Bookmark& bookmark) const;
    bool isAlreadyApplied(const CompanionResult& result, const Bookmark& bookmark) const;
    std::optional<CompanionResult> pendingMacResult(const Bookmark& bookmark) const;
    std::optional<CompanionSummarySelection> selection(const Bookmark& bookmark) const;
    std::optional<CompanionSummaryPreview> preview(const Bookmark& bookmark) const;

    // The first tier of the current Mac result and its rule for one entry.
    std::optional<CompanionMacResult> mergedIntakeResult(const Bookmark& bookmark) const;
    std::optional<CompanionMacResult> mergedIntakeResult(const SharedCompanionStore::Entry& entry,
                                                         const QString& accountScope, const Bookmark& bookmark) const;
    // Later completion first; then the source bookmark's identifier text.
    static bool resultPrecedes(const CompanionMacResult& a, const CompanionMacResult& b);

    static bool resultMatchesControl(const CompanionResult& result, const CompanionCachedPage& page);
};

}  // namespace pellora
