#pragma once

#include "PelloraShareCore/Inbox/InboxEnvelope.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInboxError.h"
#include "PelloraShareCore/Inbox/UnreadReminderArticle.h"
#include "platform/foundation/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

namespace pellora {

// The drop box of shares waiting for the app: one JSON file per InboxEnvelope in a directory of the
// app-group container, written by the share tool and drained by the app.
//
// Files: "<upper-case id>.json", one compact UTF-8 object with sorted keys: "type", "draft",
// "bookmarkID", "urlString" as InboxEnvelope writes them, "_inboxGeneration" (a fresh UUID per
// write, so two writes never leave the same bytes) and, once imported, "_importedCanonicalID".
// A bare draft object reads as save. Other keys are ignored and survive the import mark. Pending
// files are the regular, non-hidden ones whose extension is exactly "json", oldest modification
// time (nanoseconds) first, ties by name. Files hold at most maximumFileSize bytes: a larger one
// reads as decodingFailed, and an envelope whose file (with the import mark) would be larger is
// encodingFailed, nothing written.
//
// Every locking operation holds the directory's SharedFileLock once for its whole read-decide-write
// sequence; the others say that their caller holds it. The mark and the removal are compare-and-set
// on the bytes read. A pending file that reads but does not decode is moved into "Rejected" (never
// over an earlier file there) so that it cannot hold up every later share and import; its bytes
// are kept for inspection.
//
// Main thread only. Failures: SharedCompanionStoreError.storageUnavailable (the lock),
// FileSystemError (listing, reading, writing, moving), SharedBookmarkInboxError.
class SharedBookmarkInbox {
public:
    static constexpr qint64 maximumFileSize = 1 << 20;
    static constexpr const char* directoryName = "IncomingBookmarks";
    static constexpr const char* rejectedDirectoryName = "Rejected";

    // One inbox file as read.
    struct PendingEntry {
        InboxEnvelope envelope;
        QString fileURL;
        QByteArray fileData;  // the token of markImported and acknowledge
        std::optional<QUuid> importedCanonicalID;

        // The draft the envelope stands for. A returnToUnread's draft takes the bookmark's id; one
        // without a draft is made from the URL, dated by `clock` in the system's time zone.
        BookmarkDraft draft(const Clock& clock) const;
        // The file's modification time now; absent when it cannot be read.
        std::optional<Date> modificationDate() const;

        friend bool operator==(const PendingEntry&, const PendingEntry&) = default;
    };

    struct Environment {
        // The app-group container; absent: appGroupUnavailable. Default: AppGroupContainer::locate.
        std::function<std::optional<QString>()> containerDirectory;
        // Removes an acknowledged file. Default: FileSystem::remove.
        std::function<void(const QString&)> acknowledgementRemover;
    };

    // Without a directory: "IncomingBookmarks" in the app-group container. The directory is created
    // owner-only. `clock` dates drafts made for the listings and must outlive the inbox.
    SharedBookmarkInbox(std::optional<QString> directoryURL, const Clock& clock, Environment environment = {});

    const QString& directoryURL() const { return directoryURL_; }
    const Clock& clock() const { return *clock_; }

    // Under the lock.
    void enqueue(const InboxEnvelope& envelope) const;
    void enqueue(const BookmarkDraft& draft) const { enqueue(InboxEnvelope::save(draft)); }
    std::optional<PendingEntry> nextPendingEntry() const;
    // Adds the mark when the file still holds entry.fileData and returns the file read again;
    // otherwise (or when the marked file would pass the cap) the entry as it was, nothing written.
    // The marked file replaces the old one whole, but a crash may bring the unmarked one back.
    PendingEntry markImported(const PendingEntry& entry, const QUuid& canonicalID) const;
    // Removes the file when it still holds entry.fileData; false (no failure) when it changed or
    // vanished.
    bool acknowledge(const PendingEntry& entry) const;
    std::vector<BookmarkDraft> pendingDrafts() const;
    std::vector<UnreadReminderArticle> pendingReminderArticles() const;

    // The caller holds the lock.
    QStringList pendingFileURLs() const;
    // Fails with decodingFailed for a file that is no envelope (it stays where it is).
    PendingEntry readEntry(const QString& fileURL) const;
    // As readEntry for a pending file, except that one failing with decodingFailed is moved aside
    // and gives absent.
    std::optional<PendingEntry> readPendingEntry(const QString& fileURL) const;
    void write(const InboxEnvelope& envelope) const;
    UnreadReminderArticle reminderArticle(const QString& fileURL) const;

    // The bytes write() stores for an envelope, with that generation; encodingFailed over the cap.
    static QByteArray encodedFile(const InboxEnvelope& envelope, const QUuid& generation);
    // The envelope and mark of a file's bytes; decodingFailed when they are no envelope.
    static std::pair<InboxEnvelope, std::optional<QUuid>> decodeFile(const QByteArray& bytes);

private:
    template <typename Body>
    auto locked(Body&& body) const;
    QString fileURL(const QUuid& identifier) const;
    void reject(const QString& fileURL) const;

    QString directoryURL_;
    const Clock* clock_;
    std::function<void(const QString&)> acknowledgementRemover_;
};

}  // namespace pellora
