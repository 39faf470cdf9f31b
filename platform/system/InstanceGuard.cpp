/*
 * Lets one process hold a lock and serve a local socket, while other processes reach it through
 * the static functions. The path from socketPath() goes to acquire(); where that returns null, the
 * same path serves ask() or activateRunningInstance(). In the holder, incoming bytes go to
 * answer(), which gathers one line, handles activation itself and passes other commands to the
 * handler. The lock is taken before the socket is touched and released after it is closed.
 */
#include "platform/system/InstanceGuard.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace pellora {

namespace {

const QString activateCommand = QStringLiteral("activate");

// A real directory (not a link), owned by us, without group or other bits.
bool isPrivateDirectory(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

// `directory` made 0700 when missing; whether it is then ours alone.
bool makePrivateDirectory(const QString& directory)
{
    // An existing directory is not changed, only judged by the check below: mode 0750 leaves 050
    // under the mask and is refused.
    if (::mkdir(QFile::encodeName(directory).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateDirectory(directory);
}

QByteArray line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject failure(const char* error, const QString& message)
{
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("error"), QString::fromLatin1(error)},
            {QStringLiteral("message"), message}};
}

}  // namespace

// On Linux, where sun_path has 108 bytes, this is 107.
const qsizetype InstanceGuard::maximumSocketPathBytes = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

QString InstanceGuard::socketPath(const QString& lockDirectory, const QString& runtimeDirectory)
{
    // The path is hashed as spelled, so holder and asker must pass the same spelling. Sixteen
    // digits keep the file name at 33 bytes: in /run/user/1000/pellora the whole path takes 22 + 1
    // + 33 = 56.
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(lockDirectory), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("companion-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
    const auto fits = [&](const QString& directory) {
        return QFile::encodeName(directory + u'/' + name).size() <= maximumSocketPathBytes;
    };
    if (!runtimeDirectory.isEmpty() && isPrivateDirectory(runtimeDirectory)) {
        const QString directory = runtimeDirectory + QStringLiteral("/pellora");
        // The length is tested first, so no folder is made that would then go unused.
        if (fits(directory) && makePrivateDirectory(directory))
            return directory + u'/' + name;
    }
    const QString fallback = QStringLiteral("/tmp/pellora-") + QString::number(::getuid());
    if (!makePrivateDirectory(fallback))
        throw FileSystemError(QStringLiteral("mkdir"), fallback, errno ? errno : EACCES);
    return fallback + u'/' + name;
}

std::unique_ptr<InstanceGuard> InstanceGuard::acquire(const QString& lockDirectory, const QString& socketPath)
{
    FileSystem::createDirectories(lockDirectory, FileSystem::DirectoryPermissions::OwnerOnly);
    const QString lockPath = lockDirectory + u'/' + QString::fromLatin1(lockFileName);
    std::optional<FileLock> lock = FileLock::tryAcquire(lockPath);
    if (!lock)
        return nullptr;
    // The lock moves into the guard already held, which is what entitles the constructor to remove
    // an existing socket file.
    return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(*lock), socketPath));
}

