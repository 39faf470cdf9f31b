/*
 * Checks that the system version is read from the VERSION_ID line of an os-release file, with a
 * second file as fallback. One provider is kept through the whole second test while the files
 * change under it, so each step shows that nothing is cached.
 */
#include "platform/system/OsReleaseVersionProvider.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pellora;
using namespace pellora::test;

namespace {

void write(const QString& path, const QByteArray& data)
{
    // Closed and flushed when the helper returns, before the next query reads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

}  // namespace

TEST(OsReleaseVersionProviderTest, VersionIDValueForms)
{
    EXPECT_EQ(OsReleaseVersionProvider::versionID("NAME=\"Debian\"\nVERSION_ID=\"12\"\n"), "12");
    EXPECT_EQ(OsReleaseVersionProvider::versionID("VERSION_ID=22.04"), "22.04");
    EXPECT_EQ(OsReleaseVersionProvider::versionID("VERSION_ID='3.18'\n"), "3.18");
    // The key must match in full: VERSION is not VERSION_ID, and a commented line does not count.
    EXPECT_EQ(OsReleaseVersionProvider::versionID("VERSION=\"12 (bookworm)\"\n"), std::nullopt);
    EXPECT_EQ(OsReleaseVersionProvider::versionID("# VERSION_ID=1\n"), std::nullopt);
}

TEST(OsReleaseVersionProviderTest, ReadsTheFirstReadableFileOnEveryCall)
{
    ScratchDirectory scratch;
    // The order of the arguments is the order of preference. Neither file exists yet, which gives
    // version zero rather than an error.
    const OsReleaseVersionProvider provider(scratch.file("etc-os-release"), scratch.file("lib-os-release"));
    EXPECT_EQ(provider.currentVersion(), (OperatingSystemVersion{0, 0, 0}));

    write(scratch.file("lib-os-release"), "ID=debian\nVERSION_ID=\"11\"\n");
    EXPECT_EQ(provider.currentVersion(), (OperatingSystemVersion{11, 0, 0}));

    write(scratch.file("etc-os-release"), "ID=debian\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(provider.currentVersion(), (OperatingSystemVersion{12, 0, 0}));
    EXPECT_EQ(provider.currentVersion().text(), "12.0.0");

    write(scratch.file("etc-os-release"), "ID=ubuntu\nVERSION_ID=\"22.04\"\n");
    EXPECT_EQ(provider.currentVersion(), (OperatingSystemVersion{22, 4, 0}));

    // The first file decides, even without a version.
    write(scratch.file("etc-os-release"), "ID=arch\n");
    EXPECT_EQ(provider.currentVersion(), (OperatingSystemVersion{0, 0, 0}));

    // One byte over the limit makes the first file count as unreadable, so the second one answers
    // with 11. That differs from the step above, where a readable file without a version stops the
    // search.
    write(scratch.file("etc-os-release"), QByteArray(OsReleaseVersionProvider::maximumFileBytes + 1, '\n'));
    EXPECT_EQ(provider.currentVersion(), (OperatingSystemVersion{11, 0, 0}));
}
