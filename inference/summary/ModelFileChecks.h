#pragma once

#include <QString>
#include <functional>
#include <stop_token>

// The checks of a model's files and folders on disk against its manifest. Synchronous and
// blocking: they run on the installer's worker threads.
namespace pellora::ModelFileChecks {

// Bytes hashed per read; the memory a verification uses.
inline constexpr qint64 chunkBytes = 4 * 1024 * 1024;

// Returns only when `path` is a regular file (not a link to one) of exactly `bytes` bytes whose
// SHA-256, in lower-case hex, is `sha256`. In this order: CancellationError when `stop` is set;
// lstat (its FileSystemError unchanged); not a regular file or a wrong size: invalidModel, with
// nothing read; then the file is opened without following links and without blocking, and must
// still be the item lstat saw (same device, inode and size, regular), else invalidModel; chunks
// of chunkBytes are hashed, each after a cancellation check; a digest other than `sha256`:
// invalidModel. Open and read errors are the FileSystemError unchanged. Never changes the file.
void verifyModelFile(const QString& path, qint64 bytes, const QString& sha256, const std::stop_token& stop);

// As above; `afterAttributesRead` runs between the lstat and the open, for tests that swap the
// item in that window.
void verifyModelFile(const QString& path, qint64 bytes, const QString& sha256, const std::stop_token& stop,
                     const std::function<void()>& afterAttributesRead);

// Whether anything, a symbolic link included, exists at `path`; false on any error.
bool modelItemExists(const QString& path);

// Returns only when `path` is itself a directory (a link to one is not): else invalidModel, or the
// FileSystemError of lstat when it fails.
void requireModelDirectory(const QString& path);

}  // namespace pellora::ModelFileChecks
