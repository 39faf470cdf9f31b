/*
 * Keeps each secret in its own owner-only file, named by a hash over the machine id and the item's
 * names. The name is computed afresh by filePath() for lookup(), add() and remove(), so without a
 * readable machine id none of them touches a secret. Adding goes through a temporary file that is
 * synced and then moved without replacing, and lookup() checks the opened file before it reads a
 * byte.
 */
#include "platform/system/FileDeviceSecretStore.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/StandardPaths.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {

namespace {

std::optional<QByteArray> machineId(const QString& path)
{
    const auto bytes = [&]() -> std::optional<QByteArray> {
        try {
            return FileSystem::readFileIfExists(path);
        } catch (const FileSystemError&) {
            return std::nullopt;
        }
    }();
    if (!bytes)
        return std::nullopt;
    // Trimmed so that a trailing newline does not enter the hash; a blank file counts as no id.
    const QByteArray id = bytes->trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

// The whole secret on disk, or false.
bool writeSynced(int fd, const QByteArray& data, const QString& path)
{
    try {
        FileSystem::writeAll(fd, data, path);
    } catch (const FileSystemError&) {
        return false;
    }
    return ::fsync(fd) == 0;
}

}  // namespace

FileDeviceSecretStore::FileDeviceSecretStore(QString directory, QString machineIdPath)
    : directory_(std::move(directory)), machineIdPath_(std::move(machineIdPath))
{}

FileDeviceSecretStore FileDeviceSecretStore::standard()
{
    return standard(StandardPaths::fromEnvironment());
}

FileDeviceSecretStore FileDeviceSecretStore::standard(const StandardPaths& paths)
{
    return FileDeviceSecretStore(paths.state() + QStringLiteral("/device-secrets"));
}

std::optional<QString> FileDeviceSecretStore::filePath(const DeviceSecretItem& item) const
{
    const auto id = machineId(machineIdPath_);
    if (!id)
        return std::nullopt;
    Sha256 hash;
    // Order and UTF-8 byte lengths are part of the name: "ab", "c" are hashed as 2:ab1:c, but "a",
    // "bc" as 1:a2:bc. A change here makes secrets already stored unfindable.
    for (const QByteArray& part : {*id, item.service.toUtf8(), item.account.toUtf8(), item.accessGroup.toUtf8()}) {
        // Length-prefixed, so no two different item names give the same file.
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    return directory_ + u'/' + hash.resultHex() + QStringLiteral(".secret");
}

DeviceSecretStore::Lookup FileDeviceSecretStore::lookup(const DeviceSecretItem& item) const
{
    const auto path = filePath(item);
    if (!path)
        return {LookupStatus::failed, std::nullopt};
    // A symbolic link fails to open and is reported as failed; notFound is kept for ENOENT.
    const int fd = ::open(QFile::encodeName(*path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {errno == ENOENT ? LookupStatus::notFound : LookupStatus::failed, std::nullopt};
    const ScopeGuard closer([fd] { ::close(fd); });
    struct stat status {};
    // Checked on the open descriptor, so the file judged is the file read. Mode 0640 leaves 0040
    // under the mask and fails, 0600 passes; 4096 bytes are accepted, 4097 are not.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & 0077) != 0 || status.st_size <= 0 || status.st_size > maximumSecretBytes)
        return {LookupStatus::failed, std::nullopt};
    QByteArray data(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // An end of file before the expected size fails the lookup, since the rest of the buffer
        // is uninitialised.
        if (n <= 0)
            return {LookupStatus::failed, std::nullopt};
        done += n;
    }
    return {LookupStatus::found, data};
}

DeviceSecretStore::AddStatus FileDeviceSecretStore::add(const DeviceSecretItem& item, const QByteArray& data)
{
    const auto path = filePath(item);
    // Empty data is refused because lookup() treats a file of size zero as failed.
    if (!path || data.isEmpty() || data.size() > maximumSecretBytes)
        return AddStatus::failed;
    try {
        FileSystem::createDirectories(directory_, FileSystem::DirectoryPermissions::OwnerOnly);
    } catch (const FileSystemError&) {
        return AddStatus::failed;
    }
    // Eight random bytes give 16 hex digits, which keeps concurrent writers apart; the temporary
    // lies in the same directory, so the move stays within one file system.
    const QString temporary
        = *path + QStringLiteral(".") + QString::fromLatin1(SecureRandom::bytes(8).toHex()) + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd
        = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return AddStatus::failed;
    // Synced before the move, so that after a crash the final name does not stand for contents
    // that never reached the disk.
    const bool written = writeSynced(fd, data, temporary);
    ::close(fd);
    if (!written) {
        ::unlink(temporaryName.constData());
        return AddStatus::failed;
    }
    try {
        FileSystem::moveNoReplace(temporary, *path);
        return AddStatus::added;
    } catch (const FileSystemError& error) {
        ::unlink(temporaryName.constData());
        return error.errorCase() == FileSystemError::Case::fileExists ? AddStatus::duplicate : AddStatus::failed;
    }
}

bool FileDeviceSecretStore::remove(const DeviceSecretItem& item)
{
    const auto path = filePath(item);
    // False also covers an unreadable machine id and a failed unlink, not just a missing file.
    return path && ::unlink(QFile::encodeName(*path).constData()) == 0;
}

}  // namespace pellora
