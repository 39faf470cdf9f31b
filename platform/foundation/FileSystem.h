#pragma once

#include <QByteArray>
#include <QString>
#include <limits>
#include <optional>
#include <sys/types.h>

// File operations with the guarantees the stores rely on. Every failure throws FileSystemError
// (platform/foundation/FileSystemError.h) carrying the errno. The data writes and renames are
// the write points of WriteFaults (platform/foundation/WriteFaults.h) for tests.
namespace pellora::FileSystem {

// Replaces `path` with `data` so that a reader sees either the old or the new content, never a
// mix: a temporary file in the same directory, written and fsynced, renamed over `path`, then the
// directory fsynced. On failure the temporary file is removed and the old file is untouched.
// `permissions` is applied to the new file exactly; without it the file gets 0666 less the umask.
// The temporary file is ".<name>.tmp-<16 hexadecimal digits>", locked (flock) while it is written;
// after a successful write the stale temporaries of `path` are removed (removeStaleTemporaries).
// With RenameSync::unsynced the directory is not fsynced: the content is still written and synced
// before the rename, so after a crash `path` holds the old or the new content whole, but the
// rename itself may be undone. For a file whose replacement a caller can lose and make again.
enum class RenameSync { synced, unsynced };
void writeAtomically(const QString& path, const QByteArray& data, std::optional<mode_t> permissions = std::nullopt,
                     RenameSync renameSync = RenameSync::synced);

// Removes what writeAtomically left behind for `path` in processes that died while writing: the
// files of its temporary pattern in its directory that were last changed at least `minimumAge`
// ago and that no writer holds locked (a live writer keeps its temporary locked until the rename,
// and the age covers the instant between its creation and its lock). Failures are ignored: the
// temporaries are litter, and the next write tries again.
inline constexpr int staleTemporaryAgeSeconds = 5;
void removeStaleTemporaries(const QString& path, int minimumAgeSeconds = staleTemporaryAgeSeconds);
// The same for the temporaries of every file in `directory` (not below it), under the same rules:
// for a store whose files are each written once, under names nobody writes again.
void removeStaleTemporariesIn(const QString& directory, int minimumAgeSeconds = staleTemporaryAgeSeconds);

// The absolute `path` with every link resolved; for the parts that do not exist yet, the real
// path of the longest existing ancestor followed by the rest as written. Absent when an ancestor
// cannot be resolved for another reason than its absence (a loop, no permission).
std::optional<QString> resolvedPath(const QString& path);

// Writes all of `data` to the open descriptor `fd`, going on after interrupted and partial writes;
// `path` names the file in the error. Does not sync.
void writeAll(int fd, const QByteArray& data, const QString& path);

inline constexpr qint64 unlimitedSize = std::numeric_limits<qint64>::max();
// The cap of a store file that grows with its records (a whole account's companion records, a
// queue of shared items of up to 128 KB each): far above what a library ever holds, well below
// what would strain memory when read whole. Stores with smaller bounds of their own use those.
inline constexpr qint64 storeFileSizeLimit = qint64(64) << 20;

// The whole content of the regular file at `path`. A symbolic link there is not followed (the
// writer replaces links, so a store never reads through one): it fails with ELOOP, invalidArgument.
// A directory fails with isADirectory, any other kind of file with invalidArgument, without
// blocking on it. A file of more than `maximumSize` bytes fails with fileTooLarge, before it is
// read into memory.
QByteArray readFile(const QString& path, qint64 maximumSize = unlimitedSize);
// Absent when nothing exists at `path`; other failures throw.
std::optional<QByteArray> readFileIfExists(const QString& path, qint64 maximumSize = unlimitedSize);

// Renames `from` to `to` and fails with fileExists when `to` exists, atomically
// (renameat2 RENAME_NOREPLACE; on file systems without it, link and unlink for files).
void moveNoReplace(const QString& from, const QString& to);

enum class DirectoryPermissions {
    Default,    // 0777 less the umask
    OwnerOnly,  // 0700
};
// Creates `path` and every missing parent with the given permissions. Directories that exist are
// left as they are; a non-directory in the way fails with notADirectory.
void createDirectories(const QString& path, DirectoryPermissions permissions);

// Removes a file, a symbolic link (not its target) or a directory with everything inside it.
void remove(const QString& path);
// As remove; false when nothing existed at `path`.
bool removeIfExists(const QString& path);

// Whether anything, a dangling symbolic link included, exists at `path`.
bool exists(const QString& path);
bool isDirectory(const QString& path);

// Flushes a directory's entries (a rename or a new file in it) to disk.
void syncDirectory(const QString& path);

}  // namespace pellora::FileSystem
