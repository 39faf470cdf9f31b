/*
 * Runs the account tool as a process against a PostgreSQL test server and checks what it leaves
 * behind: the account file, the stored password and its printed output. The fixture adds an
 * account to the server, and signIn() and tool() run the program with a scratch root and home. The
 * tests then read the file through CloudAccount and the password through CloudServerPasswords, not
 * through the tool alone. Sign-in, sign-out, failed sign-ins and the change to an account without
 * a server are covered.
 */
#include "CloudAccountToolProcess.h"

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/FileSystem.h"
#include "platform/system/CloudServerPasswords.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/PostgresTestServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

// The account tool on a machine of its own, signing a container in to an account of a PostgreSQL
// server the test runs.
class CloudAccountToolTest : public ::testing::Test {
protected:
    static constexpr const char* container = "iCloud.test.accounts";
    // Holds spaces, single quotes and one backslash, so a quoting slip between the input and the
    // server would make the sign-in fail.
    static constexpr const char* password = "correct horse 'battery' \\staple";

    void SetUp() override { address = server.addAccount(QStringLiteral("alice"), password); }

    // The query is appended as it stands and must bring its own question mark, as in
    // "?sslmode=disable".
    QString uri(const QString& query = {}) const
    {
        return QStringLiteral("postgresql://alice@%1:%2/%3%4")
            .arg(address.host, QString::number(address.port), address.database, query);
    }
    QString accountFile() const
    {
        return CloudContainer::directory(QString::fromLatin1(container), root) + u'/' + CloudAccount::fileName();
    }
    // Puts the root and container options ahead of the command, so each call works on the same
    // account file that accountFile() names.
    ToolRun tool(const QStringList& arguments, const QByteArray& input = {}) const
    {
        return home.run(
            QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL),
            QStringList{QStringLiteral("--root"), root, QStringLiteral("--container"), QString::fromLatin1(container)}
                + arguments,
            input);
    }
    // The default input is the right password and a line end; a test of another password or of a
    // password file passes its own.
    ToolRun signIn(const QStringList& options, const QByteArray& input = QByteArray(password) + '\n') const
    {
        return tool(QStringList{QStringLiteral("sign-in"), QStringLiteral("_alice")} + options, input);
    }
    // Opens the store with the paths of the tool's own environment and looks the password up by
    // the server's address, whatever the account file says now.
    std::optional<QByteArray> storedPassword() const
    {
        return CloudServerPasswords::standard(home.paths()).password(address);
    }

    PostgresTestServer server;
    CloudServerAddress address;
    // Must stay ahead of home and root: members are initialised in declaration order, and both
    // build their paths from it. It is also destroyed after them.
    ScratchDirectory scratch;
    ToolHome home{scratch.path() + QStringLiteral("/home")};
    QString root = scratch.path() + QStringLiteral("/cloud");
};

TEST_F(CloudAccountToolTest, SignInChecksThePasswordKeepsItOnTheDeviceAndSignOutForgetsIt)
{
    const ToolRun signedIn = signIn({QStringLiteral("--server"), uri(), QStringLiteral("--ca"), address.caFile});
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.standardError.constData();
    // Both output streams are searched, so a password in an error message would count too.
    EXPECT_FALSE(signedIn.all().contains(password));

    const std::optional<QByteArray> file = FileSystem::readFileIfExists(accountFile());
    ASSERT_TRUE(file);
    // One plain word is searched for, as it would survive any escaping of the quotes and the
    // backslash that hides the whole password from a search.
    EXPECT_FALSE(file->contains("horse"));
    const CloudAccount account = CloudAccount::read(accountFile());
    EXPECT_EQ(account.status, CloudAccountStatus::available);
    EXPECT_EQ(account.userRecordName, QStringLiteral("_alice"));
    ASSERT_TRUE(account.server);
    EXPECT_EQ(account.server->secretAccountName(), address.secretAccountName());
    EXPECT_EQ(account.server->caFile, address.caFile);
    // The URI names no sslmode, so full verification is what the tool settles on by itself.
    EXPECT_EQ(account.server->sslMode, CloudServerAddress::verifyFull());
    EXPECT_EQ(storedPassword(), QByteArray(password));

    const ToolRun shown = tool({QStringLiteral("show")});
    ASSERT_EQ(shown.exitCode, 0) << shown.standardError.constData();
    EXPECT_TRUE(shown.standardOutput.startsWith("available _alice\nserver "));
    EXPECT_TRUE(shown.standardOutput.contains(address.displayName().toUtf8())) << shown.standardOutput.constData();
    EXPECT_FALSE(shown.all().contains("horse"));

    // A container made with the device's password source reaches the account's database.
    {
        CloudContainerOptions options;
        options.rootDirectory = root;
        options.accountPollInterval = std::chrono::milliseconds(0);
        // The account file does not hold the password, so the container has to get it from the
        // device's store through this source.
        options.serverPassword = CloudServerPasswords::standard(home.paths()).source();
        CloudContainer reached(QString::fromLatin1(container), options);
        EXPECT_EQ(awaitTask(reached.accountStatus({})), CloudAccountStatus::available);
        const CloudZoneID zone{QStringLiteral("Reached"), CloudZoneID::defaultOwnerName()};
        // Goes beyond the status: the zone is saved in the account's private database.
        EXPECT_EQ(awaitTask(reached.privateCloudDatabase().saveZone(zone, {})), zone);
    }

    const ToolRun signedOut = tool({QStringLiteral("sign-out")});
    ASSERT_EQ(signedOut.exitCode, 0) << signedOut.standardError.constData();
    EXPECT_EQ(CloudAccount::read(accountFile()), (CloudAccount{CloudAccountStatus::noAccount, {}, std::nullopt}));
    // Looked up by the address kept in the fixture, since the account no longer names a server.
    EXPECT_FALSE(storedPassword());
}

