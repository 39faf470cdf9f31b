#include "platform/foundation/SecureRandom.h"

#include <gtest/gtest.h>

#include <set>

using namespace pellora;

TEST(SecureRandomTest, BytesHaveTheAskedLengthAndDiffer)
{
    for (qsizetype count : {0, 1, 3, 4, 5, 32, 1001})
        EXPECT_EQ(SecureRandom::bytes(count).size(), count);
    EXPECT_NE(SecureRandom::bytes(32), SecureRandom::bytes(32));
    EXPECT_NE(SecureRandom::uint64(), SecureRandom::uint64());
}

TEST(SecureRandomTest, UniformStaysInRangeAndReachesEveryValue)
{
    EXPECT_EQ(SecureRandom::uniform(1), 0u);
    std::set<quint32> seen;
    for (int i = 0; i < 2000; ++i) {
        const quint32 value = SecureRandom::uniform(31);
        ASSERT_LT(value, 31u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 31u);
    for (int i = 0; i < 100; ++i)
        ASSERT_LT(SecureRandom::uniform(0x80000001u), 0x80000001u);
}
