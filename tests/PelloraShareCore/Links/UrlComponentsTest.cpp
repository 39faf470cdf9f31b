/*
 * Checks how a relative reference is resolved against a base URL, both through the text call
 * resolve and through parse followed by resolved. The first test runs a table against one base;
 * the second covers user, port, escapes and the inputs that give no result.
 */
#include "PelloraShareCore/Links/UrlComponents.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(UrlComponentsTest, ResolvesTheReferenceExamplesOfTheStandard)
{
    // A reference's path replaces what follows the base's last slash, here d;p, so g gives /b/c/g.
    // An empty path keeps d;p, and also the query q unless the reference brings its own.
    const QString base = QStringLiteral("http://a/b/c/d;p?q");
    // Dot segments count in the path only: g;x=1/../y gives /b/c/y, but g?y/../x keeps its query
    // as written. Surplus steps up stop at the root, so ../../../g gives /g although /b/c/ has
    // just two levels. In the last row the scheme alone makes http:g absolute, even though the
    // base has the same one.
    const std::pair<const char*, const char*> cases[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(UrlComponents::resolve(QString::fromLatin1(reference), base), QString::fromLatin1(expected))
            << reference;
    }
}

TEST(UrlComponentsTest, ResolutionKeepsEscapesAndRefusesWhatDoesNotParse)
{
    const QString base = QStringLiteral("https://user@news.example:8443/pickup/123");
    EXPECT_EQ(UrlComponents::resolve(u"/articles/%E3%81%82?x=1", base),
              QStringLiteral("https://user@news.example:8443/articles/%E3%81%82?x=1"));
    // The base has a host but no path, so a slash must be put in, or the number would run into the
    // host name.
    EXPECT_EQ(UrlComponents::resolve(u"456", QStringLiteral("https://news.example")),
              QStringLiteral("https://news.example/456"));
    // A raw space makes the reference unparsable, and a base without a scheme cannot make anything
    // absolute.
    EXPECT_EQ(UrlComponents::resolve(u"a b", base), std::nullopt);
    EXPECT_EQ(UrlComponents::resolve(u"g", u"/relative/base"), std::nullopt);

    const auto resolved = UrlComponents::parse(u"../x%2Fy")->resolved(*UrlComponents::parse(base));
    ASSERT_TRUE(resolved);
    // The step up leads from /pickup/ to the root. The escaped slash stays data here, while path()
    // decodes it and can no longer tell it from a separator.
    EXPECT_EQ(resolved->percentEncodedPath, QStringLiteral("/x%2Fy"));
    EXPECT_EQ(resolved->path(), QStringLiteral("/x/y"));
}

}  // namespace
}  // namespace pellora
