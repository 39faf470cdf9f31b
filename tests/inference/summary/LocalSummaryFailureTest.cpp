/*
 * Pins the cases of two failure enumerations, their order and the raw texts that convert to and
 * from them. A renamed, reordered or added case makes these tests fail, so such a change has to be
 * made here as well.
 */
#include "inference/summary/LocalSummaryFailure.h"
#include "inference/summary/StructuredOutputFailure.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

TEST(LocalSummaryFailureTest, IsAnErrorNamedByItsCase)
{
    using Case = LocalSummaryFailure::Case;
    const std::array<Case, 5> cases{Case::modelUnavailable, Case::emptyInput, Case::invalidOutput,
                                    Case::generationFailed, Case::busy};
    EXPECT_EQ(allCases<Case>, cases);
    // Runs parallel to cases: the text at index i belongs to the case at index i, so both lists
    // must keep the same order.
    const QStringList names{u"modelUnavailable"_s, u"emptyInput"_s, u"invalidOutput"_s, u"generationFailed"_s,
                            u"busy"_s};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Thrown by its own type but caught as Error, which shows that the type name and case name
        // are available through the base class.
        try {
            throw LocalSummaryFailure(cases[i]);
        } catch (const Error& error) {
            EXPECT_EQ(error.typeName(), u"LocalSummaryFailure"_s);
            EXPECT_EQ(error.caseName(), names[qsizetype(i)]);
            EXPECT_EQ(dynamic_cast<const LocalSummaryFailure&>(error).errorCase(), cases[i]);
        }
        EXPECT_EQ(fromRaw<Case>(names[qsizetype(i)]), cases[i]);
    }
    // The lookup is case-sensitive: "busy" is a case, "Busy" gives nullopt.
    EXPECT_EQ(fromRaw<Case>(u"Busy"_s), std::nullopt);
    EXPECT_EQ(LocalSummaryFailure(Case::busy), LocalSummaryFailure(Case::busy));
    EXPECT_FALSE(LocalSummaryFailure(Case::busy) == LocalSummaryFailure(Case::emptyInput));
}

TEST(LocalSummaryFailureTest, OutputFailuresAreBuiltOnlyFromTheirExactRawTexts)
{
    using Failure = StructuredOutputFailure;
    const std::array<Failure, 6> cases{Failure::notJSON,           Failure::missingSummary,
                                       Failure::summaryRejected,   Failure::paragraphCountOutOfRange,
                                       Failure::categoryNotInList, Failure::tagsOutOfRange};
    EXPECT_EQ(allCases<Failure>, cases);
    EXPECT_EQ(fromRaw<Failure>(u"tagsOutOfRange"_s), Failure::tagsOutOfRange);
    EXPECT_EQ(toRaw(Failure::notJSON), u"notJSON"_s);
    for (const QString& other : {u"TagsOutOfRange"_s, u""_s, u"notJson"_s})
        EXPECT_EQ(fromRaw<Failure>(other), std::nullopt) << other.toStdString();
}
