/*
 * Keeps a queue of companion intakes per account scope as JSON files in one directory, next to a
 * settings file and the merge and fence maps of each scope. An operation that changes entries
 * takes the directory's file lock, loads the scope file, changes the entries in memory and
 * replaces the file as a whole. Loading repairs an oversized file, checks the entries and applies
 * recorded merges and fences; saving applies retention and sorts. An entry holds its intake only
 * while it is pending, and afterwards its digest still identifies what was queued. The load and
 * save helpers take no lock themselves, so their callers must already hold it.
 */
#include "PelloraShareCore/Identity/SharedCompanionStore.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "PelloraShareCore/Identity/CompanionClientIdentityStore.h"
#include "PelloraShareCore/Identity/ShareCompanionDigest.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonLarge.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QFile>
#include <QSet>
#include <sys/stat.h>

#include <QHash>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace pellora {

namespace {

using Case = SharedCompanionStoreError::Case;
using Status = SharedCompanionStore::Status;

[[noreturn]] void fail(Case value)
{
    throw SharedCompanionStoreError(value);
}

// Scope files whose intakes were last checked in full, by a fingerprint of their bytes then: a
// file that still holds those bytes needs no second encoding and hashing of its pending intakes
// on every operation. Process-wide, since store values are made freely and may be used from
// several threads.
class CheckedScopeFiles {
public:
    struct Fingerprint {
        qsizetype size = 0;
        size_t hash = 0;
        friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
    };

    // The seed is fixed so that a fingerprint taken on writing can be compared with one taken on a
    // later read of the same bytes.
    static Fingerprint of(const QByteArray& bytes) { return {bytes.size(), qHash(bytes, 0x5eed)}; }

    // The lock covers the comparison as well as the lookup, since an insert from another thread
    // could invalidate the iterator in between.
    static bool isChecked(const QString& path, const Fingerprint& fingerprint)
    {
        const std::lock_guard lock(mutex());
        const auto found = files().constFind(path);
        return found != files().constEnd() && *found == fingerprint;
    }

    // Replaces the fingerprint stored for the path, so only the latest checked content of a file
    // counts as checked.
    static void remember(const QString& path, const Fingerprint& fingerprint)
    {
        const std::lock_guard lock(mutex());
        files().insert(path, fingerprint);
    }

private:
    // Created on first use, which C++ makes thread-safe for local statics. The map below may only
    // be touched while this mutex is held.
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static QHash<QString, Fingerprint>& files()
    {
        static QHash<QString, Fingerprint> instance;
        return instance;
    }
};

// Picks the cap by file name. The merge and fence files share the larger group with the scope
// files; only the settings file has its own limit.
qint64 capOf(const QString& path)
{
    return path.endsWith(QLatin1String("/settings.json")) ? SharedCompanionStore::maximumSettingsBytes
                                                          : SharedCompanionStore::maximumFileBytes;
}

// Reading rule of every store file: absent → nullopt; unreadable → storageUnavailable;
// undecodable or over its cap → invalidData. Links are not followed.
template <typename T, typename Decode>
std::optional<T> readFile(const QString& path, Decode&& decode, CheckedScopeFiles::Fingerprint* fingerprint = nullptr)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = FileSystem::readFileIfExists(path, capOf(path));
    } catch (const FileSystemError& error) {
        // Being over the cap is a fault of the content, so it is reported like undecodable data;
        // other read errors say nothing about the content and stay storageUnavailable.
        fail(error.errorCase() == FileSystemError::Case::fileTooLarge ? Case::invalidData : Case::storageUnavailable);
    }
    if (!bytes)
        return std::nullopt;
    // Taken from the raw bytes, before parsing, so that it equals what writeFile returns for the
    // same content.
    if (fingerprint)
        *fingerprint = CheckedScopeFiles::of(*bytes);
    try {
        const JsonValue document = Json::parse(*bytes, true);
        return decode(JsonReader(document));
    } catch (const std::exception&) {
        fail(Case::invalidData);
    }
}

// Writing rule: sorted keys, compact, "/" escaped; any failure is storageUnavailable and leaves the
// previous file in place.
CheckedScopeFiles::Fingerprint writeFile(const QString& path, const JsonValue& value)
{
    try {
        const QByteArray bytes = Json::write(value, {.sortedKeys = true});
        // Checked before the write, so content that a later read would reject for its size never
        // replaces the file on disk.
        if (bytes.size() > capOf(path))
            fail(Case::storageUnavailable);
        FileSystem::writeAtomically(path, bytes);
        // Lets saveEntries mark the new content as checked without reading the file back.
        return CheckedScopeFiles::of(bytes);
    } catch (const std::exception&) {
        fail(Case::storageUnavailable);
    }
}

