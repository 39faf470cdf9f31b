#pragma once

#include "PelloraShareCore/CloudSync/CloudSyncAccess.h"
#include "platform/foundation/MonotonicClock.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

// The user's switch for cloud syncing, shared by the app and the share tool: "icloud-sync.json"
// (a JSON true or false, at most 16 bytes; missing means on) guarded by the directory's
// SharedFileLock, and "access.lock", on which each held CloudSyncAccess is a shared lock.
// acquireAccess takes the access lock before ".lock"; nothing takes them the other way round.
class CloudSyncPreference {
public:
    static constexpr qsizetype maximumFileBytes = 16;
    static constexpr std::chrono::seconds exclusiveWaitLimit{30};
    static constexpr std::chrono::milliseconds pollInterval{20};

    // Without a directory: the app-group container's "SyncPreference" (appGroupUnavailable when
    // there is none). The directory is created; FileSystemError passes on.
    explicit CloudSyncPreference(std::optional<QString> directory = std::nullopt);

    const QString& directory() const { return directory_; }

    bool isEnabled() const;
    void setEnabled(bool enabled) const;
    // A held access; CancellationError when syncing is off or an exclusive test holds the lock.
    std::shared_ptr<CloudSyncAccess> acquireAccess() const;
    // Returns at a moment when no access is held anywhere, polling every 20 ms on `clock` for at
    // most 30 s; CancellationError when that moment does not come or `token` stops.
    QCoro::Task<void> waitForExclusiveAccess(MonotonicClock& clock, std::stop_token token = {}) const;

private:
    QString path(const char* name) const;
    int openAccessLock() const;

    QString directory_;
};

}  // namespace pellora
