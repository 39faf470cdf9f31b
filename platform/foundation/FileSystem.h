#pragma once

#include <QByteArray>
#include <QString>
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
void writeAtomically(const QString& path, const QByteArray& data, std::optional<mode_t> permissions = std::nullopt);

// Writes all of `data` to the open descriptor `fd`, going on after interrupted and partial writes;
// `path` names the file in the error. Does not sync.
void writeAll(int fd, const QByteArray& data, const QString& path);

QByteArray readFile(const QString& path);
// Absent when nothing exists at `path`; other failures throw.
std::optional<QByteArray> readFileIfExists(const QString& path);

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