TEST_F(CloudAccountToolTest, ASignInThatFailsLeavesTheAccountAndTheStoreAsTheyWere)
{
    const QString passwordFile = scratch.file(QStringLiteral("password"));
    // The content ends in a newline that is not part of the password; the last check of this test
    // compares without it.
    FileSystem::writeAtomically(passwordFile, "correct horse 'battery' \\staple\n", 0600);
    struct Case {
        const char* name;
        QStringList options;
        QByteArray input;
        int exitCode;
    };
    // The two cases whose options are wrong in themselves, a password file without a server and a
    // repeated --server, expect 64; the others expect 1. Each case breaks one thing, for example
    // the right password with no --ca, so that the refusal can be put down to it.
    const std::vector<Case> cases{
        {.name = "wrong password",
         .options = {QStringLiteral("--server"), uri(), QStringLiteral("--ca"), address.caFile},
         .input = "wrong horse\n",
         .exitCode = 1},
        {.name = "empty password",
         .options = {QStringLiteral("--server"), uri(), QStringLiteral("--ca"), address.caFile},
         .input = "\n",
         .exitCode = 1},
        {.name = "a password in the URI",
         .options = {QStringLiteral("--server"),
                     QStringLiteral("postgresql://alice:uriSecret@%1:%2/pellora").arg(address.host).arg(address.port)},
         .input = "x\n",
         .exitCode = 1},
        {.name = "no CA file",
         .options = {QStringLiteral("--server"), uri(), QStringLiteral("--ca"), scratch.file(QStringLiteral("none"))},
         .input = "x\n",
         .exitCode = 1},
        {.name = "a CA for a plain connection",
         .options = {QStringLiteral("--server"), uri(QStringLiteral("?sslmode=disable")), QStringLiteral("--ca"),
                     address.caFile},
         .input = "x\n",
         .exitCode = 1},
        {.name = "the system's trust for a test CA",
         .options = {QStringLiteral("--server"), uri()},
         .input = QByteArray(password) + '\n',
         .exitCode = 1},
        {.name = "a password file without a server",
         .options = {QStringLiteral("--password-file"), passwordFile},
         .input = {},
         .exitCode = 64},
        {.name = "--server twice",
         .options = {QStringLiteral("--server"), uri(), QStringLiteral("--server"), uri()},
         .input = {},
         .exitCode = 64},
    };
    // Signed in without a server first: a failed sign-in keeps that account.
    ASSERT_EQ(tool({QStringLiteral("sign-in"), QStringLiteral("_before")}).exitCode, 0);
    // Taken once, before the loop, so each case is compared with the bytes of the _before account
    // and not with what an earlier case left.
    const std::optional<QByteArray> before = FileSystem::readFileIfExists(accountFile());
    for (const Case& c : cases) {
        const ToolRun run = signIn(c.options, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.all().constData();
        // Matches a piece of the right password and of the wrong one, "wrong horse"; the secret
        // inside the URI has its own check below.
        EXPECT_FALSE(run.all().contains("horse")) << c.name;
        EXPECT_FALSE(run.all().contains("uriSecret")) << c.name;
        EXPECT_EQ(FileSystem::readFileIfExists(accountFile()), before) << c.name;
        // The _before account has no server and stored no password for this address, so a password
        // found here would come from a failed attempt.
        EXPECT_FALSE(storedPassword()) << c.name;
    }

    // The password file works where standard input does.
    const ToolRun fromFile = signIn({QStringLiteral("--server"), uri(), QStringLiteral("--ca"), address.caFile,
                                     QStringLiteral("--password-file"), passwordFile},
                                    {});
    // The input was empty, so the password can only have come from the file.
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.standardError.constData();
    EXPECT_EQ(storedPassword(), QByteArray(password));
}

TEST_F(CloudAccountToolTest, ASignInWithoutAServerReplacesTheServerAccountAndItsPassword)
{
    ASSERT_EQ(signIn({QStringLiteral("--server"), uri(), QStringLiteral("--ca"), address.caFile}).exitCode, 0);
    // Without this the later check for a missing password would pass even if none had ever been
    // stored.
    ASSERT_TRUE(storedPassword());
    // Goes through tool() and not signIn(), so no password is given on the input.
    const ToolRun local = tool({QStringLiteral("sign-in"), QStringLiteral("_local")});
    ASSERT_EQ(local.exitCode, 0) << local.standardError.constData();
    EXPECT_TRUE(local.standardOutput.isEmpty());
    EXPECT_EQ(CloudAccount::read(accountFile()),
              (CloudAccount{CloudAccountStatus::available, QStringLiteral("_local"), std::nullopt}));
    EXPECT_FALSE(storedPassword());
    // Compared whole: an account without a server prints no server line.
    EXPECT_EQ(tool({QStringLiteral("show")}).standardOutput, QByteArray("available _local\n"));
}

}  // namespace
}  // namespace pellora::test
