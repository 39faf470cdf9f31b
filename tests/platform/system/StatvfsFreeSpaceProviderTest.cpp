/*
 * Compares the reported free space with a direct statvfs call on the same directory, and checks
 * that a missing path throws instead of returning a number.
 */
#include "platform/system/StatvfsFreeSpaceProvider.h"

#include "platform/foundation/FileSystemError.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

using namespace pellora;

TEST(StatvfsFreeSpaceProviderTest, AvailableBlocksTimesFragmentSize)
{
    test::ScratchDirectory scratch;
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(QFile::encodeName(scratch.path()).constData(), &volume), 0);
    const std::optional<qint64> bytes = StatvfsFreeSpaceProvider().availableBytes(scratch.path());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GE(*bytes, 0);
    // Others write on the same volume meanwhile: close, not equal.
    const double expected = double(volume.f_bavail) * double(volume.f_frsize);
    // The two readings are taken one after the other, so they may differ by up to 1 GiB.
    EXPECT_NEAR(double(*bytes), expected, 1024.0 * 1024.0 * 1024.0);

    try {
        StatvfsFreeSpaceProvider().availableBytes(scratch.file("missing/deeper"));
        // Reached when nothing was thrown, which would otherwise pass unnoticed.
        FAIL();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorCase(), FileSystemError::Case::noSuchFile);
    }
}
