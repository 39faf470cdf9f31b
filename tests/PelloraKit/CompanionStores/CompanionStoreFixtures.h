/*
 * Builds small companion records and cached pages for store tests, and gives helpers that inspect
 * or break files on disk. What jobFor, headFor and resultFor return goes into pageOf, and only ids
 * link the records: a test passes the same request id to a job, a head and a result to make them
 * one request. Nothing here checks that the parts of a page agree, so a test can also build a page
 * whose records don't match.
 */
#pragma once

#include "PelloraKit/CompanionRecords/CompanionFixtures.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "platform/foundation/FileSystem.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace pellora::test {

inline const QUuid bookmarkB = uuid("0B0B0B0B-0000-4000-8000-00000000000B");
inline const QUuid bookmarkC = uuid("0C0C0C0C-0000-4000-8000-00000000000C");
inline const QUuid requestB = uuid("1C1C1C1C-0000-4000-8000-00000000001C");
inline const QUuid requestC = uuid("1D1D1D1D-0000-4000-8000-00000000001D");
inline const QString fingerprintB = QString(64, u'b');

inline CompanionJob jobFor(const QUuid& bookmark, const QUuid& request, const QString& fingerprint = fingerprintA,
                           CompanionJobState state = CompanionJobState::queued, QString title = QStringLiteral("Title"))
{
    CompanionJob job
        = CompanionJob::make(request,
                             CompanionInput::make(bookmark, fingerprint, std::move(title),
                                                  QStringLiteral("Article text"), std::nullopt, std::nullopt),
                             createdA);
    // Set after make, which takes no state, so that a test gets a job in a later state without
    // going through the earlier ones.
    job.state = state;
    return job;
}

inline CompanionHead headFor(const QUuid& bookmark, const QUuid& current,
                             std::optional<QUuid> lastResult = std::nullopt, bool cancelled = false)
{
    return CompanionHead::make(bookmark, current, 0, lastResult, cancelled);
}

inline CompanionResult resultFor(const QUuid& request, const QString& fingerprint = fingerprintA,
                                 QString text = QStringLiteral("Summary"),
                                 Date completedAt = createdA.addingSeconds(60))
{
    // Starts from a valid result and replaces only what ties it to a request, so the other members
    // stay as validResult sets them.
    CompanionResult result = validResult(text);
    result.requestID = request;
    result.fingerprint = fingerprint;
    result.completedAt = completedAt;
    return result;
}

inline CompanionCachedPage pageOf(std::vector<CompanionJob> jobs, std::vector<CompanionHead> heads = {},
                                  std::vector<CompanionResult> results = {})
{
    CompanionCachedPage page;
    page.jobs = std::move(jobs);
    page.heads = std::move(heads);
    page.results = std::move(results);
    return page;
}

inline int permissionsOf(const QString& path)
{
    struct stat info {};
    // A failed stat gives -1, which can't be mistaken for a mode, as the mask below leaves 0 to
    // 07777.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

inline QByteArray contents(const QString& path)
{
    return FileSystem::readFile(path);
}

// Puts a non-empty directory where the file is, so that every later atomic write of it fails
// (even for root, which ignores permission bits).
inline void blockWrites(const QString& file)
{
    // The file must go first, as mkpath can't make a directory where a regular file stands.
    FileSystem::removeIfExists(file);
    QDir().mkpath(file + QStringLiteral("/occupied"));
}

// Gives the case of the failure the body threw, or nullopt if it finished. An exception of another
// type passes through to the test.
template <typename Body>
std::optional<CompanionStoreFailure::Case> storeFailure(Body body)
{
    try {
        body();
    } catch (const CompanionStoreFailure& failure) {
        return failure.errorCase();
    }
    return std::nullopt;
}

}  // namespace pellora::test
