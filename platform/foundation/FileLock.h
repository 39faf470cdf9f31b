#pragma once

#include <QString>
#include <optional>
#include <utility>

namespace pellora {

// An advisory whole-file lock (flock) on a lock file, held for the object's lifetime. The lock
// file is created empty with mode 0600 when missing and is never read, written or removed. Each
// acquisition opens its own file description, so two holders in one process exclude each other as
// two processes do. Not re-entrant: acquiring a lock this thread already holds waits forever.
// Failures throw FileSystemError.
class FileLock {
public:
    enum class Mode { Exclusive, Shared };

    // Waits without limit; a signal interrupting the wait does not end it.
    static FileLock acquire(const QString& lockFilePath, Mode mode = Mode::Exclusive);
    // Absent when another holder has the lock now.
    static std::optional<FileLock> tryAcquire(const QString& lockFilePath, Mode mode = Mode::Exclusive);

    // Runs `body` under the lock and releases it on every exit; the body's exception passes on.
    template <typename Body>
    static auto withLock(const QString& lockFilePath, Body&& body)
    {
        FileLock lock = acquire(lockFilePath);
        return std::forward<Body>(body)();
    }

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    bool isHeld() const { return fd_ >= 0; }
    // Unlocks and closes; nothing happens when already released.
    void release() noexcept;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    static std::optional<FileLock> lock(const QString& lockFilePath, Mode mode, bool wait);
    int fd_ = -1;
};

}  // namespace pellora