std::optional<qint64> InstanceGuard::lockHolder(const QString& lockDirectory)
{
    struct stat status {};
    const QString lockPath = lockDirectory + u'/' + QString::fromLatin1(lockFileName);
    if (::stat(QFile::encodeName(lockPath).constData(), &status) != 0)
        return std::nullopt;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 08:02:131 0 EOF": pid, then device and inode.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Built the way the table prints it, device numbers in hex and inode in decimal: major 8,
    // minor 2, inode 131 give 08:02:131.
    const QByteArray file = QByteArray::number(major(status.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(status.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(status.st_ino));
    for (const QByteArray& entry : locks.readAll().split('\n')) {
        // Waiters ("1: -> FLOCK ...") hold nothing and are passed over.
        const QList<QByteArray> fields = entry.simplified().split(' ');
        // In the sample line above, field 1 is FLOCK, field 4 the pid 4242 and field 5 the file; a
        // waiter has "->" in field 1.
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file)
            continue;
        bool ok = false;
        const qint64 pid = fields[4].toLongLong(&ok);
        if (ok && pid > 0)
            return pid;
    }
    return std::nullopt;
}

InstanceGuard::InstanceGuard(FileLock lock, QString socketPath)
    : lock_(std::move(lock)), socketPath_(std::move(socketPath))
{
    // Whoever held the lock before is gone, so a socket file left behind is stale.
    QLocalServer::removeServer(socketPath_);
    // Must be set before listen(), which applies it to limit the socket to this user.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
    // A failed listen does not give up the lock: the guard still exists, and isListening() tells
    // the difference.
    server_.listen(socketPath_);
}

InstanceGuard::~InstanceGuard()
{
    // Closed while lock_ is still held, so that this guard cannot remove the socket file of a
    // successor.
    server_.close();
}

void InstanceGuard::answer(QLocalSocket* socket)
{
    // One request per connection: whatever arrives after it is read and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A request may arrive in pieces, so the part so far is kept as a property of the socket and
    // goes away with it.
    const QByteArray pending = socket->property("request").toByteArray() + socket->readAll();
    const qsizetype end = pending.indexOf('\n');
    // The handler may keep the reply until after the peer has left and the socket is deleted; the
    // reply then does nothing.
    const QPointer<QLocalSocket> held(socket);
    const Reply reply = [held](QJsonObject answer) {
        if (!held)
            return;
        held->write(line(answer));
        held->flush();
        held->disconnectFromServer();
    };
    // Without a newline, 4096 bytes still wait for more, while 4097 go on to be refused.
    if (end < 0 && pending.size() <= maximumRequestBytes) {
        socket->setProperty("request", pending);
        return;
    }
    // Marked before any reply or handler runs, so further input during them cannot start a second
    // request.
    socket->setProperty("answered", true);
    socket->setProperty("request", QVariant());
    QJsonParseError error{};
    const QJsonDocument document
        = end >= 0 && end <= maximumRequestBytes ? QJsonDocument::fromJson(pending.left(end), &error) : QJsonDocument();
    if (!document.isObject()) {
        reply(failure("invalidRequest", QStringLiteral("The request is not one JSON object on one line.")));
        return;
    }
    const QJsonObject request = document.object();
    if (request.value(QStringLiteral("command")).toString() == activateCommand) {
        // Answered and flushed before the signal, so slow slots do not keep the asking process
        // waiting.
        reply({{QStringLiteral("ok"), true}});
        emit activationRequested();
        return;
    }
    if (!handler_) {
        reply(failure("unavailable", QStringLiteral("The companion takes no commands yet.")));
        return;
    }
    // The connection stays open until the handler calls the reply, at once or later, or the peer
    // leaves.
    handler_(request, reply);
}

std::optional<QJsonObject> InstanceGuard::ask(const QString& socketPath, const QJsonObject& request,
                                              std::chrono::milliseconds timeout)
{
    // One deadline spans all the waits: with a timeout of 1000 ms, a connection that takes 300
    // leaves 700 for writing and reading.
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return std::nullopt;
    socket.write(line(request));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return std::nullopt;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= maximumAnswerBytes) {
        // Bytes already buffered are taken without waiting, since no new readyRead need follow for
        // them.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    const qsizetype end = answer.indexOf('\n');
    // Reached with no newline after a timeout, a closed connection or an overlong answer; a
    // partial line is not parsed.
    if (end < 0)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(answer.left(end));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

bool InstanceGuard::activateRunningInstance(const QString& socketPath, std::chrono::milliseconds timeout)
{
    const std::optional<QJsonObject> answer = ask(socketPath, {{QStringLiteral("command"), activateCommand}}, timeout);
    // An answer without "ok", or with one that is not a boolean, counts as false.
    return answer && answer->value(QStringLiteral("ok")).toBool();
}

}  // namespace pellora
