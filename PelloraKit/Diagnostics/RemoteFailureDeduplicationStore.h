#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/JsonFwd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace pellora {

class StandardPaths;

// What the store knows about one failure fingerprint under one app version.
struct RemoteFailureDeduplicationRecord {
    QString fingerprint{};
    QString appVersion{};
    Date firstSeenAt{};
    Date lastSeenAt{};
    std::optional<Date> reportedAt{};
    qint64 suppressedCount = 0;

    // A loaded record brought within its invariants at load time `now`; absent when a date lies
    // more than 300 s after `now`.
    std::optional<RemoteFailureDeduplicationRecord> normalized(Date now) const;
    // Two loaded records of one key as one.
    RemoteFailureDeduplicationRecord merged(const RemoteFailureDeduplicationRecord& other) const;

    static RemoteFailureDeduplicationRecord fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const RemoteFailureDeduplicationRecord&, const RemoteFailureDeduplicationRecord&) = default;
};

// Permission to send one failure now.
struct RemoteFailureClaim {
    QUuid id{};
    QString fingerprint{};
    QString appVersion{};
    friend bool operator==(const RemoteFailureClaim&, const RemoteFailureClaim&) = default;
};

// Decides whether a normalised failure may go to crash reporting: each fingerprint is sent at most
// once per app version, across launches, also while a send is in flight. Kept in
// "remote-failure-dedup-v1.json" (at most 500 records). Thread-safe; every operation runs under the
// store's lock and writes the file before it returns.
class RemoteFailureDeduplicationStore {
public:
    struct Key {
        QString fingerprint{};
        QString appVersion{};
        friend std::weak_ordering operator<=>(const Key&, const Key&) = default;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // Writes the encoded file to the path; throws on failure.
    using Persistence = std::function<void(const QByteArray& data, const QString& path)>;

    static constexpr qint64 schemaVersion = 1;
    static constexpr size_t maximumRecords = 500;
    static constexpr size_t maximumPendingClaims = 500;
    static constexpr size_t recentAppVersionCount = 2;
    static constexpr qint64 maximumFileBytes = 1048576;
    static inline const QString fileName = QStringLiteral("remote-failure-dedup-v1.json");

    // Reads the clock once and loads the file. The clock must outlive the store.
    RemoteFailureDeduplicationStore(QString filePath, const Clock& clock, Persistence persistence);
    // <Application Support>/Diagnostics/remote-failure-dedup-v1.json (this user's private
    // temporary directory when there is no Application Support), atomic writes.
    static std::shared_ptr<RemoteFailureDeduplicationStore> makeDefault(const StandardPaths& paths, const Clock& clock);
    // Atomic replacement, creating the owner-only parent directory.
    static void writeFile(const QByteArray& data, const QString& path);

    static bool isValidFingerprint(const QString& text);
    static bool isValidAppVersion(const QString& text);

    std::optional<RemoteFailureClaim> claim(const QString& fingerprint, const QString& appVersion);
    void markReported(const RemoteFailureClaim& claim, Date date);
    void releaseClaim(const RemoteFailureClaim& claim);
    std::optional<RemoteFailureDeduplicationRecord> record(const QString& fingerprint, const QString& appVersion) const;

    const QString& filePath() const { return filePath_; }
    QStringList recentAppVersions() const;
    size_t recordCount() const;

    // Records kept within the limit: protected keys, then those of the recent versions, then the
    // rest, each in retention order.
    static void enforceRecordLimit(std::map<Key, RemoteFailureDeduplicationRecord>& records,
                                   const QStringList& recentAppVersions, const std::set<Key>& protectedKeys);
    // Valid, distinct, at most two, in order.
    static QStringList sanitizedAppVersions(const QStringList& versions);

private:
    void load(Date now);
    void persist();
    void noteAppVersion(const QString& version);
    bool isLive(const RemoteFailureClaim& claim) const;

    const QString filePath_;
    const Clock* clock_;
    const Persistence persistence_;
    mutable std::mutex mutex_;
    std::map<Key, RemoteFailureDeduplicationRecord> records_;
    QStringList recentAppVersions_;
    std::map<Key, QUuid> pending_;
};

}  // namespace pellora