// Whether the file already holds exactly what writeFile would write; false when it cannot be read.
bool fileHolds(const QString& path, const JsonValue& value)
{
    // The comparison is byte for byte, so the write options here must stay the same as in
    // writeFile. A read error gives false, which sends the caller on to writeFile, and a lasting
    // storage problem is reported there.
    try {
        const std::optional<QByteArray> bytes = FileSystem::readFileIfExists(path, capOf(path));
        return bytes && *bytes == Json::write(value, {.sortedKeys = true});
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<SharedCompanionStore::Entry> decodeEntries(const JsonReader& in)
{
    return in.decode<std::vector<SharedCompanionStore::Entry>>();
}

JsonValue encodeEntries(const std::vector<SharedCompanionStore::Entry>& entries)
{
    JsonValue array = JsonValue::array();
    for (const auto& entry : entries)
        array.push_back(entry.toJson());
    return array;
}

// Cancelling twice keeps an acknowledgement already given. Coming from another status, even an
// expired one that was acknowledged, the flag goes back to false, so retain holds the entry until
// this cancellation is acknowledged too.
void cancel(SharedCompanionStore::Entry& entry)
{
    if (entry.status != Status::cancelled)
        entry.cancellationAcknowledged = false;
    entry.status = Status::cancelled;
    entry.intake.reset();
}

// The order of a scope file: by the upper-case text of `id`, stable.
void sortByIdText(std::vector<SharedCompanionStore::Entry>& entries)
{
    // The text of each id is built once here instead of in every comparison; the index tells which
    // entry belongs to it.
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(Uuid::text(entries[i].id), i);
    // Entries with the same id text keep their relative order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SharedCompanionStore::Entry> sorted;
    sorted.reserve(entries.size());
    // Each index occurs once, so no entry is moved from twice.
    for (const auto& key : keys)
        sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

// The bound is inclusive: with createdAt 1000 and age 600 an entry is past at horizon 1600 but not
// at 1599. dueIntake uses the same boundary, so an entry stops being due at the moment it counts
// as expired.
bool isPast(const SharedCompanionStore::Entry& entry, double age, double horizon)
{
    return entry.createdAt.secondsSinceReferenceDate + age <= horizon;
}

// What expiry does to an entry whose time is up.
void expire(SharedCompanionStore::Entry& entry)
{
    // Completed and cancelled entries keep their status and their acknowledgement. For the others
    // the flag is set to false, which keeps the expired record in the file until
    // acknowledgeCancellation or markRetired settles it.
    if (entry.status == Status::pending || entry.status == Status::sent) {
        entry.status = Status::expired;
        entry.cancellationAcknowledged = false;
    }
    entry.intake.reset();
}

// The retention of every write (see the header), in place; the order of the rest is kept.
void retain(std::vector<SharedCompanionStore::Entry>& entries, Date now)
{
    // An empty list has no front element to start the search for the newest date.
    if (entries.empty())
        return;
    double newest = entries.front().createdAt.secondsSinceReferenceDate;
    for (const auto& entry : entries)
        newest = std::max(newest, entry.createdAt.secondsSinceReferenceDate);
    // Time is capped at the newest createdAt in the file, so a clock that runs ahead cannot age
    // entries by itself. With the newest entry at 5000 and now at 9000 the horizon is 5000, and an
    // entry from 4000 with an age limit of 1500 stays, because 5500 is beyond it.
    const double horizon = std::min(now.secondsSinceReferenceDate, newest);
    for (auto& entry : entries)
        if (isPast(entry, SharedCompanionStore::expiryAge, horizon))
            expire(entry);
    // Pending and sent entries are not removed here, and neither is a cancelled or expired entry
    // without an acknowledgement, however old it is. Since expiry ran just before, a very old
    // pending entry first becomes an unacknowledged expired one and stays.
    std::erase_if(entries, [&](const SharedCompanionStore::Entry& entry) {
        const bool settled = entry.status == Status::completed
            || ((entry.status == Status::cancelled || entry.status == Status::expired)
                && entry.cancellationAcknowledged == true);
        return settled && isPast(entry, SharedCompanionStore::retirementAge, horizon);
    });
}

// Whether an entry keeps the rules of the scope file named `name` that a load checks.
bool keepsScopeRules(const SharedCompanionStore::Entry& entry, const QString& name)
{
    // The file name is a hash of the scope, so the entry's scope can be verified by hashing it
    // again. The blank test must come first because scopeFileName throws for a blank scope.
    if (Text::trimmed(entry.accountScope).isEmpty() || SharedCompanionStore::scopeFileName(entry.accountScope) != name)
        return false;
    // Intake and pending status go together: an entry without an intake must have left pending,
    // and one with an intake must still be pending.
    if (!entry.intake)
        return entry.status != Status::pending;
    const ShareCompanionIntake& intake = *entry.intake;
    if (entry.status != Status::pending || intake.id() != entry.id || intake.bookmarkID() != entry.bookmarkID
        || intake.accountScope() != entry.accountScope)
        return false;
    // An intake whose digest cannot be computed breaks the rules like one with a wrong digest; the
    // caller then drops this entry instead of failing the whole repair.
    try {
        return intake.digest() == entry.originalDigest;
    } catch (const std::exception&) {
        return false;
    }
}

// Repairs a scope file over its cap (see the header); a file within its cap is left alone.
void repairScopeFile(const QString& file, Date now)
{
    // The size is tested without opening the file, which keeps this cheap on every load. Missing
    // files, links and other non-regular files are skipped here and left to the normal read that
    // follows.
    struct stat status {};
    if (::lstat(QFile::encodeName(file).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size <= SharedCompanionStore::maximumFileBytes)
        return;
    // The normal cap is already exceeded, so this read uses recoveryFileBytes as its bound. A file
    // beyond that too is not repaired and is reported as invalidData.
    std::optional<QByteArray> bytes;
    try {
        bytes = FileSystem::readFileIfExists(file, SharedCompanionStore::recoveryFileBytes);
    } catch (const FileSystemError& error) {
        fail(error.errorCase() == FileSystemError::Case::fileTooLarge ? Case::invalidData : Case::storageUnavailable);
    }
    if (!bytes)
        return;
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    std::vector<SharedCompanionStore::Entry> kept;
    QSet<QUuid> ids;
    try {
        // One entry at a time, its intake dropped at once when it is past expiry: the memory is
        // that of the file and of what is kept.
        Json::parseElements(*bytes, [&](JsonValue&& element) {
            std::optional<SharedCompanionStore::Entry> entry;
            // An element that does not decode is dropped by itself, so one damaged entry does not
            // cost the others. Only broken JSON around the elements ends the repair, in the outer
            // catch.
            try {
                entry = JsonReader(element).decode<SharedCompanionStore::Entry>();
            } catch (const std::exception&) {
                return;
            }
            // Of several entries with one id, the first that keeps the rules wins. Ids are
            // recorded only for kept entries, so a broken entry does not block a valid one with
            // the same id further on.
            if (ids.contains(entry->id) || !keepsScopeRules(*entry, name))
                return;
            // Measured against now itself, not against the newest entry as in retain, because the
            // entries still to come are not known yet.
            if (isPast(*entry, SharedCompanionStore::expiryAge, now.secondsSinceReferenceDate))
                expire(*entry);
            ids.insert(entry->id);
            kept.push_back(std::move(*entry));
        });
    } catch (const DecodingError&) {
        fail(Case::invalidData);
    }
    // Frees the raw file before the kept entries are encoded again, so the two are not in memory
    // together.
    bytes.reset();
    retain(kept, now);
    std::vector<qint64> sizes;
    // Counts the file size without building it: 2 for the brackets, and for each entry its own
    // length plus 1 for a comma. Entries of 100 and 50 bytes give 2 + 101 + 51 = 154, one more
    // than the real 153, as the last entry has no comma.
    qint64 total = 2;
    try {
        for (const auto& entry : kept) {
            sizes.push_back(Json::write(entry.toJson(), {.sortedKeys = true}).size() + 1);
            total += sizes.back();
        }
    } catch (const std::exception&) {
        fail(Case::storageUnavailable);
    }
    // If retention was not enough, pending entries lose their intakes, oldest first, until the
    // total fits. The entries themselves stay as unacknowledged expired records.
    if (total > SharedCompanionStore::maximumFileBytes) {
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i].intake)
                pending.push_back(i);
        // Sorts indices instead of the entries, since sizes runs parallel to kept and its
        // positions must not shift until the loop below is done.
        std::stable_sort(pending.begin(), pending.end(), [&](std::size_t a, std::size_t b) {
            return kept[a].createdAt.secondsSinceReferenceDate < kept[b].createdAt.secondsSinceReferenceDate;
        });
        for (std::size_t i = 0; i < pending.size() && total > SharedCompanionStore::maximumFileBytes; ++i) {
            SharedCompanionStore::Entry& entry = kept[pending[i]];
            expire(entry);
            const qint64 size = Json::write(entry.toJson(), {.sortedKeys = true}).size() + 1;
            // Adds the difference between the new and the old size: an entry shrinking from 5001
            // to 401 lowers the total by 4600.
            total += size - sizes[pending[i]];
        }
    }
    sortByIdText(kept);
    // If the records are still too large without intakes, writeFile refuses them with
    // storageUnavailable and the oversized file stays as it was.
    writeFile(file, encodeEntries(kept));
}

}  // namespace

JsonValue SharedCompanionStore::Entry::toJson() const
{
    return JsonObjectBuilder()
        .set("deviceContext", deviceContext)
        .set("targetMacID", targetMacID)
        .set("ownerGeneration", ownerGeneration)
        .set("id", id)
        .set("bookmarkID", bookmarkID)
        .set("accountScope", accountScope)
        .set("originalDigest", originalDigest)
        .set("createdAt", createdAt)
        .set("automaticSince", automaticSince)
        .set("controlRevision", controlRevision)
        .set("urlIdentity", urlIdentity)
        .set("canonicalID", canonicalID)
        .set("canonicalRequestIDAtMerge", canonicalRequestIDAtMerge)
        .set("cancellationAcknowledged", cancellationAcknowledged)
        .set("status", status)
        .set("intake", intake)
        .build();
}

// An exception from here rejects the whole file when it comes through readFile, but only the one
// element when it comes through repairScopeFile.
SharedCompanionStore::Entry SharedCompanionStore::Entry::fromJson(const JsonReader& in)
{
    Entry entry;
    entry.deviceContext = in.optional<CompanionDeviceContext>("deviceContext");
    entry.targetMacID = in.optional<QUuid>("targetMacID");
    entry.ownerGeneration = in.optional<qint64>("ownerGeneration");
    entry.id = in.required<QUuid>("id");
    entry.bookmarkID = in.required<QUuid>("bookmarkID");
    entry.accountScope = in.required<QString>("accountScope");
    entry.originalDigest = in.required<QString>("originalDigest");
    entry.createdAt = in.required<Date>("createdAt");
    entry.automaticSince = in.required<Date>("automaticSince");
    entry.controlRevision = in.required<qint64>("controlRevision");
    entry.urlIdentity = in.optional<QString>("urlIdentity");
    entry.canonicalID = in.optional<QUuid>("canonicalID");
    entry.canonicalRequestIDAtMerge = in.optional<QUuid>("canonicalRequestIDAtMerge");
    entry.cancellationAcknowledged = in.optional<bool>("cancellationAcknowledged");
    entry.status = in.required("status", JsonDecode::raw(&fromRaw<Status>));
    entry.intake = in.optional<ShareCompanionIntake>("intake");
    return entry;
}

// Only the scope is compared through canonicallyEqual. The checks on loading compare it exactly,
// because the file name is derived from its UTF-8 bytes.
bool operator==(const SharedCompanionStore::Entry& a, const SharedCompanionStore::Entry& b)
{
    return a.deviceContext == b.deviceContext && a.targetMacID == b.targetMacID
        && a.ownerGeneration == b.ownerGeneration && a.id == b.id && a.bookmarkID == b.bookmarkID
        && Text::canonicallyEqual(a.accountScope, b.accountScope) && a.originalDigest == b.originalDigest
        && a.createdAt == b.createdAt && a.automaticSince == b.automaticSince && a.controlRevision == b.controlRevision
        && a.urlIdentity == b.urlIdentity && a.canonicalID == b.canonicalID
        && a.canonicalRequestIDAtMerge == b.canonicalRequestIDAtMerge
        && a.cancellationAcknowledged == b.cancellationAcknowledged && a.status == b.status && a.intake == b.intake;
}

JsonValue SharedCompanionStore::CanonicalMerge::toJson() const
{
    return JsonObjectBuilder().set("survivingID", survivingID).set("expectedHead", expectedHead).build();
}

SharedCompanionStore::CanonicalMerge SharedCompanionStore::CanonicalMerge::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("survivingID"), in.optional<QUuid>("expectedHead")};
}

