/*
 * Takes the server script through a cluster's life: init, start, adding accounts, schema and stop,
 * with the account tool signing in to prove that the added accounts work. Everything runs as child
 * processes in one scratch home, and the steps of the long test build on each other, from the port
 * chosen first to the certificate and passwords used at the end. The fixture's started flag tells
 * TearDown whether a server is still to be stopped. A second test checks that an init that cannot
 * finish leaves no files.
 */
#include "CloudAccountToolProcess.h"

#include "platform/foundation/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pellora::test {
namespace {

// Port 0 lets the system choose a free one. The probe closes on return, so that the server can
// bind the number itself; 0 comes back when listening fails.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The server script from init to stop, and an account it adds signed in by the account tool. Run
// as root, the cluster belongs to the unprivileged postgres user, which must reach the folder.
class CloudServerScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() == 0)
            QFile::setPermissions(scratch.path(), QFile::permissions(scratch.path()) | QFile::ExeOther);
    }
    void TearDown() override
    {
        // An ASSERT that fails halfway ends the test body early, and the server would outlive it.
        // This runs before the members are destroyed, so the cluster folder still exists for the
        // stop.
        if (started)
            script({QStringLiteral("stop"), cluster});
    }

    ToolRun script(const QStringList& arguments, const QByteArray& input = {}) const
    {
        return home.run(QStringLiteral(PELLORA_CLOUD_SERVER_TOOL), arguments, input);
    }

    ScratchDirectory scratch;
    ToolHome home{scratch.path() + QStringLiteral("/home")};
    QString cluster = scratch.path() + QStringLiteral("/cluster");
    bool started = false;
};

