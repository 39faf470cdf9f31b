#pragma once

// Drafts and file helpers for the shared bookmark inbox tests.
#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pellora::test {

inline BookmarkDraft inboxDraft(const QString& url, const QString& title = QStringLiteral("Title"), QUuid id = QUuid())
{
    BookmarkDraft draft;
    draft.id = id.isNull() ? Uuid::random() : id;
    draft.urlString = url;
    draft.title = title;
    draft.createdAt = Date(790000000);
    draft.createdTimeZoneIdentifier = QStringLiteral("Europe/Paris");
    return draft;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline JsonValue fileJson(const QString& path)
{
    return Json::parse(fileBytes(path));
}

// Sets a file's modification time to `seconds` and `nanoseconds` since 1970.
inline void setModificationTime(const QString& path, time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The names of the plain files directly in `directory`, sorted.
inline QStringList fileNames(const QString& directory, bool hidden = false)
{
    QDir::Filters filters = QDir::Files;
    if (hidden)
        filters |= QDir::Hidden;
    return QDir(directory).entryList(filters, QDir::Name);
}

inline mode_t permissionsOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : mode_t(-1);
}

inline QString inboxFile(const QString& directory, const QUuid& id)
{
    return directory + u'/' + Uuid::text(id) + QStringLiteral(".json");
}

// An inbox in a fresh directory, dated by a clock that moves only when told.
struct InboxFixture {
    ScratchDirectory scratch;
    ManualClock clock{Date(800000000)};
    QString directory = scratch.file("IncomingBookmarks");
    std::shared_ptr<SharedBookmarkInbox> inbox = std::make_shared<SharedBookmarkInbox>(directory, clock);
};

}  // namespace pellora::test
