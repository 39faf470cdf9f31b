/*
 * Remembers which failure fingerprints were already reported for an app version, so that a repeat
 * is refused. The constructor loads the JSON file, repairs and merges its records and trims them;
 * from then on the maps in memory lead, and persist rewrites the whole file after a change. A
 * caller takes a claim, sends, and then ends the claim with markReported or releaseClaim. Open
 * claims live in memory alone, so one left open when the process ends does not block the next
 * launch. The helpers persist, noteAppVersion and isLive expect the caller to hold the mutex.
 */
#include "PelloraKit/Diagnostics/RemoteFailureDeduplicationStore.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/Uuid.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

namespace pellora {

namespace {

// In seconds. A stored date further ahead of the clock drops its record; a smaller lead is pulled
// back to now.
constexpr double futureTolerance = 300;

Date earlier(Date a, Date b)
{
    return a < b ? a : b;
}
Date later(Date a, Date b)
{
    return a < b ? b : a;
}
// Needs low <= high, since high wins otherwise. With 5 in the range 10 to 20, later gives 10 and
// earlier leaves it at 10.
Date clamp(Date value, Date low, Date high)
{
    return earlier(later(value, low), high);
}

// Newest lastSeenAt first. The two key fields break ties, so records seen at the same moment keep
// one fixed order, both when some are dropped and when the file is written.
bool retentionBefore(const RemoteFailureDeduplicationRecord& a, const RemoteFailureDeduplicationRecord& b)
{
    if (a.lastSeenAt != b.lastSeenAt)
        return a.lastSeenAt > b.lastSeenAt;
    if (a.fingerprint != b.fingerprint)
        return a.fingerprint < b.fingerprint;
    return a.appVersion < b.appVersion;
}

std::vector<RemoteFailureDeduplicationRecord> inRetentionOrder(
    const std::map<RemoteFailureDeduplicationStore::Key, RemoteFailureDeduplicationRecord>& records)
{
    std::vector<RemoteFailureDeduplicationRecord> sorted;
    sorted.reserve(records.size());
    for (const auto& [key, record] : records)
        sorted.push_back(record);
    std::sort(sorted.begin(), sorted.end(), retentionBefore);
    return sorted;
}

RemoteFailureDeduplicationStore::Key keyOf(const RemoteFailureDeduplicationRecord& record)
{
    return {record.fingerprint, record.appVersion};
}

// The file's bytes, or absent when it is missing, unreadable or over the limit.
std::optional<QByteArray> readLimited(const QString& path)
{
    try {
        return FileSystem::readFileIfExists(path, RemoteFailureDeduplicationStore::maximumFileBytes);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

}  // namespace

// Dates up to the tolerance ahead are cut to now, then first and last are put in order. With now =
// 1000, a first of 1200 and a last of 900 become 1000 and 900, and are stored as first 900 and
// last 1000.
std::optional<RemoteFailureDeduplicationRecord> RemoteFailureDeduplicationRecord::normalized(Date now) const
{
    const Date limit = now.addingSeconds(futureTolerance);
    // A NaN date would compare false with everything and break the sort in inRetentionOrder, so
    // non-finite dates are refused here.
    const auto acceptable = [&](Date date) { return std::isfinite(date.secondsSinceReferenceDate) && date <= limit; };
    if (!acceptable(firstSeenAt) || !acceptable(lastSeenAt) || (reportedAt && !acceptable(*reportedAt)))
        return std::nullopt;
    RemoteFailureDeduplicationRecord result = *this;
    result.suppressedCount = std::max<qint64>(suppressedCount, 0);
    const Date a = earlier(firstSeenAt, now);
    const Date b = earlier(lastSeenAt, now);
    result.firstSeenAt = earlier(a, b);
    result.lastSeenAt = later(a, b);
    // Runs after both ends of the range are settled, because the clamp depends on them.
    if (reportedAt)
        result.reportedAt = clamp(earlier(*reportedAt, now), result.firstSeenAt, result.lastSeenAt);
    return result;
}

// A report on either side counts, so merging cannot make a sent failure sendable again, and the
// earlier report date wins. The counts are not added up: 3 and 5 give 5.
RemoteFailureDeduplicationRecord RemoteFailureDeduplicationRecord::merged(
    const RemoteFailureDeduplicationRecord& other) const
{
    RemoteFailureDeduplicationRecord result = *this;
    result.firstSeenAt = earlier(firstSeenAt, other.firstSeenAt);
    result.lastSeenAt = later(lastSeenAt, other.lastSeenAt);
    std::optional<Date> reported = reportedAt;
    if (other.reportedAt)
        reported = reported ? earlier(*reported, *other.reportedAt) : *other.reportedAt;
    // Changes nothing when both inputs are normalised, as the merged range covers both of theirs.
    if (reported)
        reported = clamp(*reported, result.firstSeenAt, result.lastSeenAt);
    result.reportedAt = reported;
    result.suppressedCount = std::max(suppressedCount, other.suppressedCount);
    return result;
}

// Takes the values as they stand; load checks the two key fields, and normalized repairs the dates
// and the count.
RemoteFailureDeduplicationRecord RemoteFailureDeduplicationRecord::fromJson(const JsonReader& in)
{
    return {
        .fingerprint = in.required<QString>("fingerprint"),
        .appVersion = in.required<QString>("appVersion"),
        .firstSeenAt = in.required("firstSeenAt", JsonDecode::iso8601Date),
        .lastSeenAt = in.required("lastSeenAt", JsonDecode::iso8601Date),
        .reportedAt = in.optional("reportedAt", JsonDecode::iso8601Date),
        .suppressedCount = in.required<qint64>("suppressedCount"),
    };
}

JsonValue RemoteFailureDeduplicationRecord::toJson() const
{
    return JsonObjectBuilder()
        .set("appVersion", appVersion)
        .set("fingerprint", fingerprint)
        .set("firstSeenAt", firstSeenAt, JsonEncode::iso8601Date)
        .set("lastSeenAt", lastSeenAt, JsonEncode::iso8601Date)
        .set("reportedAt", reportedAt, JsonEncode::iso8601Date)
        .set("suppressedCount", suppressedCount)
        .build();
}

RemoteFailureDeduplicationStore::RemoteFailureDeduplicationStore(QString filePath, const Clock& clock,
                                                                 Persistence persistence)
    : filePath_(std::move(filePath)), clock_(&clock), persistence_(std::move(persistence))
{
    // Runs without the mutex, since no other thread can hold the store before its constructor
    // returns.
    load(clock_->now());
}

std::shared_ptr<RemoteFailureDeduplicationStore> RemoteFailureDeduplicationStore::makeDefault(
    const StandardPaths& paths, const Clock& clock)
{
    QString base = paths.applicationSupport();
    if (base.isEmpty())
        base = paths.temporaryDirectory();
    return std::make_shared<RemoteFailureDeduplicationStore>(base + QStringLiteral("/Diagnostics/") + fileName, clock,
                                                             &writeFile);
}

// The directory step comes first and runs on each write, so a folder removed while the app runs is
// made again.
void RemoteFailureDeduplicationStore::writeFile(const QByteArray& data, const QString& path)
{
    FileSystem::createDirectories(QFileInfo(path).absolutePath(), FileSystem::DirectoryPermissions::OwnerOnly);
    FileSystem::writeAtomically(path, data);
}

// Exactly 64 lowercase hex digits. Uppercase is refused, as keys compare by exact text and the
// same value in another case would count as a second failure.
bool RemoteFailureDeduplicationStore::isValidFingerprint(const QString& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// One to 80 ASCII characters from a small set: "2.4.1+87" passes, while "2.4 beta" fails on the
// space.
bool RemoteFailureDeduplicationStore::isValidAppVersion(const QString& text)
{
    if (text.isEmpty() || text.size() > 80)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+'
            || c == u'-' || c == u'.' || c == u'_';
    });
}

// Invalid and repeated entries take no place in the count: "2.0", "2.0", "1 9", "1.9", "1.8" gives
// "2.0", "1.9".
QStringList RemoteFailureDeduplicationStore::sanitizedAppVersions(const QStringList& versions)
{
    QStringList result;
    for (const QString& version : versions) {
        if (result.size() >= qsizetype(recentAppVersionCount))
            break;
        if (isValidAppVersion(version) && !result.contains(version))
            result << version;
    }
    return result;
}

// Builds the set of keys to keep and erases the rest. With 520 records, 3 of them protected and
// 400 others of recent versions, the first pass reaches 403, the second adds the 97 best of the
// remainder, and 20 go.
void RemoteFailureDeduplicationStore::enforceRecordLimit(std::map<Key, RemoteFailureDeduplicationRecord>& records,
                                                         const QStringList& recentAppVersions,
                                                         const std::set<Key>& protectedKeys)
{
    if (records.size() <= maximumRecords)
        return;
    std::set<Key> kept = protectedKeys;
    const std::vector<RemoteFailureDeduplicationRecord> sorted = inRetentionOrder(records);
    // The first pass takes recent versions and the second takes whatever comes next in order. Keys
    // already kept are inserted again without effect, and a full set ends either pass at once.
    for (const bool recentOnly : {true, false})
        for (const auto& record : sorted) {
            if (kept.size() >= maximumRecords)
                break;
            if (!recentOnly || recentAppVersions.contains(record.appVersion))
                kept.insert(keyOf(record));
        }
    std::erase_if(records, [&](const auto& entry) { return !kept.contains(entry.first); });
}

// A missing, unreadable or malformed file leaves the store empty, and the next persist then
// replaces that file.
void RemoteFailureDeduplicationStore::load(Date now)
{
    const auto data = readLimited(filePath_);
    if (!data)
        return;
    // Decoded into locals first, so an error halfway through leaves the members untouched.
    std::vector<RemoteFailureDeduplicationRecord> loaded;
    QStringList versions;
    try {
        const JsonValue document = Json::parse(*data);
        const JsonReader in(document);
        // A file with another schema version is ignored as a whole, not converted.
        if (in.required<qint64>("schemaVersion") != schemaVersion)
            return;
        loaded = in.required<std::vector<RemoteFailureDeduplicationRecord>>("records");
        for (const QString& version :
             in.optional<std::vector<QString>>("recentAppVersions").value_or(std::vector<QString>{}))
            versions << version;
    } catch (const Error&) {
        return;
    }
    for (const auto& raw : loaded) {
        // Lookups refuse such keys, so a record under one could never be found and would only take
        // up room.
        if (!isValidFingerprint(raw.fingerprint) || !isValidAppVersion(raw.appVersion))
            continue;
        const auto record = raw.normalized(now);
        if (!record)
            continue;
        const Key key = keyOf(*record);
        const auto existing = records_.find(key);
        // The file is a list and may name a key twice; the map needs one record for each.
        if (existing == records_.end())
            records_.emplace(key, *record);
        else
            existing->second = existing->second.merged(*record);
    }
    recentAppVersions_ = sanitizedAppVersions(versions);
    // No claim can be open during loading, so no key needs protection.
    enforceRecordLimit(records_, recentAppVersions_, {});
}

// Trims the records in memory too, not just in the file. Keys with an open claim are protected, so
// that markReported still finds their record; claim caps open claims at the same number as
// records, so the protected keys alone cannot exceed the limit.
void RemoteFailureDeduplicationStore::persist()
{
    std::set<Key> protectedKeys;
    for (const auto& [key, id] : pending_)
        protectedKeys.insert(key);
    enforceRecordLimit(records_, recentAppVersions_, protectedKeys);
    try {
        JsonValue records = JsonValue::array();
        for (const auto& record : inRetentionOrder(records_))
            records.push_back(record.toJson());
        const JsonValue body
            = JsonObjectBuilder()
                  .set("recentAppVersions", std::vector<QString>(recentAppVersions_.begin(), recentAppVersions_.end()))
                  .set("records", records)
                  .set("schemaVersion", schemaVersion)
                  .build();
        // The callback runs under the store's mutex, which is not recursive, so it must not call
        // back into the store's locking methods.
        persistence_(Json::write(body, {.sortedKeys = true}), filePath_);
    } catch (...) {
        // The next successful write stores the whole state; memory stays as it is.
    }
}

// Moves the version to the front. From "2.0", "1.9", noting "1.9" gives "1.9", "2.0"; noting "2.1"
// after that gives "2.1", "1.9". Removing it first keeps the list free of duplicates.
void RemoteFailureDeduplicationStore::noteAppVersion(const QString& version)
{
    recentAppVersions_.removeAll(version);
    recentAppVersions_.prepend(version);
    while (recentAppVersions_.size() > qsizetype(recentAppVersionCount))
        recentAppVersions_.removeLast();
}

// The id must match as well as the key: after a release and a new claim for the same key, the old
// claim can no longer settle the new one.
bool RemoteFailureDeduplicationStore::isLive(const RemoteFailureClaim& claim) const
{
    if (!isValidFingerprint(claim.fingerprint) || !isValidAppVersion(claim.appVersion))
        return false;
    const auto found = pending_.find({claim.fingerprint, claim.appVersion});
    return found != pending_.end() && found->second == claim.id;
}

// Grants a claim only if the key has no report, no open claim, and there is room for one more. An
// unreported record from an earlier attempt does not stand in the way.
std::optional<RemoteFailureClaim> RemoteFailureDeduplicationStore::claim(const QString& fingerprint,
                                                                         const QString& appVersion)
{
    if (!isValidFingerprint(fingerprint) || !isValidAppVersion(appVersion))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const Date now = clock_->now();
    const Key key{fingerprint, appVersion};
    const auto existing = records_.find(key);
    if (existing != records_.end() && existing->second.reportedAt) {
        RemoteFailureDeduplicationRecord& record = existing->second;
        noteAppVersion(appVersion);
        // Using the later date keeps lastSeenAt from moving back when the system clock was set
        // back.
        record.lastSeenAt = later(record.lastSeenAt, now);
        // The count stops at its maximum, because signed overflow is undefined.
        if (record.suppressedCount < std::numeric_limits<qint64>::max())
            ++record.suppressedCount;
        persist();
        return std::nullopt;
    }
    // A refusal here changes nothing: no count goes up and no file is written.
    if (pending_.contains(key) || pending_.size() >= maximumPendingClaims)
        return std::nullopt;
    if (existing != records_.end())
        existing->second.lastSeenAt = later(existing->second.lastSeenAt, now);
    else
        records_.emplace(key, RemoteFailureDeduplicationRecord{fingerprint, appVersion, now, now, std::nullopt, 0});
    const RemoteFailureClaim claim{Uuid::random(), fingerprint, appVersion};
    // Must come before persist, which reads pending_ to protect the new record from the limit.
    pending_[key] = claim.id;
    noteAppVersion(appVersion);
    persist();
    return claim;
}

// Does nothing for a claim that was already settled, so a second call cannot move the report date.
void RemoteFailureDeduplicationStore::markReported(const RemoteFailureClaim& claim, Date date)
{
    std::lock_guard lock(mutex_);
    if (!isLive(claim))
        return;
    const Key key{claim.fingerprint, claim.appVersion};
    const auto found = records_.find(key);
    if (found == records_.end())
        return;
    RemoteFailureDeduplicationRecord& record = found->second;
    // The range is first widened to include the date, so a date outside it is kept and not cut to
    // the old range.
    record.firstSeenAt = earlier(record.firstSeenAt, date);
    record.lastSeenAt = later(record.lastSeenAt, date);
    record.reportedAt = clamp(date, record.firstSeenAt, record.lastSeenAt);
    // From here on reportedAt blocks the key in place of the open claim, and it does so across
    // launches as well.
    pending_.erase(key);
    noteAppVersion(claim.appVersion);
    persist();
}

// The record stays with its reportedAt unset, so a later claim for the same key can be granted.
void RemoteFailureDeduplicationStore::releaseClaim(const RemoteFailureClaim& claim)
{
    std::lock_guard lock(mutex_);
    if (!isLive(claim))
        return;
    pending_.erase({claim.fingerprint, claim.appVersion});
    noteAppVersion(claim.appVersion);
    persist();
}

std::optional<RemoteFailureDeduplicationRecord> RemoteFailureDeduplicationStore::record(const QString& fingerprint,
                                                                                        const QString& appVersion) const
{
    if (!isValidFingerprint(fingerprint) || !isValidAppVersion(appVersion))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = records_.find({fingerprint, appVersion});
    if (found == records_.end())
        return std::nullopt;
    // Returns a copy made under the lock, so later updates do not show in it.
    return found->second;
}

QStringList RemoteFailureDeduplicationStore::recentAppVersions() const
{
    std::lock_guard lock(mutex_);
    return recentAppVersions_;
}

size_t RemoteFailureDeduplicationStore::recordCount() const
{
    std::lock_guard lock(mutex_);
    return records_.size();
}

}  // namespace pellora
