/*
 * Pins the rules that turn a bookmark URL into a key for comparing pages, mostly through a table
 * of inputs and expected keys fed to one parameterised test. A separate test shows differently
 * written links to one page meeting in the same key. The remaining tests check the app group
 * constants and the range of the capture feature bits.
 */
#include "PelloraShareCore/AppGroupConstants.h"
#include "PelloraShareCore/BookmarkURLIdentity.h"
#include "PelloraShareCore/SharedCaptureFeatures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

struct IdentityCase {
    const char* input;
    const char* key;
};

class BookmarkURLIdentityTest : public testing::TestWithParam<IdentityCase> {};

// Input without a web scheme, or with a space in the host, is not normalised beyond trimming:
// "Example.com/Path" keeps its capitals. Blank input gives an empty key.
TEST_P(BookmarkURLIdentityTest, Normalizes)
{
    EXPECT_EQ(BookmarkURLIdentity::normalize(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().key));
}

// Scheme and host are lower-cased, the path keeps its case, and the fragment goes. One trailing
// slash is dropped, so "/a//" becomes "/a/", but the root keeps its slash. Names starting with
// "utm_" and exactly "fbclid" are removed in any case, while "utm" and "fbclid2" stay. The rest is
// sorted by name, then by value as text, so "x=10" precedes "x=2"; "k" and "k=" tie and keep their
// order.
INSTANTIATE_TEST_SUITE_P(Cases, BookmarkURLIdentityTest, testing::Values(
    IdentityCase{"HTTPS://Example.COM/Some/Path/#Top", "https://example.com/Some/Path"},
    IdentityCase{"https://example.com", "https://example.com/"},
    IdentityCase{"https://example.com/", "https://example.com/"},
    IdentityCase{"https://example.com/a//", "https://example.com/a/"},
    IdentityCase{"https://example.com//", "https://example.com/"},
    IdentityCase{"https://example.com/a?utm_source=x&UTM_Campaign=y&FBCLID=z", "https://example.com/a"},
    IdentityCase{"https://example.com/a?", "https://example.com/a"},
    IdentityCase{"https://example.com/a?utm=1&fbclid2=2", "https://example.com/a?fbclid2=2&utm=1"},
    IdentityCase{"https://example.com/?b=2&A=1&a=3", "https://example.com/?A=1&a=3&b=2"},
    IdentityCase{"https://example.com/?x=2&x=10", "https://example.com/?x=10&x=2"},
    IdentityCase{"https://example.com/?k&k=", "https://example.com/?k&k="},
    IdentityCase{"https://example.com/?k=&k", "https://example.com/?k=&k"},
    IdentityCase{"https://example.com/?q=a%26b", "https://example.com/?q=a%26b"},
    IdentityCase{"https://example.com:443/x", "https://example.com:443/x"},
    IdentityCase{"  \n https://example.com/x \t\n", "https://example.com/x"},
    IdentityCase{"Example.com/Path", "Example.com/Path"},
    IdentityCase{"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
    IdentityCase{"https://exa mple.com/", "https://exa mple.com/"},
    IdentityCase{"   ", ""},
    IdentityCase{"", ""}));

TEST(BookmarkURLIdentityTest, SamePageGivesSameKey)
{
    const QString key = BookmarkURLIdentity::normalize(QStringLiteral("https://news.example.org/story?id=7&ref=home"));
    // Trimming, lower-casing, dropping the slash, the utm_medium parameter and the fragment, then
    // sorting id before ref, leads to the same key.
    EXPECT_EQ(BookmarkURLIdentity::normalize(QStringLiteral(" HTTPS://NEWS.example.org/story/?ref=home&utm_medium=social&id=7#c ")), key);
    EXPECT_NE(BookmarkURLIdentity::normalize(QStringLiteral("https://news.example.org/other?id=7&ref=home")), key);
}

TEST(AppGroupConstantsTest, StoreNameAndGroup)
{
    EXPECT_STREQ(AppGroupConstants::storeName, "Pellora.store");
    EXPECT_FALSE(AppGroupConstants::appGroupIdentifier().isEmpty());
}

TEST(SharedCaptureFeaturesTest, ValidBitsAreTheFiveMembers)
{
    EXPECT_TRUE(SharedCaptureFeatures::isValidRawValue(0));
    // Five bits add up to 1+2+4+8+16 = 31, so 32 is the first value out of range.
    EXPECT_TRUE(SharedCaptureFeatures::isValidRawValue(31));
    EXPECT_FALSE(SharedCaptureFeatures::isValidRawValue(32));
    EXPECT_FALSE(SharedCaptureFeatures::isValidRawValue(-1));
    EXPECT_FALSE(SharedCaptureFeatures::isValidRawValue(std::numeric_limits<qint64>::min()));
    EXPECT_EQ(SharedCaptureFeatures::sanitizedRawValue(17), 17);
    // An invalid value is discarded whole: masking -1 with the valid bits would give 31, not 0.
    EXPECT_EQ(SharedCaptureFeatures::sanitizedRawValue(-1), 0);
}

}  // namespace
}  // namespace pellora
