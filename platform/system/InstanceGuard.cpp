#include "platform/system/InstanceGuard.h"

#include "platform/foundation/FileSystem.h"

#include <QLocalSocket>

namespace pellora {

namespace {

constexpr char activationRequest = 'A';

}  // namespace

std::unique_ptr<InstanceGuard> InstanceGuard::acquire(const QString& directory)
{
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    const QString lockPath = directory + u'/' + QString::fromLatin1(lockFileName);
    std::optional<FileLock> lock = FileLock::tryAcquire(lockPath);
    if (!lock)
        return nullptr;
    return std::unique_ptr<InstanceGuard>(
        new InstanceGuard(std::move(*lock), directory + u'/' + QString::fromLatin1(socketFileName)));
}

InstanceGuard::InstanceGuard(FileLock lock, QString socketPath)
    : lock_(std::move(lock)), socketPath_(std::move(socketPath))
{
    // Whoever held the lock before is gone, so a socket file left behind is stale.
    QLocalServer::removeServer(socketPath_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(activationRequest)) {
                    socket->write("1");
                    socket->flush();
                    emit activationRequested();
                }
            });
        }
    });
    server_.listen(socketPath_);
}

InstanceGuard::~InstanceGuard()
{
    server_.close();
}

bool InstanceGuard::activateRunningInstance(const QString& directory, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(directory + u'/' + QString::fromLatin1(socketFileName));
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    socket.write(QByteArray(1, activationRequest));
    if (!socket.waitForBytesWritten(int(timeout.count())))
        return false;
    return socket.waitForReadyRead(int(timeout.count())) && socket.readAll().contains('1');
}

}  // namespace pellora
