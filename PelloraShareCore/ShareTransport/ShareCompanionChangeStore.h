#pragma once

#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCapability.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionChangePage.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTerminal.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace pellora {

// The Mac's copy of one account's share-intake change feed, in "changes.json" of a directory named
// by the SHA-256 hex of the (untrimmed) account scope: the intakes still open, the terminal marks
// known to this Mac (at most one per intake, never removed), the latest capability per Mac, the
// feed's token, and the queue of terminal marks still to be written to the zone.
//
// Nothing is kept in memory: every operation, reads included, is one critical section under the
// directory's SharedFileLock that reads the file, changes it and writes it back atomically, so any
// number of stores on one directory, in any process, see one file. Operations block the calling
// thread while they wait for the lock. Every failure is a SharedCompanionStoreError (an intake's
// payload error passes through), and on any failure the file keeps its previous content.
//
// The directory is created owner-only and the file written 0600: it holds shared titles, URLs and
// captured page text.
//
// The file: {"intakes": [...], "terminals": [...], "capabilities": [...], "token": base64 (when
// present), "retirementQueue": [{"terminal": ..., "generation": UUID}] (when present)}, keys in that
// order, dates as seconds since 2001, UUIDs in upper-case text. Files written before the queue
// existed have no "retirementQueue"; every changing operation writes it.
//
// The file is at most FileSystem::storeFileSizeLimit (64 MiB), the cap of the phone's scope file
// too: the intakes still open are the ones the phone holds pending, of up to 128 KB each, and a
// terminal mark is about 200 bytes. A larger file is invalidData without being read; a change that
// would write one is storageUnavailable.
class ShareCompanionChangeStore {
public:
    // One queued write of a terminal mark; a later queuing of the same terminal has another
    // generation, so completing an earlier push does not remove it.
    struct Retirement {
        ShareCompanionTerminal terminal;
        QUuid generation;

        JsonValue toJson() const;
        static Retirement fromJson(const JsonReader& in);
        friend bool operator==(const Retirement&, const Retirement&) = default;
    };

    struct Snapshot {
        std::vector<ShareCompanionIntake> intakes;  // in arrival order
        std::vector<ShareCompanionTerminal> terminals;
        std::vector<ShareCompanionCapability> capabilities;
        std::optional<QByteArray> token;
        std::optional<std::vector<Retirement>> retirementQueue;

        // The queue, or for a file without one a retirement per terminal whose generation is the
        // terminal's intake id.
        std::vector<Retirement> effectiveRetirementQueue() const;

        JsonValue toJson() const;
        static Snapshot fromJson(const JsonReader& in);
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // Validates the scope (invalidAccountScope when blank once trimmed) and creates the store
    // directory below `baseDirectory` (storageUnavailable when it cannot be). Takes no lock.
    ShareCompanionChangeStore(const QString& baseDirectory, QString accountScope);

    const QString& directoryURL() const { return directoryURL_; }
    const QString& accountScope() const { return accountScope_; }
    QString fileURL() const;

    // The stored snapshot as it is (an empty one, with an empty queue, when there is no file).
    Snapshot snapshot() const;
    // Reads, checks and writes back what was read (the empty snapshot when there is no file).
    void checkpoint() const;
    // Merges one page of the feed and stores its token (also an absent one). invalidAccountScope for
    // a page intake of another scope; identityConflict for an intake that contradicts the cached one
    // or its terminal.
    void apply(const ShareCompanionChangePage& page) const;
    // Records a terminal decided on this Mac and queues its write; the retirement queued for that
    // intake afterwards (this one, or one queued before), or none. invalidData for an invalid
    // terminal; identityConflict for another digest than the cached intake's or the stored terminal's.
    std::optional<Retirement> retire(const ShareCompanionTerminal& terminal) const;
    // Removes exactly that queue entry; false, writing nothing, when it is no longer queued.
    bool completeRetirement(const Retirement& retirement) const;
    // Forgets the feed (intakes, capabilities, token) and queues every terminal again.
    void resetForRescan() const;
    // Every cached intake 7 days old at `now` becomes an "expired" terminal, queued.
    void expireIntakes(Date now) const;

private:
    Snapshot load() const;
    void save(const Snapshot& snapshot) const;
    template <typename Body>
    auto locked(Body&& body) const;

    QString directoryURL_;
    QString accountScope_;
};

}  // namespace pellora
