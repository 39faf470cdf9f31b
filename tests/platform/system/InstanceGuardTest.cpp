/*
 * Checks the guard that lets one process hold a directory and lets later launches talk to that
 * holder over a local socket. Acquiring takes the lock and starts listening; a launch that cannot
 * acquire can ask the holder to activate itself or send it a JSON request ending in a newline. The
 * guard answers from the event loop of the test thread, so the blocking client calls run on a pool
 * thread while the test spins that loop. The last test covers where the socket is placed.
 */
#include "platform/system/InstanceGuard.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QtConcurrent>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {
namespace {

// The asking side blocks, so it runs off the thread whose loop serves the guard.
template <typename Ask>
auto askOffThread(Ask ask)
{
    auto asked = QtConcurrent::run(std::move(ask));
    // Calling result() straight away would block this thread, and the guard could not answer the
    // very call being waited for.
    EXPECT_TRUE(test::spinUntil([&] { return asked.isFinished(); }));
    return asked.result();
}

TEST(InstanceGuardTest, OneHolderAtATimeAndALaterLaunchReachesIt)
{
    test::ScratchDirectory scratch;
    const QString directory = scratch.path() + QStringLiteral("/support");
    const QString socket = InstanceGuard::socketPath(directory, scratch.path());
    auto first = InstanceGuard::acquire(directory, socket);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isListening()) << first->listenError().toStdString();
    // The lock also keeps out a second attempt from the same process, which gets an empty pointer
    // back.
    EXPECT_FALSE(InstanceGuard::acquire(directory, socket));
    EXPECT_EQ(InstanceGuard::lockHolder(directory), qint64(::getpid()));

    int activations = 0;
    // The lambda runs while askOffThread spins the loop, so the count is already updated when the
    // asking side has its answer.
    QObject::connect(first.get(), &InstanceGuard::activationRequested, [&] { ++activations; });
    EXPECT_TRUE(
        askOffThread([socket] { return InstanceGuard::activateRunningInstance(socket, std::chrono::seconds(5)); }));
    EXPECT_EQ(activations, 1);

    // Destroying the guard gives up the lock, so no holder is reported and the directory can be
    // acquired again. That new guard is a temporary and is gone at the end of its statement.
    first.reset();
    EXPECT_EQ(InstanceGuard::lockHolder(directory), std::nullopt);
    EXPECT_TRUE(InstanceGuard::acquire(directory, socket));
    // With no one listening at that path the call has to report false rather than wait for an
    // answer.
    EXPECT_FALSE(InstanceGuard::activateRunningInstance(scratch.path() + QStringLiteral("/nobody"),
                                                        std::chrono::milliseconds(200)));
}

TEST(InstanceGuardTest, RequestsReachTheHandlerAndMalformedOnesAreRefused)
{
    test::ScratchDirectory scratch;
    const QString socket = InstanceGuard::socketPath(scratch.path(), scratch.path());
    auto guard = InstanceGuard::acquire(scratch.path(), socket);
    ASSERT_TRUE(guard);

    // Before a handler is set, a command is refused as unavailable.
    const QJsonObject status{{QStringLiteral("command"), QStringLiteral("status")}};
    std::optional<QJsonObject> answer
        = askOffThread([&] { return InstanceGuard::ask(socket, status, std::chrono::seconds(5)); });
    // A refusal still arrives as an answer with an "error" value; an empty optional would mean
    // that no answer came at all.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value(QStringLiteral("error")).toString(), QStringLiteral("unavailable"));

    // The handler may answer later, from the event loop.
    guard->setRequestHandler([](const QJsonObject& request, InstanceGuard::Reply reply) {
        // The handler has returned by the time the timer fires, so request and reply are copied
        // into the lambda. The guard must keep the connection open until reply is called.
        QTimer::singleShot(10, [request, reply] {
            reply({{QStringLiteral("ok"), true}, {QStringLiteral("echo"), request.value(QStringLiteral("command"))}});
        });
    });
    answer = askOffThread([&] { return InstanceGuard::ask(socket, status, std::chrono::seconds(5)); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value(QStringLiteral("echo")).toString(), QStringLiteral("status"));

    struct Case {
        const char* name;
        QByteArray request;
    };
    // The overlong request contains no newline, so the guard has to refuse it by its size and
    // cannot wait for the end of the line.
    for (const Case& c :
         {Case{.name = "not JSON", .request = "status\n"}, Case{.name = "an array", .request = "[1,2]\n"},
          Case{.name = "too long", .request = QByteArray(InstanceGuard::maximumRequestBytes + 10, ' ')}}) {
        const QByteArray raw = askOffThread([&] {
            // Written to the socket by hand because ask() takes a JSON object and so cannot send
            // malformed text.
            QLocalSocket client;
            client.connectToServer(socket);
            client.waitForConnected(5000);
            client.write(c.request);
            client.waitForBytesWritten(5000);
            QByteArray read;
            // The answer may come in pieces, so reading goes on until the newline. A timeout or a
            // closed connection ends the loop too, and the check below then fails on what was
            // read.
            while (!read.contains('\n') && client.waitForReadyRead(5000))
                read += client.readAll();
            return read;
        });
        EXPECT_TRUE(raw.contains("\"invalidRequest\"")) << c.name << ": " << raw.constData();
    }
}

TEST(InstanceGuardTest, TheSocketGoesToTheRuntimeFolderWhenItIsPrivateAndShortElseToAFallbackThatFits)
{
    test::ScratchDirectory scratch;
    // The user ID in the name gives each user a separate fallback folder under the shared /tmp.
    const QString fallback = QStringLiteral("/tmp/pellora-") + QString::number(::getuid());
    const QString longRuntime = scratch.path() + u'/' + QString(120, u'r');
    const QString shared = scratch.path() + QStringLiteral("/shared");
    // Both folders exist, so a missing folder cannot be the reason for the fallback. longRuntime
    // is private with mode 0700 but its 120 extra characters make the path too long, while shared
    // can be read by others with mode 0755.
    QDir().mkpath(longRuntime);
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0700);
    ::chmod(QFile::encodeName(longRuntime).constData(), 0700);
    ::chmod(QFile::encodeName(shared).constData(), 0755);
    struct Case {
        const char* name;
        QString runtime;
        QString folder;
    };
    for (const Case& c : {Case{.name = "private runtime",
                         .runtime = scratch.path(),
                         .folder = scratch.path() + QStringLiteral("/pellora")},
                          Case{.name = "no runtime", .runtime = QString(), .folder = fallback},
                          Case{.name = "too long", .runtime = longRuntime, .folder = fallback},
                          Case{.name = "not private", .runtime = shared, .folder = fallback}}) {
        const QString path = InstanceGuard::socketPath(scratch.path() + QStringLiteral("/data"), c.runtime);
        EXPECT_EQ(QFileInfo(path).path(), c.folder) << c.name;
        // The limit counts encoded bytes, not characters, because a Unix socket address holds its
        // path in a small fixed array.
        EXPECT_LE(QFile::encodeName(path).size(), InstanceGuard::maximumSocketPathBytes) << c.name;
    }
    // Two homes never share a socket.
    EXPECT_NE(InstanceGuard::socketPath(scratch.path() + QStringLiteral("/a"), scratch.path()),
              InstanceGuard::socketPath(scratch.path() + QStringLiteral("/b"), scratch.path()));
}

}  // namespace
}  // namespace pellora
