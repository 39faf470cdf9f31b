/*
 * Tests an error template that pairs an enum case with a name table and, if asked, with a detail
 * value. Three small subclasses supply what the template leaves open: a type name, a longer
 * description, or a payload with its own equality. The tests build them directly, without
 * throwing, then check the text they form and what counts as equal.
 */
#include "platform/foundation/CaseError.h"

#include <QSet>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pellora;

enum class SampleCase { first, second };
// The unnamed parameter exists to pick this overload by enum type. The template's header is
// included before this function, so template code can reach it only by argument-dependent lookup,
// which needs it in the namespace of SampleCase.
constexpr std::array<RawName<SampleCase>, 2> rawNames(SampleCase)
{
    return {{{SampleCase::first, "first"}, {SampleCase::second, "second"}}};
}

class PlainError final : public CaseError<SampleCase> {
public:
    using CaseError::CaseError;
    QString typeName() const override { return QStringLiteral("PlainError"); }
};

class DetailedError final : public CaseError<SampleCase, std::string> {
public:
    using CaseError::CaseError;
    QString typeName() const override { return QStringLiteral("DetailedError"); }
    QString debugDescription() const override { return describedWithDetail(); }
};

// A payload of its own and the equality that goes with it, as a retry delay.
class PayloadError final : public CaseError<SampleCase> {
public:
    PayloadError(Case errorCase, int payload) : CaseError(errorCase), payload_(payload) {}
    QString typeName() const override { return QStringLiteral("PayloadError"); }
    // Compares the payload as well as the case. Without this overload, errors with payloads 2 and
    // 3 and the same case would compare equal through the base.
    friend bool operator==(const PayloadError& a, const PayloadError& b)
    {
        return a.errorCase() == b.errorCase() && a.payload_ == b.payload_;
    }

private:
    int payload_;
};

TEST(CaseErrorTest, NamesItsCaseFromTheTable)
{
    const PlainError plain(SampleCase::second);
    EXPECT_EQ(plain.errorCase(), PlainError::Case::second);
    EXPECT_EQ(plain.caseName(), QStringLiteral("second"));
    // The text joins typeName() and the case name with a dot. typeName() is virtual, so a base
    // constructor could not reach the override to build it.
    EXPECT_STREQ(plain.what(), "PlainError.second");

    const DetailedError detailed(SampleCase::first, "line 3: ünexpected");
    EXPECT_EQ(detailed.detail(), "line 3: ünexpected");
    // The narrow detail string must be decoded as UTF-8 for the ü to survive in a QString.
    EXPECT_EQ(detailed.debugDescription(), QStringLiteral("DetailedError.first: line 3: ünexpected"));
}

TEST(CaseErrorTest, EqualityTakesTheDetailAndASubclassPayload)
{
    EXPECT_EQ(PlainError(SampleCase::first), PlainError(SampleCase::first));
    EXPECT_NE(PlainError(SampleCase::first), PlainError(SampleCase::second));
    // An error also compares directly with a bare enumerator, with no second error object built by
    // the caller.
    EXPECT_TRUE(PlainError(SampleCase::first) == SampleCase::first);
    // Equal errors must hash alike too, or the set would keep both.
    EXPECT_EQ(QSet<PlainError>({PlainError(SampleCase::first), PlainError(SampleCase::first)}).size(), 1);

    EXPECT_EQ(DetailedError(SampleCase::first, "a"), DetailedError(SampleCase::first, "a"));
    EXPECT_NE(DetailedError(SampleCase::first, "a"), DetailedError(SampleCase::first, "b"));

    // The subclass's own equality wins over the case-only one of the template.
    EXPECT_EQ(PayloadError(SampleCase::first, 2), PayloadError(SampleCase::first, 2));
    EXPECT_NE(PayloadError(SampleCase::first, 2), PayloadError(SampleCase::first, 3));
}

}  // namespace
