/*
 * Exercises one container from two processes that share only its root directory and container
 * name. A peer program writes records or watches the account while the test reads the change feed,
 * saves with an outdated tag or rewrites the account file. When PELLORA_CLOUD_ACCOUNT_TOOL is
 * defined, two further tests drive that command line tool and check its exit codes, output,
 * created directories and effect on a running container. Child processes are awaited with time
 * limits, so a hanging child fails the test instead of blocking it.
 */
#include "tests/fixtures/platform/CloudTestFixture.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <sys/stat.h>

using namespace pellora;
using namespace pellora::test;
using Code = CloudError::Code;

namespace {

class CloudTwoProcessTest : public CloudFixture {
protected:
    // Runs the peer on this fixture's container and returns its exit code.
    int runPeer(const QStringList& args)
    {
        QProcess peer;
        // The peer takes root and container name first, then the command and its own arguments, so
        // args holds only the latter.
        peer.start(QStringLiteral(PELLORA_CLOUD_TEST_PEER), QStringList{root(), containerName()} + args);
        EXPECT_TRUE(peer.waitForFinished(30000));
        // The peer's error text is added to the failure here, since callers compare nothing but
        // the exit code.
        if (peer.exitCode() != 0)
            ADD_FAILURE() << "peer: " << peer.readAllStandardError().toStdString();
        return peer.exitCode();
    }
};

}  // namespace

TEST_F(CloudTwoProcessTest, AnotherProcessWritesAreSeenInTheFeedAndMakeStaleSavesConflict)
{
    ensureZone();
    save(newRecord(QStringLiteral("before"), QStringLiteral("0")));
    // Taken after "before" is saved, so the next fetch from this token returns the peer's record
    // alone.
    const CloudServerChangeToken token = wait(db().fetchZoneChanges(zone, std::nullopt, 100, {})).token;

    ASSERT_EQ(
        runPeer({QStringLiteral("save-new"), zone.zoneName, QStringLiteral("client-X/job-1"), QStringLiteral("peer")}),
        0);
    const CloudZoneChanges page = wait(db().fetchZoneChanges(zone, token, 100, {}));
    ASSERT_EQ(page.changedRecords.size(), 1u);
    // This copy keeps the change tag of the peer's first save. The peer's update below moves the
    // stored record on, which makes the copy stale.
    CloudRecord seen = *page.changedRecords[0].record();
    EXPECT_EQ(seen.recordID(), id(QStringLiteral("client-X/job-1")));
    EXPECT_EQ(seen.stringField(QStringLiteral("text")), QStringLiteral("peer"));

    ASSERT_EQ(
        runPeer({QStringLiteral("update"), zone.zoneName, QStringLiteral("client-X/job-1"), QStringLiteral("peer2")}),
        0);
    seen.setField(QStringLiteral("text"), QStringLiteral("mine"));
    const CloudError error = cloudErrorOf(db().modifyRecords({seen}, {}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    // The conflict is reported per record inside the overall error, so it is looked up by record
    // ID.
    EXPECT_EQ(error.partialError(seen.recordID())->errorCase(), Code::serverRecordChanged);
}

TEST_F(CloudTwoProcessTest, AnAccountSwitchNotifiesAnotherProcessOnce)
{
    QProcess peer;
    peer.start(QStringLiteral(PELLORA_CLOUD_TEST_PEER),
               {root(), containerName(), QStringLiteral("watch-account"), QStringLiteral("10"), QStringLiteral("200")});
    // The switch must wait for "ready", which the peer prints once its container exists and is
    // being watched. Signing in earlier could let the peer start out with _userB and see no
    // change.
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    ASSERT_EQ(peer.readLine().trimmed(), QByteArray("ready"));
    signIn(QStringLiteral("_userB"));
    ASSERT_TRUE(peer.waitForFinished(15000));
    EXPECT_EQ(peer.exitCode(), 0);
    // The peer stays for 200 ms after its first notification, so a duplicate within that time
    // would appear as a second line.
    EXPECT_EQ(peer.readAllStandardOutput(), QByteArray("changed\n"));
}

#ifdef PELLORA_CLOUD_ACCOUNT_TOOL
TEST_F(CloudTwoProcessTest, TheAccountToolSwitchesTheAccountOfRunningProcesses)
{
    // A second container with a 10 ms poll is used because the fixture's own is made with an
    // interval of 0.
    auto watched = makeContainer(std::chrono::milliseconds(10));
    int notifications = 0;
    QObject::connect(watched.get(), &CloudContainer::accountChanged, [&] { ++notifications; });
    auto tool = [this](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL),
                      QStringList{QStringLiteral("--root"), root(), QStringLiteral("--container"), containerName()}
                          + args);
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::make_pair(process.exitCode(), process.readAllStandardOutput());
    };

    EXPECT_EQ(tool({QStringLiteral("sign-in"), QStringLiteral("_userC")}).first, 0);
    // qWaitFor keeps the event loop running while it waits, which lets the container's
    // notification arrive. It stops at one or more, and the exact count is checked afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notifications >= 1; }, 5000));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(wait(watched->userRecordID({})).recordName, QStringLiteral("_userC"));
    EXPECT_EQ(tool({QStringLiteral("show")}), std::make_pair(0, QByteArray("available _userC\n")));

    EXPECT_EQ(tool({QStringLiteral("sign-out")}).first, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notifications >= 2; }, 5000));
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(wait(watched->accountStatus({})), CloudAccountStatus::noAccount);

    // Both commands lack a user name, so they must fail and leave the signed-out state as it was.
    EXPECT_NE(tool({QStringLiteral("sign-in"), QString()}).first, 0);
    EXPECT_NE(tool({QStringLiteral("set-status"), QStringLiteral("available")}).first, 0);
    EXPECT_EQ(wait(watched->accountStatus({})), CloudAccountStatus::noAccount);
}

TEST_F(CloudTwoProcessTest, TheAccountToolCreatesOwnerOnlyDirectoriesOrReportsWhyNot)
{
    auto signIn = [this](const QString& rootDirectory) {
        QProcess process;
        process.start(QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL),
                      {QStringLiteral("--root"), rootDirectory, QStringLiteral("--container"), containerName(),
                       QStringLiteral("sign-in"), QStringLiteral("_userD")});
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::make_pair(process.exitCode(), process.readAllStandardError());
    };
    // Neither level of this path exists yet, so the tool has to create the service root as well as
    // the container directory.
    const QString fresh = root() + QStringLiteral("/fresh/cloud");
    EXPECT_EQ(signIn(fresh).first, 0);
    for (const QString& directory : {fresh, CloudContainer::directory(containerName(), fresh)}) {
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &status), 0) << directory.toStdString();
        // The mask strips the file type bits and leaves the permissions: 0700 gives access to the
        // owner and nobody else.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << directory.toStdString();
    }
    EXPECT_EQ(CloudAccount::read(CloudContainer::directory(containerName(), fresh) + QStringLiteral("/account.json")),
              (CloudAccount{CloudAccountStatus::available, QStringLiteral("_userD")}));

    // A regular file stands where a directory is needed, so nothing can be created beneath it,
    // whatever rights the user running the test has.
    const QString blocker = root() + QStringLiteral("/plain-file");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto [exitCode, error] = signIn(blocker + QStringLiteral("/cloud"));
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(error.startsWith("pellora-cloud-account: ")) << error.toStdString();
}
#endif
