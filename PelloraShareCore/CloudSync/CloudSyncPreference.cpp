/*
 * Keeps the sync switch in a small file and tracks running cloud work through flock on a second
 * file. Each access holds a shared lock for its lifetime, so an exclusive lock can be had only
 * when no access is left. setEnabled does not end accesses already held; it makes later
 * acquireAccess calls fail, and waitForExclusiveAccess waits for the held ones to go.
 */
#include "PelloraShareCore/CloudSync/CloudSyncPreference.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/ScopeGuard.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {

namespace {

using Case = SharedCompanionStoreError::Case;

QString defaultDirectory()
{
    const auto container = AppGroupContainer::locate();
    if (!container)
        throw SharedCompanionStoreError(Case::appGroupUnavailable);
    return *container + QStringLiteral("/SyncPreference");
}

// Retries only when a signal interrupts the call. With LOCK_NB a lock held elsewhere fails with
// another errno and returns at once.
int flockRetrying(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

// The explicit unlock frees the lock even if a forked child still has a duplicate of the
// descriptor; closing alone would not.
CloudSyncAccess::~CloudSyncAccess()
{
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
}

// The container is looked up only when no directory is given.
CloudSyncPreference::CloudSyncPreference(std::optional<QString> directory)
    : directory_(directory ? *directory : defaultDirectory())
{
    FileSystem::createDirectories(directory_, FileSystem::DirectoryPermissions::Default);
}

QString CloudSyncPreference::path(const char* name) const
{
    return directory_ + u'/' + QString::fromLatin1(name);
}

bool CloudSyncPreference::isEnabled() const
{
    return SharedFileLock(directory_).withLock([&] {
        const QString file = path("icloud-sync.json");
        const QByteArray name = QFile::encodeName(file);
        struct stat status {};
        // lstat does not follow links, so a symbolic link is seen as itself and fails the
        // regular-file test below.
        if (::lstat(name.constData(), &status) != 0) {
            if (errno == ENOENT)
                return true;
            throw SharedCompanionStoreError(Case::storageUnavailable);
        }
        if (!S_ISREG(status.st_mode) || status.st_size > maximumFileBytes)
            throw SharedCompanionStoreError(Case::invalidData);
        // O_NOFOLLOW: a link swapped in after the lstat is refused rather than followed.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            throw FileSystemError::fromErrno(QStringLiteral("open"), file);
        const ScopeGuard closer([fd] { ::close(fd); });
        char buffer[maximumFileBytes];
        ssize_t n;
        do {
            n = ::read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw FileSystemError::fromErrno(QStringLiteral("read"), file);
        // An empty file is invalid data; only a missing one means on.
        if (n == 0)
            throw SharedCompanionStoreError(Case::invalidData);
        return Json::decode<bool>(QByteArray(buffer, qsizetype(n)), true);
    });
}

void CloudSyncPreference::setEnabled(bool enabled) const
{
    SharedFileLock(directory_).withLock([&] {
        FileSystem::writeAtomically(path("icloud-sync.json"), enabled ? QByteArray("true") : QByteArray("false"));
    });
}

int CloudSyncPreference::openAccessLock() const
{
    // Each call opens the file anew, and flock locks belong to the open file, so accesses within
    // one process are independent and an exclusive test sees them too. O_CLOEXEC keeps a program
    // started meanwhile from holding the lock on.
    const int fd = ::open(QFile::encodeName(path("access.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw SharedCompanionStoreError(Case::storageUnavailable);
    return fd;
}

std::shared_ptr<CloudSyncAccess> CloudSyncPreference::acquireAccess() const
{
    const int fd = openAccessLock();
    if (flockRetrying(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        throw CancellationError();
    }
    auto access = std::make_shared<CloudSyncAccess>(fd);  // releases on every exit below
    // Read only once the shared lock is held. Read earlier, the switch could go off and an
    // exclusive wait finish in between, and this access would still start.
    if (!isEnabled())
        throw CancellationError();
    return access;
}

// A coroutine that keeps `clock` by reference and uses this object after each sleep, so both must
// outlive the task.
QCoro::Task<void> CloudSyncPreference::waitForExclusiveAccess(MonotonicClock& clock, std::stop_token token) const
{
    const MonotonicInstant deadline = clock.now() + exclusiveWaitLimit;
    for (;;) {
        checkCancellation(token);
        const int fd = openAccessLock();
        // The exclusive lock is only a test and is given back at once, so new accesses are not
        // kept out after the return.
        if (flockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            co_return;
        }
        ::close(fd);
        // Checked after a failed try, so there is at least one attempt, and a last one follows the
        // sleep that crosses the deadline. The descriptor is already closed, so none stays open
        // while sleeping.
        if (clock.now() >= deadline)
            throw CancellationError();
        auto sleeping = clock.sleep(pollInterval, token);
        co_await std::move(sleeping);
    }
}

}  // namespace pellora
