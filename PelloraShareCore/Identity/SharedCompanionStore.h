#pragma once

#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Identity/ShareCompanionSettings.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/SystemClock.h"

#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace pellora {

// The requests the phone hands to a paired Mac, one list per account scope, and the share
// settings, as small JSON files in one directory:
//   ".lock"                        the directory's SharedFileLock
//   "settings.json"                ShareCompanionSettings
//   "scope-<sha256 hex>.json"      entries of one scope (hash of the untrimmed scope's UTF-8)
//   "merges-scope-<…>.json"        merged-away bookmark → CanonicalMerge
//   "pending-fences-scope-<…>.json" bookmark → request
// Every operation is one critical section under the lock: all its reads and checks come before its
// first write, and nothing is kept in memory between operations. Files are written with sorted
// keys; map keys are the upper-case UUID text and are looked up by that exact text.
//
// Retention. Every write of a scope file applies it, so that the file holds the intakes of the
// last week's pending shares and the small records of the last weeks' outcomes, not the whole
// history. The horizon is the earlier of the clock's time and the newest entry's creation (a clock
// set back or an intake dated ahead expires nothing early):
//   - an entry whose createdAt lies expiryAge or more before the horizon is expired as
//     expireEntries does (pending and sent become expired, unacknowledged; the intake goes);
//   - a settled entry (completed, or cancelled or expired and acknowledged) whose createdAt lies
//     retirementAge or more before the horizon is removed: enqueueing its intake again would make
//     an entry that is expired at once, so nothing it could still tell is lost.
// A scope file over maximumFileBytes (left by an older version) is repaired by the next operation
// that reads it, when it is at most recoveryFileBytes and valid JSON: it is read one entry at a
// time, entries that do not decode or break a rule of the file are dropped, the rest are expired
// by the clock and retained as above, and if the file would still be over its cap the oldest
// pending entries are expired until it fits; the result is written back and the operation goes
// on. A file over recoveryFileBytes, or not JSON at all, stays invalidData.
class SharedCompanionStore {
public:
    enum class Status { pending, sent, cancelled, expired, completed };
    friend constexpr std::array<RawName<Status>, 5> rawNames(Status)
    {
        return {{{Status::pending, "pending"},
                 {Status::sent, "sent"},
                 {Status::cancelled, "cancelled"},
                 {Status::expired, "expired"},
                 {Status::completed, "completed"}}};
    }

    struct Entry {
        std::optional<CompanionDeviceContext> deviceContext;
        std::optional<QUuid> targetMacID;
        std::optional<qint64> ownerGeneration;
        QUuid id;
        QUuid bookmarkID;
        QString accountScope;
        QString originalDigest;
        Date createdAt;
        Date automaticSince;
        qint64 controlRevision = 0;
        std::optional<QString> urlIdentity;
        std::optional<QUuid> canonicalID;
        std::optional<QUuid> canonicalRequestIDAtMerge;
        std::optional<bool> cancellationAcknowledged;
        Status status = Status::pending;
        std::optional<ShareCompanionIntake> intake;

        JsonValue toJson() const;
        static Entry fromJson(const JsonReader& in);
        friend bool operator==(const Entry& a, const Entry& b);
    };

    struct CanonicalMerge {
        QUuid survivingID;
        std::optional<QUuid> expectedHead;

        JsonValue toJson() const;
        static CanonicalMerge fromJson(const JsonReader& in);
        friend bool operator==(const CanonicalMerge&, const CanonicalMerge&) = default;
    };

    static constexpr double expiryAge = 604800;       // seconds after createdAt
    static constexpr double retirementAge = 2419200;  // four weeks after createdAt

    // The largest file the store writes or reads. Settings are a few hundred bytes; the other files
    // grow with their entries, the pending ones carrying intakes of up to 128 KB. A file over its
    // cap is not read into memory: it is invalidData, like any other damaged file; a write that
    // would go over it is storageUnavailable.
    static constexpr qint64 maximumSettingsBytes = qint64(1) << 20;
    static constexpr qint64 maximumFileBytes = qint64(64) << 20;
    static constexpr qint64 recoveryFileBytes = maximumFileBytes * 4;

    // Without a directory: the app-group container's "CompanionIntakeV2/<identity UUID>", the
    // identity loaded or created with the name "iPhone". The directory is created (storageUnavailable
    // when it cannot be). Takes no store lock. `clock` (which must outlive the store and its
    // copies) gives the time of retention.
    explicit SharedCompanionStore(std::optional<QString> directoryURL = std::nullopt,
                                  const Clock& clock = SystemClock::instance());

    const QString& directoryURL() const { return directoryURL_; }

    ShareCompanionSettings loadSettings() const;
    void saveSettings(const ShareCompanionSettings& settings) const;
    std::vector<Entry> entries(const QString& accountScope) const;

    void enqueue(const ShareCompanionIntake& intake) const;
    void enqueueImported(const ShareCompanionIntake& intake, const QUuid& canonicalID) const;
    std::vector<ShareCompanionIntake> pendingIntakes(const QString& accountScope, Date now) const;
    void markSent(const QUuid& id, const QString& digest, const QString& accountScope) const;
    void markCompleted(const QUuid& id, const QString& accountScope) const;
    void markRetired(const QUuid& id, const QString& digest, const QString& accountScope) const;
    void markCancelled(const QUuid& id, const QString& accountScope) const;
    void cancelEntries(const QUuid& canonicalID, const QString& accountScope) const;
    void acknowledgeCancellation(const QUuid& id, const QString& accountScope) const;
    void expireEntries(Date now) const;
    void recordCanonicalMerge(const QUuid& survivingID, const QUuid& mergedID, const QString& accountScope,
                              const std::optional<QUuid>& expectedHead) const;
    void recordPendingFence(const QUuid& bookmarkID, const QUuid& requestID, const QString& accountScope) const;

    // File name of a scope's entries; invalidAccountScope when blank once trimmed.
    static QString scopeFileName(const QString& accountScope);

private:
    using MergeMap = QMap<QString, CanonicalMerge>;
    using FenceMap = QMap<QString, QUuid>;
    struct Resolution {
        QUuid canonicalID;
        std::optional<QUuid> expectedHead;
        bool merged = false;
    };

    QString path(const QString& name) const { return directoryURL_ + u'/' + name; }
    QString scopeFileURL(const QString& accountScope) const;
    std::vector<Entry> loadEntries(const QString& accountScope) const;
    void saveEntries(std::vector<Entry> entries, const QString& accountScope) const;
    MergeMap loadMerges(const QString& accountScope) const;
    FenceMap loadFences(const QString& accountScope) const;
    static Resolution resolveCanonicalID(const QUuid& start, const MergeMap& merges);
    static void makeEntry(const ShareCompanionIntake& intake, std::vector<Entry>& entries);
    static std::optional<ShareCompanionIntake> dueIntake(const Entry& entry, Date now,
                                                         const ShareCompanionSettings& settings,
                                                         const QString& accountScope);
    template <typename Change>
    void updateEntry(const QUuid& id, const QString& accountScope, Change&& change) const;

    QString directoryURL_;
    const Clock* clock_;
};

}  // namespace pellora
