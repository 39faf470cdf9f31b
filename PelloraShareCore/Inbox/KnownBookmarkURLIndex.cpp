/*
 * Answers which bookmark holds a page from a hash of normalised URLs, and keeps a JSON copy of
 * that hash on disk. The constructor loads the copy; rebuild makes a fresh map from the records,
 * puts it in place and queues a write of it with a rising generation number. Lookup and rebuild
 * normalise URLs the same way, so different spellings of one page meet at one key. The queued
 * writes share a DiskWriter, whose mutex covers both the generation check and the write.
 */
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QThreadPool>
#include <algorithm>
#include <map>

namespace pellora {

namespace {

// The pool is never deleted, so no static destructor runs while a write may still be using it. Its
// single thread runs the writes of every index that was given no pool of its own.
QThreadPool& defaultWriterPool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

// Absent for a file that cannot be used: missing, unreadable, over the cap, or not a regular file
// (never through a link, never waiting on a FIFO).
std::optional<QByteArray> readIndexFile(const QString& path)
{
    try {
        return FileSystem::readFileIfExists(path, KnownBookmarkURLIndex::maximumFileSize);
    } catch (const Error&) {
        return std::nullopt;
    }
}

struct FileEntry {
    QUuid bookmarkID;
    std::vector<QString> keys;

    static FileEntry fromJson(const JsonReader& in)
    {
        return {in.required<QUuid>("bookmarkID"), in.required<std::vector<QString>>("keys")};
    }
};

}  // namespace

void KnownBookmarkURLIndex::DiskWriter::write(const KeyMap& keys, quint64 generation, const QString& fileURL)
{
    const std::lock_guard guard(mutex_);
    // If generation 3 has been accepted and 2 arrives afterwards, 2 ends here and the file keeps
    // the newer map.
    if (generation < latestGeneration_)
        return;
    latestGeneration_ = generation;
    try {
        const QByteArray bytes = encodedFile(keys);
        // A file over the cap would read as unusable: the one there stays.
        if (bytes.size() > maximumFileSize)
            return;
        FileSystem::writeAtomically(fileURL, bytes, 0600);
    } catch (const Error&) {
        // The next rebuild writes the whole file again.
    }
}

quint64 KnownBookmarkURLIndex::DiskWriter::latestGeneration() const
{
    const std::lock_guard guard(mutex_);
    return latestGeneration_;
}

KnownBookmarkURLIndex::KnownBookmarkURLIndex(const QString& directoryURL, Directory directory, QThreadPool* writerPool)
    : fileURL_(directoryURL + u'/' + QString::fromLatin1(fileName)), diskWriter_(std::make_shared<DiskWriter>()),
      writerPool_(writerPool ? writerPool : &defaultWriterPool())
{
    if (directory == Directory::create)
        FileSystem::createDirectories(directoryURL, FileSystem::DirectoryPermissions::OwnerOnly);
    if (const auto bytes = readIndexFile(fileURL_))
        keyToValue_ = decodedFile(*bytes).value_or(KeyMap());
}

std::shared_ptr<KnownBookmarkURLIndex> KnownBookmarkURLIndex::appGroup(
    const std::function<std::optional<QString>()>& containerDirectory, QThreadPool* writerPool)
{
    const auto container = containerDirectory ? containerDirectory() : AppGroupContainer::locate();
    if (!container)
        throw KnownBookmarkURLIndexError();
    return std::make_shared<KnownBookmarkURLIndex>(*container, Directory::create, writerPool);
}

std::optional<QUuid> KnownBookmarkURLIndex::bookmarkID(const QString& urlString) const
{
    const auto found = keyToValue_.constFind(BookmarkURLIdentity::normalize(urlString));
    if (found == keyToValue_.constEnd())
        return std::nullopt;
    return found->bookmarkID;
}

void KnownBookmarkURLIndex::rebuild(const std::vector<KnownBookmarkURLRecord>& records)
{
    KeyMap keys;
    for (const KnownBookmarkURLRecord& record : records) {
        const QString key = BookmarkURLIdentity::normalize(record.urlString);
        // Records for one key created at times 5, 9 and 9 leave the third as owner; a following
        // one created at 7 changes nothing.
        const auto found = keys.find(key);
        if (found == keys.end())
            keys.insert(key, {record.bookmarkID, record.createdAt});
        else if (record.createdAt >= found->createdAt)
            *found = {record.bookmarkID, record.createdAt};
    }
    // Copied, not moved, because the task below takes the local map. QHash shares its data until
    // one side changes, so the copy is cheap and a later rebuild leaves the queued map as it was.
    keyToValue_ = keys;
    const quint64 generation = ++rebuildGeneration_;
    // The task captures values and the shared writer but not the index itself, so the index may be
    // destroyed while the write is still queued.
    writerPool_->start([writer = diskWriter_, keys = std::move(keys), generation, file = fileURL_] {
        writer->write(keys, generation, file);
    });
}

QByteArray KnownBookmarkURLIndex::encodedFile(const KeyMap& keys)
{
    // QHash has no fixed order of iteration. Grouping by id in an ordered map and sorting each key
    // list gives equal maps equal bytes. Creation dates are not stored.
    std::map<QString, std::vector<QString>> byBookmark;  // ordered by upper-case id text
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
        byBookmark[Uuid::text(it->bookmarkID)].push_back(it.key());
    JsonValue entries = JsonValue::array();
    for (auto& [id, bookmarkKeys] : byBookmark) {
        std::sort(bookmarkKeys.begin(), bookmarkKeys.end(),
                  [](const QString& a, const QString& b) { return Text::compareScalars(a, b) < 0; });
        entries.push_back(JsonObjectBuilder().set("bookmarkID", id).set("keys", bookmarkKeys).build());
    }
    JsonValue file = JsonValue::object();
    file["entries"] = std::move(entries);
    file["version"] = 1;
    return Json::write(file, {.sortedKeys = true});
}

std::optional<KnownBookmarkURLIndex::KeyMap> KnownBookmarkURLIndex::decodedFile(const QByteArray& bytes)
{
    try {
        const JsonValue document = Json::parse(bytes);
        const JsonReader reader(document);
        const auto entries = reader.required("entries", JsonDecode::arrayOf(&FileEntry::fromJson));
        if (reader.required<qint64>("version") != 1)
            return std::nullopt;
        KeyMap keys;
        for (const FileEntry& entry : entries) {
            // A key listed under two entries goes to the later one. The placeholder date never
            // competes with a real one, since rebuild starts from an empty map.
            for (const QString& key : entry.keys)
                keys.insert(key, {entry.bookmarkID, Date::distantPast()});
        }
        return keys;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace pellora
