/*
 * Exercises a secret store that keeps items as files in a private directory and ties them to the
 * contents of a machine ID file. Tests reach the same secrets through separately built store
 * objects, and in one case through separate processes, so what they see has to come from disk.
 * Lookups tell "not found" from "failed", and adding never overwrites an existing item.
 */
#include "platform/system/FileDeviceSecretStore.h"

#include "platform/foundation/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora {
namespace {

using Lookup = DeviceSecretStore::LookupStatus;
using Add = DeviceSecretStore::AddStatus;

struct SecretFixture : ::testing::Test {
    test::ScratchDirectory scratch;
    QString machineId = scratch.file(QStringLiteral("machine-id"));
    DeviceSecretItem item{QStringLiteral("svc"), QStringLiteral("anchor"), QStringLiteral("group")};
    // A usable machine ID must be in place before each test, since without one both lookup and add
    // fail.
    void SetUp() override { FileSystem::writeAtomically(machineId, "abc123\n"); }
    // Each call builds a new object over the same directory and machine ID file, so nothing can be
    // carried over in memory.
    FileDeviceSecretStore store() const
    {
        return FileDeviceSecretStore(scratch.file(QStringLiteral("secrets")), machineId);
    }
};

TEST_F(SecretFixture, AddOnceThenFindAndDuplicate)
{
    FileDeviceSecretStore secrets = store();
    EXPECT_EQ(secrets.lookup(item).status, Lookup::notFound);
    EXPECT_EQ(secrets.add(item, "first"), Add::added);
    EXPECT_EQ(secrets.add(item, "second"), Add::duplicate);
    const auto found = secrets.lookup(item);
    EXPECT_EQ(found.status, Lookup::found);
    EXPECT_EQ(found.data, QByteArray("first"));

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(*secrets.filePath(item)).constData(), &status), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions to compare.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(secrets.directory()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(QDir(secrets.directory()).entryList(QDir::Files).size(), 1);  // no temporary left behind

    // The access group is part of an item's identity: the same service and account under another
    // group is a different item.
    EXPECT_EQ(secrets.lookup({item.service, item.account, QStringLiteral("other")}).status, Lookup::notFound);
}

TEST_F(SecretFixture, BoundToTheMachineId)
{
    ASSERT_EQ(store().add(item, "secret"), Add::added);
    // With a different ID the secret is simply not found, as on a machine that never had it. An ID
    // file holding just a newline counts as having no ID, which is a failure instead.
    FileSystem::writeAtomically(machineId, "another-machine\n");
    EXPECT_EQ(store().lookup(item).status, Lookup::notFound);
    FileSystem::writeAtomically(machineId, "\n");
    EXPECT_EQ(store().lookup(item).status, Lookup::failed);
    EXPECT_EQ(store().add(item, "x"), Add::failed);
}

TEST_F(SecretFixture, RefusesFilesOthersCouldReadOrThatAreLinks)
{
    FileDeviceSecretStore secrets = store();
    ASSERT_EQ(secrets.add(item, "secret"), Add::added);
    const QByteArray path = QFile::encodeName(*secrets.filePath(item));
    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    EXPECT_EQ(secrets.lookup(item).status, Lookup::failed);
    // The link needs the name free. Its target gets mode 0600, so the refusal must come from the
    // link itself and not from loose permissions.
    ASSERT_EQ(::unlink(path.constData()), 0);
    FileSystem::writeAtomically(scratch.file(QStringLiteral("elsewhere")), "planted", 0600);
    ASSERT_EQ(::symlink(QFile::encodeName(scratch.file(QStringLiteral("elsewhere"))).constData(), path.constData()), 0);
    EXPECT_EQ(secrets.lookup(item).status, Lookup::failed);
}

TEST_F(SecretFixture, ConcurrentAddsAgreeOnOneSecret)
{
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        // Real processes share no locks or memory, so the adds can meet in the file system alone.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FileDeviceSecretStore secrets = store();
            // The exit code carries the result to the parent: 0 for added, 1 for duplicate, 2 for
            // failed. Leaving through _exit skips destructors and the rest of the test run in the
            // child, which would otherwise go on as a second test runner.
            const Add result = secrets.add(item, QByteArray::number(i));
            ::_exit(result == Add::failed ? 2 : result == Add::added ? 0 : 1);
        }
        children.push_back(pid);
    }
    int added = 0;
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 2);
        added += WEXITSTATUS(status) == 0;
    }
    // With four children, one exits with 0 and three with 1. Two winners would mean that processes
    // disagree about the secret.
    EXPECT_EQ(added, 1);
    EXPECT_EQ(store().lookup(item).status, Lookup::found);
}

}  // namespace
}  // namespace pellora
