#pragma once

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "platform/foundation/FileLock.h"

#include <QString>
#include <utility>

namespace pellora {

// The exclusive advisory lock on ".lock" inside a store directory; one lock guards every file of
// that directory. Taken around each read-modify-write and never kept between operations.
//
// Not re-entrant, and a thread never holds two of these at once: an attempt to take one while
// the same thread already holds one (of any directory) fails with storageUnavailable instead of
// waiting for itself forever. The stores' bodies call only routines that take no lock.
class SharedFileLock {
public:
    explicit SharedFileLock(QString directoryURL) : directoryURL_(std::move(directoryURL)) {}

    const QString& directoryURL() const { return directoryURL_; }
    QString lockFilePath() const { return directoryURL_ + QStringLiteral("/.lock"); }

    // Runs `body` under the lock (waiting without limit; signals do not end the wait). The lock
    // file is created 0600 when missing; the directory is not created, so a missing one is
    // storageUnavailable and the body does not run. The body's own failure passes on unchanged
    // after the lock has been released.
    template <typename Body>
    auto withLock(Body&& body) const
    {
        const Holder holder(*this);
        return std::forward<Body>(body)();
    }

private:
    class Holder {
    public:
        explicit Holder(const SharedFileLock& lock);
        ~Holder();
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

    private:
        FileLock lock_;
    };

    QString directoryURL_;
};

}  // namespace pellora