// Only the address of the clock is kept, so the clock must outlive the store.
SharedCompanionStore::SharedCompanionStore(std::optional<QString> directoryURL, const Clock& clock) : clock_(&clock)
{
    if (directoryURL) {
        directoryURL_ = *directoryURL;
    } else {
        const auto container = AppGroupContainer::locate();
        // Checked before the identity is loaded, so without a container no client identity is
        // created either.
        if (!container)
            fail(Case::appGroupUnavailable);
        const CompanionClientIdentity identity = CompanionClientIdentityStore().loadOrCreate(QStringLiteral("iPhone"));
        // The client id is part of the path, so each client identity works in a directory of its
        // own.
        directoryURL_ = *container + QStringLiteral("/CompanionIntakeV2/") + Uuid::text(identity.id);
    }
    try {
        FileSystem::createDirectories(directoryURL_, FileSystem::DirectoryPermissions::Default);
    } catch (const FileSystemError&) {
        fail(Case::storageUnavailable);
    }
}

// Hashing gives a name of fixed length without path characters, whatever the scope contains: 6 +
// 64 + 5 = 75 characters. Trimming serves only the blank test; the hash covers the scope as given,
// so scopes that differ in outer spaces use different files.
QString SharedCompanionStore::scopeFileName(const QString& accountScope)
{
    if (Text::trimmed(accountScope).isEmpty())
        fail(Case::invalidAccountScope);
    return QStringLiteral("scope-") + Sha256::hexString(accountScope.toUtf8()) + QStringLiteral(".json");
}

