#pragma once

#include "PelloraKit/CompanionStores/CompanionBookmarkAlias.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"

#include <map>
#include <set>
#include <vector>

namespace pellora {

// One account's "aliases.json": the bookmarks merged away by duplicate consolidation. Used from the
// main thread; every change is written before `entries` is replaced, and an unchanged list writes
// nothing. Failures are CompanionStoreFailure.
class CompanionAliasStore {
public:
    static constexpr const char* fileName = "aliases.json";

    struct Snapshot {
        qint64 version = 1;
        std::vector<CompanionBookmarkAlias> entries;

        JsonValue toJson() const;
        static Snapshot fromJson(const JsonReader& in);
    };

    // Reads the file, or creates the owner-only account directory when there is none (no file is
    // written until the first change). The version is checked after the whole file decoded.
    CompanionAliasStore(const QString& baseDirectory, const QString& accountScope);

    const QString& destination() const { return destination_; }
    const std::vector<CompanionBookmarkAlias>& entries() const { return entries_; }

    // Records the merge of `sources` (bookmark → companion input fingerprint, empty when none)
    // into `canonicalID`, flattening chains.
    void recordMerge(const QUuid& canonicalID, const std::map<QUuid, QString>& sources, const CompanionCachedPage& page,
                     const std::vector<CompanionOutboxEntry>& outbox);
    void refreshRetainedResults(const CompanionCachedPage& page, const std::vector<CompanionOutboxEntry>& outbox);
    // Cancel commands for the requests of aliased bookmarks that no longer exist, for the caller
    // to queue.
    std::vector<CompanionCommand> reconcile(const std::set<QUuid>& liveBookmarkIDs, const CompanionCachedPage& page,
                                            const std::vector<CompanionOutboxEntry>& outbox);
    void persist(std::vector<CompanionBookmarkAlias> entries);

private:
    static std::vector<CompanionBookmarkAlias> refreshed(std::vector<CompanionBookmarkAlias> entries,
                                                         const CompanionCachedPage& page,
                                                         const std::vector<CompanionOutboxEntry>& outbox);

    QString destination_;
    std::vector<CompanionBookmarkAlias> entries_;
};

}  // namespace pellora
