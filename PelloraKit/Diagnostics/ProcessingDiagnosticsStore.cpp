/*
 * Loads the saved attempts into memory on first use, answers queries from there and writes the
 * whole set back after a change. Public operations that touch the attempts take the mutex and then
 * call loadedFile() and write(), which do not lock and rely on the caller holding it. Each append
 * sorts its bookmark's list newest first, and the choice of bookmarks to drop depends on that
 * order. Failed reads and writes are logged and leave the store usable.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsStore.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/Uuid.h"

#include <QFileInfo>
#include <algorithm>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcProcessing, "Processing")

namespace {
// Strict comparison, so with a stable sort attempts that started at the same time keep their
// previous order.
bool startedLater(const ProcessingAttempt& a, const ProcessingAttempt& b)
{
    return a.startedAt > b.startedAt;
}
}  // namespace

// Takes over whatever schema version it finds; loadedFile() decides whether that version is
// accepted.
ProcessingDiagnosticsFile ProcessingDiagnosticsFile::fromJson(const JsonReader& in)
{
    ProcessingDiagnosticsFile file;
    file.schemaVersion = in.required<qint64>("schemaVersion");
    for (const auto& [key, attempts] : in.member("bookmarks").members())
        file.bookmarks[key] = attempts.decode<std::vector<ProcessingAttempt>>();
    return file;
}

JsonValue ProcessingDiagnosticsFile::toJson() const
{
    JsonObjectBuilder bookmarksObject;
    for (const auto& [key, attempts] : bookmarks)
        bookmarksObject.set(key.toStdString(), attempts);
    return JsonObjectBuilder().set("schemaVersion", schemaVersion).set("bookmarks", bookmarksObject.build()).build();
}

QString ProcessingDiagnosticsStore::defaultDirectory(const StandardPaths& paths)
{
    const QString support = paths.applicationSupport();
    FileSystem::createDirectories(support, FileSystem::DirectoryPermissions::OwnerOnly);
    return support + QStringLiteral("/Diagnostics");
}

QString ProcessingDiagnosticsStore::defaultDirectoryOrFallback(const StandardPaths& paths)
{
    try {
        return defaultDirectory(paths);
    } catch (const Error&) {
        return paths.temporaryDirectory() + QStringLiteral("/Diagnostics");
    }
}

ProcessingDiagnosticsStore::ProcessingDiagnosticsStore(const QString& directory)
    : filePath_(directory + QLatin1Char('/') + fileName)
{}

// Fills file_ on the first call in every case, so the disk is not read again. A missing file gives
// an empty store without a warning; an unreadable one or another schema version gives an empty
// store with one, and the next write replaces that file.
ProcessingDiagnosticsFile& ProcessingDiagnosticsStore::loadedFile() const
{
    if (file_)
        return *file_;
    try {
        if (const auto data = FileSystem::readFileIfExists(filePath_, maximumFileBytes)) {
            auto decoded = Json::decode<ProcessingDiagnosticsFile>(*data);
            if (decoded.schemaVersion == ProcessingDiagnosticsFile::currentSchemaVersion)
                return file_.emplace(std::move(decoded));
        } else {
            return file_.emplace();
        }
    } catch (const Error&) {}
    if (FileSystem::exists(filePath_))
        qCWarning(lcProcessing, "diagnostics store unreadable; starting empty");
    return file_.emplace();
}

void ProcessingDiagnosticsStore::write(const ProcessingDiagnosticsFile& file) const
{
    try {
        const QByteArray bytes = Json::encode(file);
        // loadedFile() would refuse a larger file at the next launch and start empty, so the
        // older, smaller one is kept. Exactly 16,777,216 bytes are still written.
        if (bytes.size() > maximumFileBytes) {
            qCWarning(lcProcessing, "diagnostics store write skipped: %lld bytes", qlonglong(bytes.size()));
            return;
        }
        // The directory is created only here, so a store that is merely read leaves none behind.
        FileSystem::createDirectories(QFileInfo(filePath_).absolutePath(), FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::writeAtomically(filePath_, bytes);
    } catch (const Error& error) {
        qCWarning(lcProcessing, "diagnostics store write failed: %s", qUtf8Printable(error.debugDescription()));
    }
}

void ProcessingDiagnosticsStore::append(const ProcessingAttempt& attempt)
{
    std::lock_guard lock(mutex_);
    ProcessingDiagnosticsFile& file = loadedFile();
    std::vector<ProcessingAttempt>& list = file.bookmarks[Uuid::text(attempt.bookmarkID)];
    list.push_back(attempt);
    // Attempts need not arrive in order of their start. With 9:00, 10:00 and 11:00 stored, adding
    // 12:00 drops 9:00, whereas adding 8:00 drops the new one itself.
    std::stable_sort(list.begin(), list.end(), startedLater);
    if (list.size() > ProcessingDiagnosticsRetentionPolicy::maxAttemptsPerBookmark)
        list.resize(ProcessingDiagnosticsRetentionPolicy::maxAttemptsPerBookmark);

    // Ranks bookmarks by their newest attempt, which the sort above put at the front. With 201
    // bookmarks one is erased, possibly the one just added if its attempt is the oldest; an empty
    // list goes first.
    if (file.bookmarks.size() > ProcessingDiagnosticsRetentionPolicy::maxBookmarks) {
        std::vector<std::pair<Date, QString>> latest;
        for (const auto& [key, attempts] : file.bookmarks)
            latest.emplace_back(attempts.empty() ? Date::distantPast() : attempts.front().startedAt, key);
        // Oldest latest attempt first; equal dates in key order.
        std::stable_sort(latest.begin(), latest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const size_t excess = file.bookmarks.size() - ProcessingDiagnosticsRetentionPolicy::maxBookmarks;
        for (size_t i = 0; i < excess; ++i)
            file.bookmarks.erase(latest[i].second);
    }
    write(file);
}

std::vector<ProcessingAttempt> ProcessingDiagnosticsStore::attempts(const QUuid& bookmarkID) const
{
    std::lock_guard lock(mutex_);
    const ProcessingDiagnosticsFile& file = loadedFile();
    const auto found = file.bookmarks.find(Uuid::text(bookmarkID));
    return found == file.bookmarks.end() ? std::vector<ProcessingAttempt>{} : found->second;
}

std::vector<ProcessingAttempt> ProcessingDiagnosticsStore::recentAttempts(qint64 limit) const
{
    std::lock_guard lock(mutex_);
    std::vector<ProcessingAttempt> all;
    for (const auto& [key, attempts] : loadedFile().bookmarks)
        all.insert(all.end(), attempts.begin(), attempts.end());
    // Across bookmarks, equal start times stay in the order of the map.
    std::stable_sort(all.begin(), all.end(), startedLater);
    // Clamped before the cast, because a negative limit converted to size_t would become huge and
    // cut nothing.
    if (all.size() > size_t(std::max<qint64>(limit, 0)))
        all.resize(size_t(std::max<qint64>(limit, 0)));
    return all;
}

// The ids are turned into the same text form that append() uses as key. An empty set removes all
// bookmarks.
void ProcessingDiagnosticsStore::retainAttempts(const QSet<QUuid>& bookmarkIDs)
{
    std::lock_guard lock(mutex_);
    QSet<QString> keys;
    for (const QUuid& id : bookmarkIDs)
        keys.insert(Uuid::text(id));
    ProcessingDiagnosticsFile& file = loadedFile();
    const size_t removed
        = std::erase_if(file.bookmarks, [&](const auto& entry) { return !keys.contains(entry.first); });
    if (removed > 0)
        write(file);
}

// Exports what is in memory, which can be newer than the file if a write was skipped or failed.
QByteArray ProcessingDiagnosticsStore::exportData() const
{
    std::lock_guard lock(mutex_);
    return Json::encode(loadedFile(), {.pretty = true, .sortedKeys = true});
}

}  // namespace pellora