QString SharedCompanionStore::scopeFileURL(const QString& accountScope) const
{
    return path(scopeFileName(accountScope));
}

// Maps the id text of a merged bookmark to its survivor. A missing file means no merges. The
// prefix comes before "scope-", which keeps expireEntries from taking this file for a list of
// entries.
SharedCompanionStore::MergeMap SharedCompanionStore::loadMerges(const QString& accountScope) const
{
    return readFile<MergeMap>(path(QStringLiteral("merges-") + scopeFileName(accountScope)),
                              [](const JsonReader& in) {
                                  MergeMap map;
                                  for (const auto& [key, value] : in.members())
                                      map.insert(key, value.decode<CanonicalMerge>());
                                  return map;
                              })
        .value_or(MergeMap{});
}

// Maps the id text of a canonical bookmark to the request recorded for it by recordPendingFence; a
// missing file means no fences.
SharedCompanionStore::FenceMap SharedCompanionStore::loadFences(const QString& accountScope) const
{
    return readFile<FenceMap>(path(QStringLiteral("pending-fences-") + scopeFileName(accountScope)),
                              [](const JsonReader& in) {
                                  FenceMap map;
                                  for (const auto& [key, value] : in.members())
                                      map.insert(key, value.decode<QUuid>());
                                  return map;
                              })
        .value_or(FenceMap{});
}

