/*
 * Reads, replaces, moves, creates and deletes files through POSIX calls, turning failed calls into
 * FileSystemError with the operation and path. A replacement is written to a locked temporary
 * beside the target, flushed, renamed over it and followed by a sweep for leftovers. Writer and
 * sweeper depend on each other: both must agree on the temporary's name pattern and on the flock
 * that marks it as in use. Directory flushing and the sweep come after the rename, when the new
 * content is already in place.
 */
#include "platform/foundation/FileSystem.h"

#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/WriteFaults.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora::FileSystem {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Call it straight after the failed call, while errno still belongs to it. Where cleanup comes in
// between, the callers save errno and build the error themselves.
[[noreturn]] void fail(const char* operation, const QString& path)
{
    throw FileSystemError::fromErrno(QString::fromLatin1(operation), path);
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// Owns one file descriptor and closes it on every exit. It may wrap the -1 of a failed open, so
// callers test get() before use.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the result (a deferred write error can surface here).
    int close()
    {
        const int result = ::close(fd_);
        // Cleared even when close() failed, so that the destructor cannot close a number that
        // another thread has since been given.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Deletes depth first, since rmdir needs an empty directory. The native bytes travel beside the
// readable path, so a name that does not survive decoding is still deleted under its real bytes;
// the QString serves the error texts.
void removeTree(const QString& path, const QByteArray& native)
{
    struct stat status {};
    // lstat does not follow links, so a symbolic link is unlinked itself and the tree it points to
    // stays untouched.
    if (::lstat(native.constData(), &status) != 0)
        fail("lstat", path);
    if (!S_ISDIR(status.st_mode)) {
        if (::unlink(native.constData()) != 0)
            fail("unlink", path);
        return;
    }
    DIR* directory = ::opendir(native.constData());
    if (!directory)
        fail("opendir", path);
    QList<QByteArray> names;
    // readdir returns null both at the end and on failure; errno, cleared first, tells the two
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    const int readError = errno;
    ::closedir(directory);
    if (readError != 0)
        throw FileSystemError(QStringLiteral("readdir"), path, readError);
    // The listing is already closed here, so a deep tree does not keep one directory open per
    // level.
    for (const QByteArray& name : names)
        removeTree(path + QLatin1Char('/') + QFile::decodeName(name), native + '/' + name);
    if (::rmdir(native.constData()) != 0)
        fail("rmdir", path);
}

}  // namespace

void writeAll(int fd, const QByteArray& data, const QString& path)
{
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // A write may take only part of the data: of 10000 bytes, a first write of 4096 moves the
        // cursor by 4096 and leaves 5904 for the next round.
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("write", path);
        }
        // A write that takes nothing would be retried forever.
        if (written == 0)
            throw FileSystemError(QStringLiteral("write"), path, EIO);
        cursor += written;
        left -= written;
    }
}

