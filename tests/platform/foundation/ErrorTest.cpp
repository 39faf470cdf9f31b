#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

TEST(ErrorTest, CancellationIsNamedAndDistinct)
{
    pellora::CancellationError error;
    EXPECT_EQ(error.typeName(), QStringLiteral("CancellationError"));
    EXPECT_EQ(error.caseName(), QStringLiteral("cancelled"));
    EXPECT_STREQ(error.what(), "CancellationError.cancelled");
}