// Follows the merge records from start to an id that has none. With A merged into B and B into C,
// A resolves to C, and expectedHead is the one from the B record even if that is empty. Without a
// record for start, the result is start itself with merged false.
SharedCompanionStore::Resolution SharedCompanionStore::resolveCanonicalID(const QUuid& start, const MergeMap& merges)
{
    Resolution result{start, std::nullopt, false};
    QSet<QUuid> visited;
    while (!merges.isEmpty()) {
        const auto record = merges.constFind(Uuid::text(result.canonicalID));
        if (record == merges.cend())
            break;
        // Coming back to an id means the records form a circle, such as A to B to A, which would
        // otherwise loop forever.
        if (visited.contains(result.canonicalID))
            fail(Case::invalidData);
        visited.insert(result.canonicalID);
        result.expectedHead = record->expectedHead;
        result.canonicalID = record->survivingID;
    }
    result.merged = !visited.isEmpty();
    return result;
}

// Needs the directory lock, since it may rewrite the file during repair and reads up to three
// files that must fit together. Merges and fences are applied only to the returned entries; they
// reach the disk with the next saveEntries.
std::vector<SharedCompanionStore::Entry> SharedCompanionStore::loadEntries(const QString& accountScope) const
{
    const QString file = scopeFileURL(accountScope);
    // Must come before the read, which would reject a file over the cap as invalidData.
    repairScopeFile(file, clock_->now());
    CheckedScopeFiles::Fingerprint fingerprint;
    auto entries = readFile<std::vector<Entry>>(file, decodeEntries, &fingerprint).value_or(std::vector<Entry>{});
    // A known fingerprint saves only the digest computation below; the comparisons of scope,
    // status and ids run on every load.
    const bool checked = !entries.empty() && CheckedScopeFiles::isChecked(file, fingerprint);
    for (const Entry& entry : entries)
        if (entry.accountScope != accountScope)
            fail(Case::invalidData);
    for (const Entry& entry : entries) {
        // The same pairing of intake and pending status as in keepsScopeRules, but here a
        // violation rejects the whole file.
        if (!entry.intake) {
            if (entry.status == Status::pending)
                fail(Case::invalidData);
            continue;
        }
        const ShareCompanionIntake& intake = *entry.intake;
        if (entry.status != Status::pending || intake.id() != entry.id || intake.bookmarkID() != entry.bookmarkID
            || intake.accountScope() != accountScope)
            fail(Case::invalidData);
        if (checked)
            continue;
        // A stored intake that no longer validates cannot be sent as recorded: the file is
        // damaged, like any other undecodable content.
        QString digest;
        try {
            digest = intake.digest();
        } catch (const ShareCompanionIntakeError&) {
            fail(Case::invalidData);
        } catch (const EncodingError&) {
            fail(Case::invalidData);
        }
        if (digest != entry.originalDigest)
            fail(Case::invalidData);
    }
    // Reached only when every entry has passed, so a file that failed is checked in full again
    // next time.
    if (!checked && !entries.empty())
        CheckedScopeFiles::remember(file, fingerprint);
    const FenceMap fences = loadFences(accountScope);
    // The merge map is read only when an entry refers to a canonical bookmark, as the others have
    // nothing to resolve.
    const bool linked
        = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.canonicalID.has_value(); });
    if (linked) {
        const MergeMap merges = loadMerges(accountScope);
        for (Entry& entry : entries) {
            if (!entry.canonicalID)
                continue;
            const Resolution resolved = resolveCanonicalID(*entry.canonicalID, merges);
            // Without a merge the stored values stay, so a head saved by an earlier resolution is
            // not lost once canonicalID already names the survivor.
            if (resolved.merged) {
                entry.canonicalID = resolved.canonicalID;
                entry.canonicalRequestIDAtMerge = resolved.expectedHead;
            }
            // An entry that was folded into another bookmark and has no head takes the fence of
            // that bookmark. For example, bookmark B2 with canonical B1 and a fence from B1 to
            // request R1 gets R1. An entry whose own bookmark is the canonical one gets no fence.
            if (entry.bookmarkID != resolved.canonicalID && !entry.canonicalRequestIDAtMerge) {
                const auto fence = fences.constFind(Uuid::text(resolved.canonicalID));
                if (fence != fences.cend())
                    entry.canonicalRequestIDAtMerge = *fence;
            }
        }
    }
    return entries;
}

// Needs the directory lock. The list is taken by value because retention and sorting change it;
// retention covers the whole scope, so saving one change can also expire or remove other entries.
void SharedCompanionStore::saveEntries(std::vector<Entry> entries, const QString& accountScope) const
{
    const QString file = scopeFileURL(accountScope);
    retain(entries, clock_->now());
    sortByIdText(entries);
    // Saved entries come from a checked load and from intakes just hashed: the new file is
    // checked as it stands.
    CheckedScopeFiles::remember(file, writeFile(file, encodeEntries(entries)));
}

