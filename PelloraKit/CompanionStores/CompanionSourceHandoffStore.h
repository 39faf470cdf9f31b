#pragma once

#include "PelloraKit/CompanionStores/CompanionSourceHandoffEntry.h"

#include <vector>

namespace pellora {

// One account's "source-handoffs.json": article inputs waiting to be submitted, kept for seven
// days. Every change is written before the in-memory list is replaced; a change that leaves the
// list as it was writes nothing. Used from the main thread. Failures are CompanionStoreFailure.
class CompanionSourceHandoffStore {
public:
    static constexpr const char* fileName = "source-handoffs.json";

    struct Snapshot {
        qint64 version = 1;
        std::vector<CompanionSourceHandoffEntry> entries;

        JsonValue toJson() const;
        static Snapshot fromJson(const JsonReader& in);
    };

    // Opens the account's file, or creates the owner-only directory and an empty file.
    CompanionSourceHandoffStore(const QString& baseDirectory, const QString& accountScope);

    const QString& destination() const { return destination_; }
    const std::vector<CompanionSourceHandoffEntry>& entries() const { return snapshot_.entries; }

    // Drops the entries whose seven days are over at `now` and returns the rest.
    std::vector<CompanionSourceHandoffEntry> liveEntries(Date now);
    // The stored entry of the same bookmark and fingerprint is returned unchanged; otherwise the
    // bookmark's entries are replaced by `entry`. Another bookmark's entry with the same id is
    // commandIDCollision.
    CompanionSourceHandoffEntry upsert(const CompanionSourceHandoffEntry& entry);
    void removeBookmark(const QUuid& bookmarkID);
    void removeEntry(const QUuid& id);
    void removeAll();

    // Deletes "source-handoffs.json" in every other account directory under `baseDirectory`.
    // Symbolic-link directories are skipped; a linked file is deleted as a link.
    static void purgeOtherAccounts(const QString& baseDirectory, const QString& accountScope);

private:
    void save(std::vector<CompanionSourceHandoffEntry> entries);

    QString destination_;
    Snapshot snapshot_;
};

}  // namespace pellora
