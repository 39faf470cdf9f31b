/*
 * Checks that failure cases convert to and from their exact names, and that each case maps to the
 * message key shown to the user.
 */
#include "inference/summary/CompanionModelInstallerFailure.h"

#include <gtest/gtest.h>

using namespace pellora;
using Case = CompanionModelInstallerFailure::Case;

TEST(CompanionModelInstallerFailureTest, RawValuesAreTheCaseNames)
{
    EXPECT_EQ(fromRaw<Case>(QStringLiteral("invalidModel")), Case::invalidModel);
    // The comparison is case-sensitive, and an unknown or null string gives no case instead of a
    // default.
    EXPECT_EQ(fromRaw<Case>(QStringLiteral("InvalidModel")), std::nullopt);
    EXPECT_EQ(fromRaw<Case>(QStringLiteral("disk")), std::nullopt);
    EXPECT_EQ(fromRaw<Case>(QString()), std::nullopt);
    // The round trip runs over the whole list of cases, so a case added to that list is covered
    // without a change here.
    for (const Case errorCase : allCases<Case>) {
        EXPECT_EQ(fromRaw<Case>(toRaw(errorCase)), errorCase);
        EXPECT_EQ(CompanionModelInstallerFailure(errorCase).caseName(), toRaw(errorCase));
    }
    EXPECT_EQ(CompanionModelInstallerFailure(Case::network).typeName(), "CompanionModelInstaller.Failure");
}

TEST(CompanionModelInstallerFailureTest, LocalizationKeys)
{
    // Manifest, model and storage failures share one key; lack of space and network trouble have
    // their own.
    const struct {
        Case errorCase;
        const char* key;
    } cases[] = {
        {Case::invalidManifest, "mac.companion.modelInvalid"}, {Case::invalidModel, "mac.companion.modelInvalid"},
        {Case::storage, "mac.companion.modelInvalid"},         {Case::insufficientSpace, "mac.companion.diskFull"},
        {Case::network, "mac.companion.downloadNetwork"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(CompanionModelInstallerFailure::localizationKey(testCase.errorCase), testCase.key);
}