// A missing file gives default settings, in which automaticEnabled is false.
ShareCompanionSettings SharedCompanionStore::loadSettings() const
{
    return SharedFileLock(directoryURL_).withLock([&] {
        return readFile<ShareCompanionSettings>(
                   path(QStringLiteral("settings.json")),
                   [](const JsonReader& in) { return in.decode<ShareCompanionSettings>(); })
            .value_or(ShareCompanionSettings{});
    });
}

void SharedCompanionStore::saveSettings(const ShareCompanionSettings& settings) const
{
    SharedFileLock(directoryURL_).withLock([&] {
        JsonValue value;
        try {
            value = settings.toJson();
        } catch (const std::exception&) {
            fail(Case::storageUnavailable);
        }
        // Every reload derives the settings again; an unchanged file is not rewritten.
        const QString file = path(QStringLiteral("settings.json"));
        // Comparison and write happen under one lock, so no other holder of it can change the file
        // in between.
        if (!fileHolds(file, value))
            writeFile(file, value);
    });
}

std::vector<SharedCompanionStore::Entry> SharedCompanionStore::entries(const QString& accountScope) const
{
    return SharedFileLock(directoryURL_).withLock([&] { return loadEntries(accountScope); });
}

// Adding the same intake again changes nothing: an entry with this id and digest stays as it is,
// even if it was sent or cancelled, and does not become pending again. The same id with other
// content is an identityConflict.
void SharedCompanionStore::makeEntry(const ShareCompanionIntake& intake, std::vector<Entry>& entries)
{
    const QString digest = intake.digest();
    const auto existing
        = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == intake.id(); });
    if (existing != entries.end()) {
        if (existing->originalDigest != digest)
            fail(Case::identityConflict);
        return;
    }
    Entry entry;
    entry.deviceContext = intake.deviceContext();
    entry.targetMacID = intake.targetMacID();
    entry.ownerGeneration = intake.ownerGeneration();
    entry.id = intake.id();
    entry.bookmarkID = intake.bookmarkID();
    entry.accountScope = intake.accountScope();
    // Kept separately because the intake is dropped later, while markSent and markRetired still
    // need to compare the digest.
    entry.originalDigest = digest;
    entry.createdAt = intake.createdAt();
    entry.automaticSince = intake.automaticSince();
    entry.controlRevision = intake.controlRevision();
    entry.urlIdentity = BookmarkURLIdentity::normalize(intake.urlString());
    entry.status = Status::pending;
    entry.intake = intake;
    entries.push_back(std::move(entry));
}

void SharedCompanionStore::enqueue(const ShareCompanionIntake& intake) const
{
    SharedFileLock(directoryURL_).withLock([&] {
        std::vector<Entry> loaded = loadEntries(intake.accountScope());
        makeEntry(intake, loaded);
        saveEntries(std::move(loaded), intake.accountScope());
    });
}

void SharedCompanionStore::enqueueImported(const ShareCompanionIntake& intake, const QUuid& canonicalID) const
{
    SharedFileLock(directoryURL_).withLock([&] {
        const QString& scope = intake.accountScope();
        std::vector<Entry> loaded = loadEntries(scope);
        makeEntry(intake, loaded);
        // The search cannot come up empty, since makeEntry has either found an entry with this id
        // or appended one.
        Entry& entry = *std::find_if(loaded.begin(), loaded.end(), [&](const Entry& e) { return e.id == intake.id(); });
        // The given id may itself have been merged away, so it is resolved first. loadEntries has
        // resolved the stored id in the same way, so the comparison below is between two final
        // ids.
        const Resolution resolved = resolveCanonicalID(canonicalID, loadMerges(scope));
        if (entry.canonicalID && *entry.canonicalID != resolved.canonicalID)
            fail(Case::identityConflict);
        entry.canonicalID = resolved.canonicalID;
        if (resolved.merged)
            entry.canonicalRequestIDAtMerge = resolved.expectedHead;
        saveEntries(std::move(loaded), scope);
    });
}