void writeAtomically(const QString& path, const QByteArray& data, std::optional<mode_t> permissions,
                     RenameSync renameSync)
{
    // The temporary goes in the target's own directory because rename cannot cross file systems.
    const QString directory = parentOf(path);
    const QString base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = QStringLiteral("%1/.%2.tmp-%3")
                        .arg(directory, base)
                        .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        fd = ::open(encoded(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name collision is retried, with a new random name. Attempts 0 to 7 may collide
        // and go on; a collision on attempt 8, the ninth open, throws.
        if (fd < 0 && (errno != EEXIST || attempt >= 8))
            fail("open", temporary);
    }
    Descriptor file(fd);
    try {
        // Marks the temporary as being written, for removeStaleTemporaries in other processes,
        // until it is renamed: the duplicate keeps the lock past the checked close below.
        while (::flock(file.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                fail("flock", temporary);
        }
        const Descriptor locked(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (locked.get() < 0)
            fail("dup", temporary);
        // Without given permissions the file keeps 0666 reduced by the umask, not the mode of the
        // file it replaces. fchmod ignores the umask, and running it before the first write means
        // the content never sits under the wrong mode.
        if (permissions && ::fchmod(file.get(), *permissions) != 0)
            fail("fchmod", temporary);
        if (WriteFaults::shouldFail(WriteFaults::Write::fileWrite))
            throw FileSystemError(QStringLiteral("write"), temporary, EIO);
        writeAll(file.get(), data, temporary);
        // The data must reach the disk before the rename, or a crash could leave the final name
        // pointing at incomplete content.
        while (::fsync(file.get()) != 0) {
            if (errno != EINTR)
                fail("fsync", temporary);
        }
        // An interrupted close has still given up the descriptor on Linux, so it is neither
        // retried nor treated as a failure; the data was flushed above.
        if (file.close() != 0 && errno != EINTR)
            fail("close", temporary);
        if (WriteFaults::shouldFail(WriteFaults::Write::rename))
            throw FileSystemError(QStringLiteral("rename"), path, EIO);
        // The switch is atomic: someone opening the path gets the old content or the new, never a
        // mixture. A symbolic link at the path is itself replaced.
        if (::rename(encoded(temporary).constData(), encoded(path).constData()) != 0)
            fail("rename", path);
    } catch (...) {
        ::unlink(encoded(temporary).constData());
        throw;
    }
    // The new content is in place; a directory that cannot be flushed does not undo that.
    if (renameSync == RenameSync::synced) {
        try {
            syncDirectory(directory);
        } catch (const FileSystemError&) {}
    }
    removeStaleTemporaries(path);
}

namespace {

// Whether `name` is a temporary of writeAtomically: ".<name>.tmp-<16 hexadecimal digits>", of the
// file named `base` when one is given.
bool isTemporaryName(const QByteArray& name, const std::optional<QByteArray>& base)
{
    static constexpr QByteArrayView marker(".tmp-");
    const qsizetype digitsAt = name.size() - 16;
    // The shortest match has 23 bytes: a dot, one byte of file name, the 5-byte marker and 16
    // digits. For ".a.tmp-" plus digits, digitsAt is 7, the marker starts at 2 and the name
    // between is "a".
    if (digitsAt < 1 + marker.size() + 1 || name[0] != '.'
        || QByteArrayView(name).sliced(digitsAt - marker.size(), marker.size()) != marker)
        return false;
    const QByteArrayView digits = QByteArrayView(name).sliced(digitsAt);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    return !base || QByteArrayView(name).sliced(1, digitsAt - marker.size() - 1) == *base;
}

// Lists first and deletes afterwards, working through one directory descriptor so that a renamed
// directory cannot redirect the deletions. It is best effort: a directory that cannot be opened or
// a file that fails a check is passed over without an error.
void sweepTemporaries(const QString& directory, const std::optional<QByteArray>& base, int minimumAgeSeconds)
{
    const Descriptor directoryFd(::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directoryFd.get() < 0)
        return;
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // a duplicate and directoryFd stays usable for openat and unlinkat.
    const int listFd = ::fcntl(directoryFd.get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    QList<QByteArray> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (isTemporaryName(name, base))
            candidates.append(name);
    }
    ::closedir(listing);

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (const QByteArray& name : candidates) {
        // O_NONBLOCK keeps a FIFO with a matching name from stalling the open, and O_NOFOLLOW
        // refuses a symbolic link.
        const Descriptor candidate(
            ::openat(directoryFd.get(), name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (candidate.get() < 0)
            continue;
        struct stat status {};
        // With a minimum of 3600, a file modified 3599 seconds ago stays and one modified 3600
        // seconds ago goes on to the lock test. The age also covers a writer that has created its
        // temporary but not locked it yet.
        if (::fstat(candidate.get(), &status) != 0 || !S_ISREG(status.st_mode)
            || now.tv_sec - status.st_mtim.tv_sec < minimumAgeSeconds)
            continue;
        // Once taken, the lock lasts until candidate goes out of scope, so it also covers the
        // deletion below.
        if (::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // a writer is still at it
        // Only the file just checked: the name may have been renamed away and reused meanwhile.
        struct stat named {};
        if (::fstatat(directoryFd.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == status.st_dev && named.st_ino == status.st_ino)
            ::unlinkat(directoryFd.get(), name.constData(), 0);
    }
}

}  // namespace

void removeStaleTemporaries(const QString& path, int minimumAgeSeconds)
{
    // The base name is encoded because directory entries are compared as raw bytes.
    sweepTemporaries(parentOf(path), encoded(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)), minimumAgeSeconds);
}

void removeStaleTemporariesIn(const QString& directory, int minimumAgeSeconds)
{
    sweepTemporaries(directory, std::nullopt, minimumAgeSeconds);
}

// Resolves the longest existing part of an absolute path and appends the missing rest as plain
// text. If only "/a" exists and resolves to "/real", then "/a/b/c" moves "c" and "b" into rest and
// gives "/real/b/c".
std::optional<QString> resolvedPath(const QString& path)
{
    const auto realPath = [](const QString& existing) -> std::optional<QString> {
        char resolved[PATH_MAX];
        if (!::realpath(encoded(existing).constData(), resolved))
            return std::nullopt;
        return QFile::decodeName(resolved);
    };
    QString existing = path;
    QString rest;
    for (;;) {
        if (const std::optional<QString> resolved = realPath(existing)) {
            if (rest.isEmpty())
                return resolved;
            // A resolved root contributes no text of its own, or the result would begin with two
            // slashes.
            return (*resolved == QLatin1String("/") ? QString() : *resolved) + u'/' + rest;
        }
        // Only a missing entry justifies trying the parent; other errors, such as denied access,
        // give no result.
        if (errno != ENOENT || existing == QLatin1String("/"))
            return std::nullopt;
        const qsizetype slash = existing.lastIndexOf(u'/');
        const QString name = existing.mid(slash + 1);
        rest = rest.isEmpty() ? name : name + u'/' + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

QByteArray readFile(const QString& path, qint64 maximumSize)
{
    // Non-blocking so that a FIFO put in a file's place cannot stall the open.
    const Descriptor file(::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0)
        fail("open", path);
    struct stat status {};
    // The checks use the open descriptor, so they describe the very file that is read even if the
    // path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0)
        fail("fstat", path);
    if (S_ISDIR(status.st_mode))
        throw FileSystemError(QStringLiteral("read"), path, EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileSystemError(QStringLiteral("read"), path, EINVAL);
    // A file of exactly maximumSize is accepted. Checking before the reserve also keeps a huge
    // file from claiming memory.
    if (status.st_size > maximumSize)
        throw FileSystemError(QStringLiteral("read"), path, EFBIG);
    QByteArray data;
    data.reserve(qsizetype(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("read", path);
        }
        if (count == 0)
            return data;
        // The file may grow while it is read.
        if (data.size() + count > maximumSize)
            throw FileSystemError(QStringLiteral("read"), path, EFBIG);
        data.append(buffer, count);
    }
}

std::optional<QByteArray> readFileIfExists(const QString& path, qint64 maximumSize)
{
    try {
        return readFile(path, maximumSize);
    } catch (const FileSystemError& error) {
        // Only absence becomes an empty result; an unreadable or oversized file still throws, so
        // callers cannot mistake it for a missing one.
        if (error.errorCase() == FileSystemError::Case::noSuchFile)
            return std::nullopt;
        throw;
    }
}

// Moves without ever overwriting the target. An existence test followed by a plain rename would
// leave a gap in which another process could create it.
void moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    if (WriteFaults::shouldFail(WriteFaults::Write::rename))
        throw FileSystemError(QStringLiteral("renameat2"), to, EIO);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int renameError = errno;
    // Only these two codes lead to the hard link fallback; others, including an existing target,
    // are final.
    if (renameError != EINVAL && renameError != ENOSYS)
        throw FileSystemError(QStringLiteral("renameat2"), to, renameError);
    // No RENAME_NOREPLACE on this file system: a hard link is just as exclusive, for files.
    if (::link(source.constData(), target.constData()) != 0) {
        if (errno == EEXIST)
            fail("link", to);
        // Reports the rename's error, since the link was only a substitute; a directory, which
        // cannot be hard linked, ends here.
        throw FileSystemError(QStringLiteral("renameat2"), to, renameError);
    }
    if (::unlink(source.constData()) != 0) {
        // The file now has both names. Dropping the new one restores the starting state, and errno
        // is saved first because that unlink may change it.
        const int unlinkError = errno;
        ::unlink(target.constData());
        throw FileSystemError(QStringLiteral("unlink"), from, unlinkError);
    }
}

void createDirectories(const QString& path, DirectoryPermissions permissions)
{
    // The mode applies to each directory created here, parents included, and is reduced by the
    // umask. Directories that already exist keep theirs.
    const mode_t mode = permissions == DirectoryPermissions::OwnerOnly ? 0700 : 0777;
    // Stores open their folders on every load: a folder that is already there, which every folder
    // on its way must then be too, costs one call instead of two for each of them.
    struct stat existing {};
    if (::stat(encoded(path).constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return;
    qsizetype next = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    while (next <= path.size()) {
        qsizetype slash = path.indexOf(QLatin1Char('/'), next);
        if (slash < 0)
            slash = path.size();
        // Skips empty parts from doubled or trailing slashes. For "/a/b", next runs 1, 3, 5 and
        // the prefixes are "/a" and "/a/b".
        if (slash > next) {
            const QString prefix = path.left(slash);
            const QByteArray native = encoded(prefix);
            if (::mkdir(native.constData(), mode) != 0) {
                // An existing entry is fine if it is a directory, or a link to one, which also
                // covers another process creating it at the same moment.
                if (errno != EEXIST)
                    fail("mkdir", prefix);
                struct stat status {};
                if (::stat(native.constData(), &status) != 0)
                    fail("stat", prefix);
                if (!S_ISDIR(status.st_mode))
                    throw FileSystemError(QStringLiteral("mkdir"), prefix, ENOTDIR);
            }
        }
        next = slash + 1;
    }
}

void remove(const QString& path)
{
    removeTree(path, encoded(path));
}

bool removeIfExists(const QString& path)
{
    try {
        remove(path);
        return true;
    } catch (const FileSystemError& error) {
        // The error may come from an entry inside the tree that vanished during the removal. Only
        // when the path itself is gone does this count as absent.
        if (error.errorCase() == FileSystemError::Case::noSuchFile && !exists(path))
            return false;
        throw;
    }
}

bool exists(const QString& path)
{
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link with a missing target still exists;
    // isDirectory follows links instead.
    return ::lstat(encoded(path).constData(), &status) == 0;
}

bool isDirectory(const QString& path)
{
    struct stat status {};
    return ::stat(encoded(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

void syncDirectory(const QString& path)
{
    const Descriptor directory(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        fail("open", path);
    // EINVAL means that the file system cannot flush directories, which is accepted. Flushing the
    // directory is what makes a rename in it last through a crash.
    if (::fsync(directory.get()) != 0 && errno != EINVAL)
        fail("fsync", path);
}

}  // namespace pellora::FileSystem
