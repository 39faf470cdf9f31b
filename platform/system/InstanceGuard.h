#pragma once

#include "platform/foundation/FileLock.h"

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace pellora {

// One running instance per user: an exclusive flock on "companion.lock" in `directory`, held for
// the guard's lifetime (O_CLOEXEC, so no helper process inherits it), and a local socket beside it
// through which a later launch asks the running one to show itself.
class InstanceGuard final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lockFileName = "companion.lock";
    static constexpr const char* socketFileName = "companion.socket";

    // The guard when this process now holds the lock; null when another process holds it. Throws
    // FileSystemError when the directory or the lock file cannot be made.
    static std::unique_ptr<InstanceGuard> acquire(const QString& directory);
    // Asks the instance holding the lock to show itself; whether it answered within `timeout`.
    static bool activateRunningInstance(const QString& directory, std::chrono::milliseconds timeout);

    ~InstanceGuard() override;

signals:
    // A later launch asked for the window.
    void activationRequested();

private:
    InstanceGuard(FileLock lock, QString socketPath);

    FileLock lock_;
    QString socketPath_;
    QLocalServer server_;
};

}  // namespace pellora