// Returns the intake only if the entry is still pending and in time and the current settings match
// those it was made under. A mismatch is not an error and leaves the entry unchanged, so it can
// become due again if the settings match later.
std::optional<ShareCompanionIntake> SharedCompanionStore::dueIntake(const Entry& entry, Date now,
                                                                    const ShareCompanionSettings& settings,
                                                                    const QString& accountScope)
{
    if (entry.status != Status::pending
        || now.secondsSinceReferenceDate >= entry.createdAt.secondsSinceReferenceDate + expiryAge || !entry.intake)
        return std::nullopt;
    const ShareCompanionIntake& intake = *entry.intake;
    if (!settings.allowsAutomaticIntake(accountScope, intake.createdAt()))
        return std::nullopt;
    // The intake must come from the current automatic period: a changed automaticSince holds back
    // what was queued under the earlier one.
    if (!settings.automaticSince || *settings.automaticSince != intake.automaticSince())
        return std::nullopt;
    const auto clientID = [](const std::optional<CompanionDeviceContext>& context) {
        return context ? std::optional<QUuid>(context->client.id) : std::nullopt;
    };
    // Only the client id has to agree, so other changes in the device context do not hold an
    // intake back. Two absent contexts count as equal.
    if (clientID(settings.deviceContext) != clientID(intake.deviceContext()))
        return std::nullopt;
    if (settings.ownerGeneration != intake.ownerGeneration())
        return std::nullopt;
    // An intake without a target Mac may go to whichever is selected; one with a target waits
    // until exactly that Mac is selected.
    if (intake.targetMacID() && intake.targetMacID() != settings.selectedMacID)
        return std::nullopt;
    // The settings must have reached the revision of the intake: with settings at 7, an intake of
    // revision 5 is due and one of revision 8 is not. Without a revision in the settings nothing
    // is due.
    if (!settings.controlRevision || intake.controlRevision() > *settings.controlRevision)
        return std::nullopt;
    return intake;
}

// Settings and entries are read under one lock, so they belong to the same moment. Nothing is
// marked here: the same intakes are returned again until markSent or another change takes them out
// of pending.
std::vector<ShareCompanionIntake> SharedCompanionStore::pendingIntakes(const QString& accountScope, Date now) const
{
    return SharedFileLock(directoryURL_).withLock([&] {
        const ShareCompanionSettings settings
            = readFile<ShareCompanionSettings>(path(QStringLiteral("settings.json")), [](const JsonReader& in) {
                  return in.decode<ShareCompanionSettings>();
              }).value_or(ShareCompanionSettings{});
        std::vector<ShareCompanionIntake> due;
        for (const Entry& entry : loadEntries(accountScope))
            if (auto intake = dueIntake(entry, now, settings, accountScope))
                due.push_back(std::move(*intake));
        return due;
    });
}

// Runs one change between load and save under the lock. If change throws, the save is not reached
// and the file keeps its entries; an id that retention has already removed fails with missingEntry
// like an unknown one.
template <typename Change>
void SharedCompanionStore::updateEntry(const QUuid& id, const QString& accountScope, Change&& change) const
{
    SharedFileLock(directoryURL_).withLock([&] {
        std::vector<Entry> loaded = loadEntries(accountScope);
        const auto found = std::find_if(loaded.begin(), loaded.end(), [&](const Entry& e) { return e.id == id; });
        if (found == loaded.end())
            fail(Case::missingEntry);
        change(*found);
        saveEntries(std::move(loaded), accountScope);
    });
}

void SharedCompanionStore::markSent(const QUuid& id, const QString& digest, const QString& accountScope) const
{
    updateEntry(id, accountScope, [&](Entry& entry) {
        if (entry.originalDigest != digest)
            fail(Case::identityConflict);
        // Only pending moves to sent. If the entry was cancelled or completed while the send was
        // under way, that status stays and the call still succeeds.
        if (entry.status == Status::pending) {
            entry.status = Status::sent;
            entry.intake.reset();
        }
    });
}

void SharedCompanionStore::markCompleted(const QUuid& id, const QString& accountScope) const
{
    updateEntry(id, accountScope, [](Entry& entry) {
        // Cancelled and expired entries keep their status, so an acknowledgement that is still
        // open is not skipped by a late completion.
        if (entry.status != Status::cancelled && entry.status != Status::expired)
            entry.status = Status::completed;
        entry.intake.reset();
    });
}

void SharedCompanionStore::markRetired(const QUuid& id, const QString& digest, const QString& accountScope) const
{
    updateEntry(id, accountScope, [&](Entry& entry) {
        if (entry.originalDigest != digest)
            fail(Case::identityConflict);
        // Unlike markCompleted, this also turns an expired entry into a completed one, so it no
        // longer waits for an acknowledgement. A cancelled entry keeps both its status and its
        // flag.
        if (entry.status != Status::cancelled) {
            entry.status = Status::completed;
            entry.cancellationAcknowledged = true;
        }
        entry.intake.reset();
    });
}

void SharedCompanionStore::markCancelled(const QUuid& id, const QString& accountScope) const
{
    updateEntry(id, accountScope, cancel);
}

void SharedCompanionStore::acknowledgeCancellation(const QUuid& id, const QString& accountScope) const
{
    updateEntry(id, accountScope, [](Entry& entry) {
        // For other statuses the call has no effect on the entry. Once set, the flag lets retain
        // remove the entry, already in this save if it is past retirementAge.
        if (entry.status == Status::cancelled || entry.status == Status::expired)
            entry.cancellationAcknowledged = true;
    });
}

// Loaded entries carry resolved ids, so canonicalID must be the surviving bookmark; an id that was
// merged away matches nothing. Entries without a canonical id are left alone, and no match is not
// an error.
void SharedCompanionStore::cancelEntries(const QUuid& canonicalID, const QString& accountScope) const
{
    SharedFileLock(directoryURL_).withLock([&] {
        std::vector<Entry> loaded = loadEntries(accountScope);
        for (Entry& entry : loaded)
            if (entry.canonicalID == canonicalID)
                cancel(entry);
        saveEntries(std::move(loaded), accountScope);
    });
}

