/*
 * Checks how base directories are derived from environment variables and how temporary directories
 * are created. The first test only compares path strings, so its directories need not exist. The
 * second works on real directories inside a scratch folder and reads their modes back from the
 * file system.
 */
#include "platform/foundation/StandardPaths.h"

#include "BuildInfo.h"
#include "platform/foundation/FileSystemError.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pellora;

namespace {

// Gives the permission bits together with setuid, setgid and sticky; the mask drops the file type.
// lstat does not follow a symbolic link, so a link in place of a directory shows its own mode. If
// the call fails, the zeroed struct gives 0, which cannot pass for 0700.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// Builds an environment from the given pairs alone, so variables set on the machine running the
// tests have no influence.
QProcessEnvironment environment(std::initializer_list<std::pair<const char*, const char*>> values)
{
    QProcessEnvironment env;
    for (const auto& [name, value] : values)
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return env;
}

}  // namespace

TEST(StandardPathsTest, BaseDirectoriesFollowTheXdgRules)
{
    // The group directory lies beside the application's own under the data home, but is named by
    // the build's identifier.
    const QString group = QString::fromUtf8(BuildInfo::appGroupIdentifier);
    const struct {
        QProcessEnvironment env;
        QString applicationSupport, configuration, caches, state, appGroup, temporaryBase;
    } cases[] = {
        {environment({{"HOME", "/home/u"}}), "/home/u/.local/share/pellora", "/home/u/.config/pellora",
         "/home/u/.cache/pellora", "/home/u/.local/state/pellora", "/home/u/.local/share/" + group, "/tmp"},
        {environment({{"HOME", "/home/u"},
                      {"XDG_DATA_HOME", "/d"},
                      {"XDG_CONFIG_HOME", "/c"},
                      {"XDG_CACHE_HOME", "/k"},
                      {"XDG_STATE_HOME", "/s"},
                      {"TMPDIR", "/t"}}),
         "/d/pellora", "/c/pellora", "/k/pellora", "/s/pellora", "/d/" + group, "/t"},
        // Relative values do not count.
        {environment({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"TMPDIR", "tmp"}}),
         "/home/u/.local/share/pellora", "/home/u/.config/pellora", "/home/u/.cache/pellora",
         "/home/u/.local/state/pellora", "/home/u/.local/share/" + group, "/tmp"},
    };
    for (const auto& c : cases) {
        const StandardPaths paths = StandardPaths::fromEnvironment(c.env);
        EXPECT_EQ(paths.applicationSupport(), c.applicationSupport);
        EXPECT_EQ(paths.configuration(), c.configuration);
        EXPECT_EQ(paths.caches(), c.caches);
        EXPECT_EQ(paths.state(), c.state);
        EXPECT_EQ(paths.appGroupContainer(), c.appGroup);
        EXPECT_EQ(paths.bases().temporaryDirectory, c.temporaryBase);
    }
    // With no HOME to build on, the data home must still be an absolute path; its exact value is
    // left open.
    EXPECT_TRUE(StandardPaths::fromEnvironment(QProcessEnvironment()).bases().dataHome.startsWith('/'));
}

TEST(StandardPathsTest, TemporaryDirectoriesArePrivate)
{
    test::ScratchDirectory scratch;
    QDir().mkdir(scratch.file("runtime"));
    QDir().mkdir(scratch.file("tmp"));
    // The mode mkdir gives depends on the umask, so owner-only access is set explicitly.
    QFile::setPermissions(scratch.file("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    StandardPaths::Bases bases;
    bases.runtimeDirectory = scratch.file("runtime");
    bases.temporaryDirectory = scratch.file("tmp");
    const QString inRuntime = StandardPaths(bases).temporaryDirectory();
    EXPECT_EQ(inRuntime, scratch.file("runtime/pellora"));
    EXPECT_EQ(modeOf(inRuntime), 0700u);

    // A runtime directory that others may enter is not used; the shared base gets a random name,
    // the same one for the rest of the process.
    for (const QString& runtime : {scratch.file("tmp"), QString()}) {
        bases.runtimeDirectory = runtime;
        const QString shared = StandardPaths(bases).temporaryDirectory();
        EXPECT_TRUE(shared.startsWith(scratch.file("tmp/pellora-"))) << shared.toStdString();
        // The bare prefix would pass the check above, so this one demands that something follows
        // it.
        EXPECT_NE(shared, scratch.file("tmp/pellora-"));
        EXPECT_EQ(modeOf(shared), 0700u);
        // A new object built from the same bases gives the same path, so the random name cannot be
        // held in the object.
        EXPECT_EQ(StandardPaths(bases).temporaryDirectory(), shared);
    }

    // The bases still carry the empty runtime directory of the last round, which leaves only the
    // shared base.
    const StandardPaths paths(bases);
    const QString first = paths.makeTemporaryDirectory("pellora-diagnostics-");
    const QString second = paths.makeTemporaryDirectory("pellora-diagnostics-");
    // The same prefix twice must give two directories, so callers need not choose unique names.
    EXPECT_NE(first, second);
    EXPECT_EQ(modeOf(first), 0700u);
    // A prefix that climbs to the parent directory is refused with an exception.
    EXPECT_THROW(paths.makeTemporaryDirectory("../escape-"), FileSystemError);
}
