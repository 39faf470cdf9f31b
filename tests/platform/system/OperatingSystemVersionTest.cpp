/*
 * Checks how version text is turned into three numbers and back.
 */
#include "platform/system/OperatingSystemVersion.h"

#include <gtest/gtest.h>

using namespace pellora;

TEST(OperatingSystemVersionTest, ParsesUpToThreeNumericParts)
{
    // Each part counts up to its first non-digit, so "12.4-beta.7" gives 12, 4, 7. A part with no
    // leading digit ends the parse, so "12.x.3" gives 12, 0, 0. Too large a number is capped at
    // the int maximum and the next part is still read.
    const struct {
        const char* text;
        OperatingSystemVersion version;
    } cases[] = {
        {"12", {12, 0, 0}},
        {"22.04", {22, 4, 0}},
        {"26.1.0", {26, 1, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"trixie", {0, 0, 0}},
        {"12.x.3", {12, 0, 0}},
        {"12.4-beta.7", {12, 4, 7}},
        {"3rc1.2", {3, 2, 0}},
        {"12.", {12, 0, 0}},
        {"99999999999999.1", {2147483647, 1, 0}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(OperatingSystemVersion::parse(QString::fromUtf8(testCase.text)), testCase.version) << testCase.text;
    EXPECT_EQ((OperatingSystemVersion{12, 0, 0}).text(), "12.0.0");
}
