#pragma once

#include "platform/foundation/FileLock.h"

#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

// One running instance per user: an exclusive flock on "companion.lock" in the lock directory,
// held for the guard's lifetime (O_CLOEXEC, so no helper process inherits it), and a local socket
// through which a later process talks to the running one.
//
// On the socket each connection carries one request and one answer, each a JSON object on one
// line. {"command":"activate"} is answered by the guard itself ({"ok":true}, then
// activationRequested); every other request goes to the request handler, or is answered
// {"ok":false,"error":"unavailable"} while there is none. A request longer than
// maximumRequestBytes, or one that is not a JSON object, is answered {"ok":false,"error":
// "invalidRequest"}. Main thread only.
class InstanceGuard final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lockFileName = "companion.lock";
    static constexpr qsizetype maximumRequestBytes = 4096;
    static constexpr qsizetype maximumAnswerBytes = 1 << 20;
    // The longest socket path the system can bind (sockaddr_un's sun_path less its terminator).
    static const qsizetype maximumSocketPathBytes;

    using Reply = std::function<void(QJsonObject answer)>;
    using RequestHandler = std::function<void(const QJsonObject& request, Reply reply)>;

    // The socket that belongs to the lock directory `lockDirectory`: "companion-<digest>.socket",
    // the digest naming the lock directory (so companions of different homes never meet), in
    // <runtimeDirectory>/pellora when the runtime directory is given, private and short enough;
    // else in /tmp/pellora-<uid>, made 0700. Creates the folder. Throws FileSystemError when
    // neither folder is private to this user or neither path fits maximumSocketPathBytes.
    static QString socketPath(const QString& lockDirectory, const QString& runtimeDirectory);

    // The guard when this process now holds the lock; null when another process holds it. Throws
    // FileSystemError when the directory or the lock file cannot be made.
    static std::unique_ptr<InstanceGuard> acquire(const QString& lockDirectory, const QString& socketPath);
    // The pid of the process holding the lock on the lock file in `lockDirectory`, from the
    // system's lock table; absent when nobody holds it or it cannot be told.
    static std::optional<qint64> lockHolder(const QString& lockDirectory);

    // Sends `request` to whoever listens on `socketPath` and waits up to `timeout` for its answer;
    // absent when nobody answered in time or the answer is not a JSON object.
    static std::optional<QJsonObject> ask(const QString& socketPath, const QJsonObject& request,
                                          std::chrono::milliseconds timeout);
    // Asks the running instance to show itself; whether it answered within `timeout`.
    static bool activateRunningInstance(const QString& socketPath, std::chrono::milliseconds timeout);

    ~InstanceGuard() override;

    const QString& socketPath() const { return socketPath_; }
    // Whether the socket is bound; when not, listenError() says why.
    bool isListening() const { return server_.isListening(); }
    QString listenError() const { return server_.errorString(); }
    void setRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }

signals:
    // A later launch asked for the window.
    void activationRequested();

private:
    InstanceGuard(FileLock lock, QString socketPath);
    void answer(class QLocalSocket* socket);

    FileLock lock_;
    QString socketPath_;
    QLocalServer server_;
    RequestHandler handler_;
};

}  // namespace pellora
