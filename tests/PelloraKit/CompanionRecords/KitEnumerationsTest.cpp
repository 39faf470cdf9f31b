/*
 * Checks that enumeration values and their stored texts convert both ways, with the text equal to
 * the case name and unknown text giving no value.
 */
#include "PelloraKit/CompanionRecords/CompanionJobState.h"
#include "PelloraKit/Diagnostics/ExtractionQuality.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(KitEnumerationsTest, RawTextsEqualCaseNamesAndUnknownTextIsAbsent)
{
    // Going to text and back catches two states that share a text.
    for (auto state : {CompanionJobState::queued, CompanionJobState::running, CompanionJobState::completed,
                       CompanionJobState::failed, CompanionJobState::cancelled, CompanionJobState::expired})
        EXPECT_EQ(fromRaw<CompanionJobState>(toRaw(state)), state);
    EXPECT_EQ(toRaw(CompanionJobState::cancelled), QStringLiteral("cancelled"));
    EXPECT_EQ(fromRaw<ContentProcessingProfile>(QStringLiteral("incompleteBlurb")),
              ContentProcessingProfile::incompleteBlurb);
    EXPECT_EQ(toRaw(ContentProcessingProfile::conciseBulletin), QStringLiteral("conciseBulletin"));
    EXPECT_EQ(toRaw(ExtractionQuality::insufficient), QStringLiteral("insufficient"));
    // Text that matches no case exactly, a null string included, gives an absent value and neither
    // a default nor an exception. Callers can thus tell unknown stored text from a real case.
    EXPECT_FALSE(fromRaw<ContentProcessingProfile>(QStringLiteral("StandardArticle")));
    EXPECT_FALSE(fromRaw<ExtractionQuality>(QString()));
    EXPECT_FALSE(fromRaw<CompanionJobState>(QStringLiteral("done")));
}

}  // namespace
}  // namespace pellora