void SharedCompanionStore::expireEntries(Date now) const
{
    SharedFileLock(directoryURL_).withLock([&] {
        // The names are collected before the first write, because replacing files changes the
        // directory that is being iterated.
        std::vector<QString> names;
        std::error_code error;
        for (std::filesystem::directory_iterator it(QFile::encodeName(directoryURL_).toStdString(), error), end;
             !error && it != end; it.increment(error))
            names.push_back(QFile::decodeName(QByteArray::fromStdString(it->path().filename().string())));
        // Checked before any file is handled, so an incomplete listing expires nothing.
        if (error)
            fail(Case::storageUnavailable);
        for (const QString& name : names) {
            if (!name.startsWith(QLatin1String("scope-")) || !name.endsWith(QLatin1String(".json")))
                continue;
            repairScopeFile(path(name), clock_->now());
            // The scope cannot be derived from the hashed file name, so this reads the entries
            // without the scope checks, merges and fences of loadEntries. A file that does not
            // decode ends the sweep, with the files before it already rewritten.
            auto loaded = readFile<std::vector<Entry>>(path(name), decodeEntries);
            if (!loaded)
                continue;
            // Uses the caller's time directly, so even the newest entry of a scope can expire
            // here, which the capped horizon in retain does not allow.
            for (Entry& entry : *loaded)
                if (isPast(entry, expiryAge, now.secondsSinceReferenceDate))
                    expire(entry);
            retain(*loaded, clock_->now());
            // The fingerprint is not remembered, since the intakes were not checked here; the next
            // loadEntries checks changed content in full.
            writeFile(path(name), encodeEntries(*loaded));
        }
    });
}

void SharedCompanionStore::recordCanonicalMerge(const QUuid& survivingID, const QUuid& mergedID,
                                                const QString& accountScope,
                                                const std::optional<QUuid>& expectedHead) const
{
    // A bookmark merged into itself would be a circle of one, which resolveCanonicalID rejects.
    if (survivingID == mergedID)
        return;
    SharedFileLock(directoryURL_).withLock([&] {
        MergeMap merges = loadMerges(accountScope);
        // Recording the same merge again is accepted and keeps the first expectedHead; a different
        // survivor for the same bookmark is a conflict.
        if (const auto existing = merges.constFind(Uuid::text(mergedID)); existing != merges.cend()) {
            if (existing->survivingID == survivingID)
                return;
            fail(Case::identityConflict);
        }
        // The survivor must not have been merged away itself, which keeps the records free of
        // circles. After A into B, merging B into C is allowed, but then C into A is refused
        // because A already has a record.
        if (merges.contains(Uuid::text(survivingID)))
            fail(Case::identityConflict);
        merges.insert(Uuid::text(mergedID), CanonicalMerge{survivingID, expectedHead});
        std::vector<std::pair<std::string, JsonValue>> members;
        for (auto it = merges.cbegin(); it != merges.cend(); ++it)
            members.emplace_back(it.key().toStdString(), it->toJson());
        writeFile(path(QStringLiteral("merges-") + scopeFileName(accountScope)), Json::objectOf(std::move(members)));
        // Comes after the merge map is written, so that this load already sees the new record and
        // the save stores the new survivor. If the save fails, later loads still apply the merge
        // from the map.
        saveEntries(loadEntries(accountScope), accountScope);
    });
}

void SharedCompanionStore::recordPendingFence(const QUuid& bookmarkID, const QUuid& requestID,
                                              const QString& accountScope) const
{
    SharedFileLock(directoryURL_).withLock([&] {
        const std::vector<Entry> loaded = loadEntries(accountScope);
        // The request must be an entry of this very bookmark, linked to it as canonical, and
        // neither cancelled nor expired; otherwise other entries could be tied to a request that
        // is no longer valid.
        const bool live = std::any_of(loaded.begin(), loaded.end(), [&](const Entry& e) {
            return e.id == requestID && e.bookmarkID == bookmarkID && e.canonicalID == bookmarkID
                && e.status != Status::cancelled && e.status != Status::expired;
        });
        if (!live)
            fail(Case::identityConflict);
        FenceMap fences = loadFences(accountScope);
        // The first fence of a bookmark stays; a later request for it is ignored without an error.
        if (fences.contains(Uuid::text(bookmarkID)))
            return;
        fences.insert(Uuid::text(bookmarkID), requestID);
        std::vector<std::pair<std::string, JsonValue>> members;
        for (auto it = fences.cbegin(); it != fences.cend(); ++it)
            members.emplace_back(it.key().toStdString(), JsonEncode::value(*it));
        // The scope file is not rewritten here. loadEntries applies the fence on each load, and
        // the next save stores it in the entries.
        writeFile(path(QStringLiteral("pending-fences-") + scopeFileName(accountScope)),
                  Json::objectOf(std::move(members)));
    });
}

}  // namespace pellora
