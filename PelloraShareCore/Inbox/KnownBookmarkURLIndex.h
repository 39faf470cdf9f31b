#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThreadPool;

namespace pellora {

// One URL of a library bookmark, the input of a rebuild.
struct KnownBookmarkURLRecord {
    QUuid bookmarkID;
    QString urlString;  // not normalised
    Date createdAt;

    friend bool operator==(const KnownBookmarkURLRecord&, const KnownBookmarkURLRecord&) = default;
};

class KnownBookmarkURLIndexError final : public Error {
public:
    enum class Case { appGroupUnavailable };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case)
    {
        return {{{Case::appGroupUnavailable, "appGroupUnavailable"}}};
    }
    Case errorCase() const { return Case::appGroupUnavailable; }
    QString typeName() const override { return QStringLiteral("KnownBookmarkURLIndexError"); }
    QString caseName() const override { return toRaw(errorCase()); }
    friend bool operator==(const KnownBookmarkURLIndexError&, const KnownBookmarkURLIndexError&) { return true; }
};

// Which library bookmark already holds a page, for the processes sharing the app-group container:
// URL identity key (BookmarkURLIdentity) to bookmark id, in memory, mirrored to
// "KnownBookmarkURLs.json" in the given directory. The file is read once, at construction; a
// rebuild replaces the map at once and writes the file in the background on the writer's serial
// executor, where an older rebuild that arrives after a newer one is dropped.
//
// File: {"entries":[{"bookmarkID":"<UUID>","keys":[...]}],"version":1}, compact, keys sorted, "/"
// escaped; entries by id text, keys by Unicode scalar. Readers accept version 1 only, and any
// malformed part (a bad id included), a file over maximumFileSize, a symbolic link or any other
// kind of file than a regular one makes the whole file unusable: the index starts empty. No lock
// guards the file; the atomic replacement lets a reader see the old or the new file whole.
//
// One caller (thread) at a time; lookups do no input or output.
class KnownBookmarkURLIndex {
public:
    static constexpr const char* fileName = "KnownBookmarkURLs.json";
    static constexpr qint64 maximumFileSize = qint64(64) << 20;

    struct Value {
        QUuid bookmarkID;
        Date createdAt;  // loaded entries: Date::distantPast()
        friend bool operator==(const Value&, const Value&) = default;
    };
    using KeyMap = QHash<QString, Value>;

    // Writes one index's file; shared with the background writes, so it outlives the index.
    class DiskWriter {
    public:
        // Drops a generation below the latest accepted one; an equal one is written. Encoding and
        // write failures, and a file that would pass maximumFileSize, are dropped (the generation
        // stays accepted).
        void write(const KeyMap& keys, quint64 generation, const QString& fileURL);
        quint64 latestGeneration() const;

    private:
        mutable std::mutex mutex_;
        quint64 latestGeneration_ = 0;
    };

    enum class Directory { create, existing };

    // `writerPool` runs the file writes, one at a time (a pool of one thread); null: a process-wide
    // one. It must outlive the index's writes. With Directory::create the directory and its parents
    // are made (a FileSystemError when they cannot be).
    explicit KnownBookmarkURLIndex(const QString& directoryURL, Directory directory = Directory::create,
                                   QThreadPool* writerPool = nullptr);

    // The index at the top of the app-group container (the lookup defaults to
    // AppGroupContainer::locate); appGroupUnavailable without one.
    static std::shared_ptr<KnownBookmarkURLIndex> appGroup(
        const std::function<std::optional<QString>()>& containerDirectory = {}, QThreadPool* writerPool = nullptr);

    const QString& fileURL() const { return fileURL_; }
    std::optional<QUuid> bookmarkID(const QString& urlString) const;
    // The latest created bookmark owns a key; on equal dates the later record.
    void rebuild(const std::vector<KnownBookmarkURLRecord>& records);

    static QByteArray encodedFile(const KeyMap& keys);
    // The map of a file's bytes; absent when they are unusable.
    static std::optional<KeyMap> decodedFile(const QByteArray& bytes);

private:
    QString fileURL_;
    KeyMap keyToValue_;
    std::shared_ptr<DiskWriter> diskWriter_;
    quint64 rebuildGeneration_ = 0;
    QThreadPool* writerPool_;
};

}  // namespace pellora
