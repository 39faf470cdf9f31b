/*
 * Checks how a link's text becomes a key under which variants of one address compare equal. A
 * table pairs inputs with exact keys, and two further tests compare whole links and the order of
 * query values. Together they fix the rules: scheme and host lose their case, the fragment and
 * tracking parameters go, query items are sorted, and one trailing slash is cut from the path.
 * Text that cannot be taken apart as a link with a host comes back only trimmed.
 */
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

struct IdentityCase {
    const char* input;
    const char* key;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// IdentityCase. Without it a failing case would be shown as the raw bytes of two pointers.
void PrintTo(const IdentityCase& c, std::ostream* os)
{
    *os << c.input;
}

// Each row of the table runs as a test of its own, so one wrong key does not hide the others.
class BookmarkURLIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(BookmarkURLIdentityTest, Normalizes)
{
    // Decoding as UTF-8 matters for the row with a literal é, whose key must hold the escape
    // %C3%A9.
    EXPECT_EQ(BookmarkURLIdentity::normalize(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().key))
        << GetParam().input;
}

// Only one slash is cut, so /a// gives /a/, and the root slash stays or is added. The cut sees the
// decoded path: /a%2F gives /a. Names starting with utm_ are dropped in either case, while utm and
// fbclid2 survive because they only resemble tracking names. Sorting compares values as text,
// which puts x=10 before x=2, and treats k and k= as equal, so those two keep their input order.
// An explicit port stays, even 443 for https. A bad escape such as %FF or %ZZ leaves the whole
// link as it was, trailing slash included.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookmarkURLIdentityTest,
    ::testing::Values(IdentityCase{"HTTPS://Example.COM/Some/Path/#Section", "https://example.com/Some/Path"},
                      IdentityCase{"https://example.com", "https://example.com/"},
                      IdentityCase{"https://example.com/", "https://example.com/"},
                      IdentityCase{"https://example.com/a//", "https://example.com/a/"},
                      IdentityCase{"https://example.com//", "https://example.com/"},
                      IdentityCase{"https://example.com/a#", "https://example.com/a"},
                      IdentityCase{"https://example.com/a?utm_source=x&UTM_Campaign=y&FBCLID=z&_hsmi=1",
                                   "https://example.com/a"},
                      IdentityCase{"https://example.com/a?", "https://example.com/a"},
                      IdentityCase{"https://example.com/a?utm=1&fbclid2=2", "https://example.com/a?fbclid2=2&utm=1"},
                      IdentityCase{"https://example.com/a?b=2&A=1&a=3", "https://example.com/a?A=1&a=3&b=2"},
                      IdentityCase{"https://example.com/a?x=2&x=10", "https://example.com/a?x=10&x=2"},
                      IdentityCase{"https://example.com/a?k&k=&j", "https://example.com/a?j&k&k="},
                      IdentityCase{"https://example.com/a?k=&k", "https://example.com/a?k=&k"},
                      IdentityCase{"https://example.com:443/a/", "https://example.com:443/a"},
                      IdentityCase{"  \n https://example.com/a \t\n", "https://example.com/a"},
                      IdentityCase{"Example.com/Path", "Example.com/Path"},
                      IdentityCase{"mailto:Someone@Example.com", "mailto:Someone@Example.com"}, IdentityCase{"", ""},
                      IdentityCase{" \n ", ""}, IdentityCase{"https://exa mple.com/", "https://exa mple.com/"},
                      IdentityCase{"https://user:pw@Example.com:8080/p", "https://user:pw@example.com:8080/p"},
                      IdentityCase{"https://example.com/a%20b/", "https://example.com/a%20b"},
                      IdentityCase{"https://example.com/a?q=a%26b&p=%2B", "https://example.com/a?p=%2B&q=a%26b"},
                      IdentityCase{"https://example.com/caf%C3%A9?x=%C3%A9", "https://example.com/caf%C3%A9?x=%C3%A9"},
                      IdentityCase{"ftp://Files.Example.com/pub/", "ftp://files.example.com/pub"},
                      IdentityCase{"https://example.com/a%2F", "https://example.com/a"},
                      IdentityCase{"https://example.com/%E3%81%82/", "https://example.com/%E3%81%82"},
                      IdentityCase{"https://example.com/%FF/", "https://example.com/%FF/"},
                      IdentityCase{"https://example.com/?q=%ZZ", "https://example.com/?q=%ZZ"},
                      IdentityCase{"https://user@Example.COM:8080", "https://user@example.com:8080/"},
                      IdentityCase{"https://[::1]:8080/x/", "https://[::1]:8080/x"},
                      // Links that are their own key, and links a character away from being one.
                      IdentityCase{"https://example.com/a", "https://example.com/a"},
                      IdentityCase{"https://example.com/x//y", "https://example.com/x//y"},
                      IdentityCase{"svn+ssh://my-host_1.example~/It's(1)*+,;=:@!$&~_.-/Z",
                                   "svn+ssh://my-host_1.example~/It's(1)*+,;=:@!$&~_.-/Z"},
                      IdentityCase{"https://examplE.com/a", "https://example.com/a"},
                      IdentityCase{"hTtps://example.com/a", "https://example.com/a"},
                      IdentityCase{"https://example.com/a/b/", "https://example.com/a/b"},
                      IdentityCase{"https://example.com/a%7Eb", "https://example.com/a~b"},
                      IdentityCase{"https://example.com/caf\u00e9", "https://example.com/caf%C3%A9"},
                      IdentityCase{"https://user@example.com/a", "https://user@example.com/a"},
                      IdentityCase{"https://example.com:80/a", "https://example.com:80/a"},
                      IdentityCase{"https://example.com/a b", "https://example.com/a b"},
                      IdentityCase{"https://example.com/a#b", "https://example.com/a"},
                      IdentityCase{"https://example.com/a?b", "https://example.com/a?b"},
                      IdentityCase{"https:///a", "https:///a"},
                      IdentityCase{"https:/example.com/a", "https:/example.com/a"}));

TEST(BookmarkURLIdentity, VariantsOfOneAddressShareOneKey)
{
    const QString key = BookmarkURLIdentity::normalize(QStringLiteral("https://example.com/story?id=7&page=2"));
    // The first variant differs in host case and parameter order, the second in a trailing slash
    // and a fragment, the third in tracking parameters placed around the real ones.
    for (const char* variant : {"HTTPS://EXAMPLE.com/story?page=2&id=7", "https://example.com/story/?id=7&page=2#top",
                                "https://example.com/story?utm_medium=social&page=2&id=7&gclid=abc"})
        EXPECT_EQ(BookmarkURLIdentity::normalize(QString::fromLatin1(variant)), key) << variant;
    // The path keeps its case: another article.
    EXPECT_NE(BookmarkURLIdentity::normalize(QStringLiteral("https://example.com/Story?id=7&page=2")), key);
}

TEST(BookmarkURLIdentity, ComposedAndDecomposedValuesSortAsEqual)
{
    // "é" precomposed and decomposed are canonically equal: stable order keeps them as given.
    const QString key = BookmarkURLIdentity::normalize(QStringLiteral("https://e.com/?v=e%CC%81&v=%C3%A9&v=a"));
    // Only v=a moves. The two spellings of é keep their input order and their own escapes: sorting
    // compares the values but does not rewrite them.
    EXPECT_EQ(key, QStringLiteral("https://e.com/?v=a&v=e%CC%81&v=%C3%A9"));
}

}  // namespace
}  // namespace pellora
