/*
 * Checks the mapping between enum cases and their raw texts, which a rawNames overload supplies as
 * a table for each enum. One enum sits at namespace level with a table in another order than its
 * declaration; the other is nested in a class. Static assertions cover what must hold at compile
 * time, and the tests cover the QString conversions both ways.
 */
#include "platform/foundation/RawValue.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Declared out of order, with a raw text that is not the case name and one that is not ASCII.
enum class Size { long_, none, short_, medium };

constexpr std::array<RawName<Size>, 4> rawNames(Size)
{
    return {{{Size::none, "none"}, {Size::short_, "short"}, {Size::medium, "mé"}, {Size::long_, "long"}}};
}

class Failure {
public:
    enum class Case { first, second };
    // A friend defined in the class body is found only by argument-dependent lookup. Case is a
    // member of Failure, so a call with a Case reaches it.
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::first, "first"}, {Case::second, "second"}}};
    }
    explicit Failure(Case value) : case_(value) {}
    // Uses the table inside the class that declares it.
    QString caseName() const { return toRaw(case_); }

private:
    Case case_;
};

// The order is that of the table; the declaration would put long_ first.
static_assert(allCases<Size> == std::array{Size::none, Size::short_, Size::medium, Size::long_});
static_assert(rawName(Size::short_) == "short");
// An enum class has int as its fixed underlying type, so casting 17 is well defined although no
// case has that value.
static_assert(rawName(Size(17)).empty());
static_assert(allCases<Failure::Case>.size() == 2);

TEST(RawValueTest, ToRawReadsTheTable)
{
    EXPECT_EQ(toRaw(Size::short_), QStringLiteral("short"));
    EXPECT_EQ(toRaw(Size::medium), QString::fromUtf8("m\u00e9"));
    EXPECT_EQ(toRaw(Size(17)), QString());
    EXPECT_EQ(Failure(Failure::Case::second).caseName(), QStringLiteral("second"));
}

TEST(RawValueTest, FromRawComparesCanonicallyAndCaseSensitively)
{
    // "e" followed by U+0301 is canonically equivalent to U+00E9, so both spellings give medium,
    // while letter case and a leading space still count.
    const struct {
        QString raw;
        std::optional<Size> expected;
    } cases[] = {
        {QStringLiteral("short"), Size::short_},
        {QStringLiteral("long"), Size::long_},
        {QString::fromUtf8("m\u00e9"), Size::medium},
        {QString::fromUtf8("me\u0301"), Size::medium},  // decomposed
        {QStringLiteral("short_"), std::nullopt},       // the case name is not the raw text
        {QStringLiteral("Short"), std::nullopt},
        {QStringLiteral(" short"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromRaw<Size>(c.raw), c.expected) << c.raw.toStdString();
}

TEST(RawValueTest, EveryCaseRoundTrips)
{
    for (const Size value : allCases<Size>)
        EXPECT_EQ(fromRaw<Size>(toRaw(value)), value) << rawName(value);
    for (const Failure::Case value : allCases<Failure::Case>)
        EXPECT_EQ(fromRaw<Failure::Case>(toRaw(value)), value) << rawName(value);
}

}  // namespace
}  // namespace pellora
