/*
 * Checks how the platform's verdict on its language model is translated into the engine's own
 * availability cases, and that these cases convert to and from their raw texts.
 */
#include "inference/summary/SystemModelAvailability.h"

#include "platform/languagemodel/LanguageModelAvailability.h"

#include <gtest/gtest.h>

using namespace pellora;

TEST(SystemModelAvailabilityTest, TheSystemsVerdictTranslated)
{
    using Reason = LanguageModelAvailability::UnavailableReason;
    EXPECT_EQ(systemModelAvailability(LanguageModelAvailability::available()), SystemModelAvailability::available);
    EXPECT_EQ(systemModelAvailability(LanguageModelAvailability::unavailable(Reason::deviceNotEligible)),
              SystemModelAvailability::notEligible);
    EXPECT_EQ(systemModelAvailability(LanguageModelAvailability::unavailable(Reason::notEnabled)),
              SystemModelAvailability::notEnabled);
    EXPECT_EQ(systemModelAvailability(LanguageModelAvailability::unavailable(Reason::modelNotReady)),
              SystemModelAvailability::notReady);
    // The catch-all reason maps to the general case, not to one of the three specific ones.
    EXPECT_EQ(systemModelAvailability(LanguageModelAvailability::unavailable(Reason::other)),
              SystemModelAvailability::unavailable);
}

TEST(SystemModelAvailabilityTest, RawTextsAreTheCaseNames)
{
    const auto cases = allCases<SystemModelAvailability>;
    // The count guards the indices below and makes a newly added case fail here until the test is
    // extended.
    ASSERT_EQ(cases.size(), 5u);
    EXPECT_EQ(toRaw(cases[0]), QStringLiteral("available"));
    EXPECT_EQ(toRaw(cases[4]), QStringLiteral("unavailable"));
    EXPECT_EQ(fromRaw<SystemModelAvailability>(QStringLiteral("notReady")), SystemModelAvailability::notReady);
    // The lookup is case-sensitive, and a text that matches no case, such as a null string, gives
    // no value instead of a default.
    EXPECT_EQ(fromRaw<SystemModelAvailability>(QStringLiteral("NotReady")), std::nullopt);
    EXPECT_EQ(fromRaw<SystemModelAvailability>(QString()), std::nullopt);
}