TEST_F(CloudServerScriptTest, InitStartAddAccountAndSignInOverTls)
{
    const int port = freePort();
    ASSERT_NE(port, 0);
    const ToolRun init = script({QStringLiteral("init"), cluster, QStringLiteral("--port"), QString::number(port)});
    ASSERT_EQ(init.exitCode, 0) << init.all().constData();
    const QString ca = cluster + QStringLiteral("/tls/ca.pem");
    EXPECT_TRUE(init.standardOutput.contains(ca.toUtf8())) << init.standardOutput.constData();
    EXPECT_NE(script({QStringLiteral("init"), cluster}).exitCode, 0) << "a second init over the cluster";

    const ToolRun start = script({QStringLiteral("start"), cluster});
    ASSERT_EQ(start.exitCode, 0) << start.all().constData();
    // Set as soon as the start has succeeded, so that a failure further down still gets the server
    // stopped.
    started = true;

    // Names that are no plain role name never reach the server.
    for (const char* name :
         {"Alice", "a b", "alice;drop role x", "pg_alice", "pellora_account", "1alice", "", "a\"b", "postgres"}) {
        // The arguments go to the script without a shell, so the empty name and those with a
        // space, quote or semicolon arrive whole and it is the script that has to refuse them.
        const ToolRun refused = script({QStringLiteral("add-account"), cluster, QString::fromLatin1(name)}, "pw\n");
        EXPECT_NE(refused.exitCode, 0) << name;
    }
    // A quote, a backslash and $HOME: if the script expanded or misquoted any of them, the server
    // would hold another password and the sign-in of alice below would fail.
    const QByteArray password = "it's a \\secret$HOME";
    const ToolRun added = script({QStringLiteral("add-account"), cluster, QStringLiteral("alice")}, password + '\n');
    ASSERT_EQ(added.exitCode, 0) << added.all().constData();
    EXPECT_FALSE(added.all().contains(password));
    EXPECT_TRUE(added.standardOutput.contains("sign-in _alice --server postgresql://alice@"))
        << added.standardOutput.constData();
    EXPECT_NE(script({QStringLiteral("add-account"), cluster, QStringLiteral("alice")}, "other\n").exitCode, 0)
        << "an existing account";

    // A generated password is printed once, and works.
    const ToolRun generated = script({QStringLiteral("add-account"), cluster, QStringLiteral("bob")}, "\n");
    // The empty input line is what asks for a generated password here.
    ASSERT_EQ(generated.exitCode, 0) << generated.all().constData();
    // Captures the run of non-space characters up to the line end; bob signs in with exactly that
    // text.
    const QRegularExpressionMatch shown = QRegularExpression(QStringLiteral("password \\(shown once\\): (\\S+)\n"))
                                              .match(QString::fromUtf8(generated.standardOutput));
    ASSERT_TRUE(shown.hasMatch()) << generated.standardOutput.constData();

    const QString root = scratch.path() + QStringLiteral("/cloud");
    // Derives both names from one: "alice" signs in as user _alice with the role alice. The calls
    // share one root and container.
    const auto signIn = [&](const QString& name, const QByteArray& secret) {
        return home.run(QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL),
                        {QStringLiteral("--root"), root, QStringLiteral("--container"), QStringLiteral("iCloud.test"),
                         QStringLiteral("sign-in"), u'_' + name, QStringLiteral("--server"),
                         QStringLiteral("postgresql://%1@localhost:%2/pellora").arg(name).arg(port),
                         QStringLiteral("--ca"), ca},
                        secret + '\n');
    };
    const ToolRun alice = signIn(QStringLiteral("alice"), password);
    EXPECT_EQ(alice.exitCode, 0) << alice.all().constData();
    const ToolRun bob = signIn(QStringLiteral("bob"), shown.captured(1).toUtf8());
    EXPECT_EQ(bob.exitCode, 0) << bob.all().constData();
    EXPECT_EQ(signIn(QStringLiteral("alice"), "wrong").exitCode, 1);
    // The address's name is in the certificate too; a plain connection is refused.
    const ToolRun plain
        = home.run(QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL),
                   {QStringLiteral("--root"), root, QStringLiteral("--container"), QStringLiteral("iCloud.test"),
                    QStringLiteral("sign-in"), QStringLiteral("_alice"), QStringLiteral("--server"),
                    QStringLiteral("postgresql://alice@127.0.0.1:%1/pellora?sslmode=disable").arg(port)},
                   password + '\n');
    // The password is the right one and no CA is given, so the plain connection is what makes this
    // fail.
    EXPECT_EQ(plain.exitCode, 1) << plain.all().constData();

    // The schema command on the running server: already current, nothing changes.
    const QByteArray pgpass = *FileSystem::readFileIfExists(cluster + QStringLiteral("/admin.pgpass"));
    // A pgpass line reads host:port:database:user:password, so the last field is the password as
    // long as it holds no colon. Trimming drops the line end first.
    const QByteArray adminPassword = pgpass.trimmed().split(':').last();
    const ToolRun schema
        = script({QStringLiteral("schema"), QStringLiteral("postgresql://pellora_admin@127.0.0.1:%1/pellora").arg(port),
                  QStringLiteral("--ca"), ca},
                 adminPassword + '\n');
    EXPECT_EQ(schema.exitCode, 0) << schema.all().constData();

    EXPECT_EQ(script({QStringLiteral("stop"), cluster}).exitCode, 0);
    // Cleared so that TearDown does not stop the server a second time.
    started = false;
    // The same sign-in succeeded while the server ran, so it really does depend on reaching it.
    EXPECT_EQ(signIn(QStringLiteral("alice"), password).exitCode, 1) << "the server is stopped";
}

TEST_F(CloudServerScriptTest, AFailedInitLeavesNothingBehind)
{
    // The port is taken, so the server cannot start for the schema.
    QTcpServer taken;
    // Listens on all addresses and lives to the end of the test, so the port stays taken
    // throughout the init.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    const ToolRun init
        = script({QStringLiteral("init"), cluster, QStringLiteral("--port"), QString::number(taken.serverPort())});
    EXPECT_NE(init.exitCode, 0);
    // An absent folder lists as empty too, so the script may remove the folder or just clear it.
    // Hidden files count as leftovers.
    EXPECT_TRUE(QDir(cluster).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << init.all().constData();
    // No usable cluster may remain, so there is nothing to start.
    EXPECT_EQ(script({QStringLiteral("start"), cluster}).exitCode, 1);
}

}  // namespace
}  // namespace pellora::test
